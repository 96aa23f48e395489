// The "Tool selection" window (dialog 321): the Qt view of operation::ToolSelectionDialog. Its
// list paints each tool in the colour the simulation will draw it with, by the rule of
// operation::ItemLookOf; "Validate" asks the logic, which refuses while nothing is selected.
// Controls are named "c" + their numbers.
#pragma once

#include <QDialog>
#include <vector>

#include "operation/tool_selection.h"

class QListWidget;
class QRadioButton;

namespace kovrane::gui {

class ToolSelectionDialog : public QDialog, public operation::ToolSelectionView {
  Q_OBJECT

 public:
  // Built already filled: exec() it, or show() it without a modal loop.
  ToolSelectionDialog(const std::vector<operation::StockTool>& catalogue, bool number_from_choice,
                      QWidget* parent = nullptr);

  void SetRoughingTool(bool checked) override;
  void SetItems(const std::vector<operation::ToolItem>& items) override;
  int SelectedItem() const override;

  // The catalogue index validated, -1 until then.
  int chosen() const { return logic_.chosen(); }

  // "Validate": closes only once the logic accepts the selection. Escape and the close button
  // close without a choice.
  void accept() override;

 protected:
  // The list's first arrow key selects the first tool: Qt's list would move on from the item it
  // made current, unselected, when it took the focus.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRadioButton* roughing_;
  QListWidget* list_;
  const std::vector<operation::StockTool> catalogue_;  // the logic's, for the dialog's life
  operation::ToolSelectionDialog logic_;
};

// Runs the dialog modally over `parent` (GUI thread); the catalogue index chosen, or -1.
int RunToolSelectionDialog(QWidget* parent, const std::vector<operation::StockTool>& catalogue,
                           bool number_from_choice);

// Makes the dialog, over `parent` (not owned; may go first), the selection that loading offers.
void InstallToolSelectionDialog(QWidget* parent);

}  // namespace kovrane::gui
