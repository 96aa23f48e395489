// The fourth-axis correction assistant's windows: the assistant itself (dialog 370), the entry of
// one piece's measures (dialog 371) and the control piece's dimensions (dialog 372). Thin Qt
// views of corrections::CDlgAssistantCorrectionDefaut4emeAxe and its helpers: the controls are
// named "c" + their numbers, and every click and edit goes to the logic, which reads and writes
// the settings store.
#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "corrections/fourth_axis_assistant.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace kovrane::gui {

// Dialog 371: the three measures of one piece. Accepted only with three non-zero measures.
class PieceEntryDialog : public QDialog {
  Q_OBJECT

 public:
  PieceEntryDialog(int piece, const corrections::PieceMeasures& measures,
                   QWidget* parent = nullptr);

  const corrections::PieceMeasures& measures() const { return measures_; }
  void accept() override;

 private:
  QLineEdit* AddEdit(int id, double value_mm);

  std::map<int, QLineEdit*> edits_;
  corrections::PieceMeasures measures_;
};

// Dialog 372: the dimensions a control piece machined with the calibration tool must measure,
// beside a sketch of it (picture 376).
class ControlPieceDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ControlPieceDialog(const corrections::ControlPieceTexts& texts,
                              QWidget* parent = nullptr);
};

// Dialog 370.
class FourthAxisAssistantDialog : public QDialog, public corrections::FourthAxisView {
  Q_OBJECT

 public:
  // Built already filled from the store: exec() it, or show() it without a modal loop.
  explicit FourthAxisAssistantDialog(QWidget* parent = nullptr);

  std::string Text(int id) const override;
  void SetText(int id, const std::string& text) override;
  void SetEnabled(int id, bool enabled) override;
  void SetChecked(int id, bool checked) override;
  void SetCaretAtEnd(int id) override;
  bool EnterPiece(int piece, corrections::PieceMeasures* measures) override;
  void ShowControlPiece(const corrections::ControlPieceTexts& texts) override;

 private:
  QAbstractButton* AddButton(int id, const QString& text);
  QLineEdit* AddEdit(int id);
  QWidget* Control(int id) const;

  std::map<int, QAbstractButton*> buttons_;
  std::map<int, QLabel*> labels_;
  std::map<int, QLineEdit*> edits_;
  QCheckBox* active_ = nullptr;
  corrections::CDlgAssistantCorrectionDefaut4emeAxe logic_{*this};
};

// Runs the assistant modally over `parent`.
void RunFourthAxisAssistant(QWidget* parent);

}  // namespace kovrane::gui
