// The tool-selection window: the roughing-tool radio over the list of tools, and the Validate
// button. The list is painted by a delegate, each item in two raised panels of its colour, with
// rows twice the style's height so that the colours read at a glance.
#include "gui/tool_selection_dialog.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace kovrane::gui {
namespace {

namespace selection = operation::tool_selection;

// SetItems stores each tool's colour under this role as a std::uint32_t and the delegate's paint
// reads it back as the same type; change both together.
constexpr int kColourRole = Qt::UserRole;

// The dialog template's size, in dialog units (a quarter of the average character width, an
// eighth of the font's height).
constexpr int kWidthUnits = 302;
constexpr int kHeightUnits = 210;

QString ObjectName(int id) { return QStringLiteral("c%1").arg(id); }

// Red is in the lowest byte, then green, then blue; the top byte is ignored. For example
// 0x00FF8000 gives red 0, green 128 and blue 255.
QColor QtColour(std::uint32_t colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                static_cast<int>(colour >> 16 & 0xFF));
}

// The dark edges are drawn last and so take the two corners they share with the light ones.
// QRect's right and bottom lie inside the rectangle, so the lines do not spill into the
// neighbouring panel. The painter is left with the dark pen.
void FillRaised(QPainter* painter, const QRect& rect, const QColor& fill, const QPalette& palette) {
  painter->fillRect(rect, fill);
  painter->setPen(palette.color(QPalette::Light));
  painter->drawLine(rect.topLeft(), rect.topRight());
  painter->drawLine(rect.topLeft(), rect.bottomLeft());
  painter->setPen(palette.color(QPalette::Dark));
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  painter->drawLine(rect.topRight(), rect.bottomRight());
}

// The item is painted without calling the base class, so the style draws no highlight or focus
// frame: a selection shows only through the colours ItemLookOf returns for it.
class ToolItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const auto colour = index.data(kColourRole).value<std::uint32_t>();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const operation::ItemLook look = operation::ItemLookOf(option.rect.width(), colour, selected);
    const QRect left(option.rect.left(), option.rect.top(), look.split, option.rect.height());
    // QRect::right() is the last column inside the rectangle, hence the + 1. In an item 200 wide
    // at 0 with a split of 150, the left panel covers 0 to 149 and the right one starts at 150
    // with the remaining 50.
    const QRect right(left.right() + 1, option.rect.top(), option.rect.width() - look.split,
                      option.rect.height());
    // The view uses one painter for its items, so the pen and font changed here must be put back.
    painter->save();
    FillRaised(painter, left, QtColour(look.left_fill), option.palette);
    FillRaised(painter, right, QtColour(look.right_fill), option.palette);
    // The pen is set after both panels because FillRaised leaves its own behind.
    painter->setPen(QtColour(look.text));
    painter->setFont(option.font);
    // One pixel on each side keeps the text off the raised edges; a longer text is shortened with
    // an ellipsis to this same width.
    const QRect text_rect = left.adjusted(1, 1, -1, -1);
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, text_rect.width());
    painter->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Only the height doubles: a style height of 18 becomes 36.
    size.setHeight(2 * size.height());
    return size;
  }
};

// In place of the template's bitmap: an end mill, shank up, its flutes drawn slanted.
QIcon RoughingToolIcon() {
  QPixmap pixmap(32, 32);
  // A new pixmap's content is undefined, so it is cleared before anything is drawn.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(0xB0, 0xB0, 0xB8));
  painter.drawRect(QRectF(11.5, 1.5, 9, 13));  // shank
  painter.setBrush(QColor(0x80, 0x80, 0x90));
  painter.drawRect(QRectF(10.5, 14.5, 11, 16));  // cutting part
  // y takes 16, 20, 24 and 28, giving four strokes that each rise three pixels from left to right.
  for (int y = 16; y < 30; y += 4) painter.drawLine(QPointF(11, y + 3), QPointF(21, y));
  return QIcon(pixmap);
}

}  // namespace

// The catalogue is copied first and the logic is built on the copy, so the caller's vector need
// not outlive the call. This rests on catalogue_ being declared before logic_, since members are
// initialised in declaration order.
ToolSelectionDialog::ToolSelectionDialog(const std::vector<operation::StockTool>& catalogue,
                                         bool number_from_choice, QWidget* parent)
    : QDialog(parent),
      roughing_(new QRadioButton(QStringLiteral("Roughing tool"), this)),
      list_(new QListWidget(this)),
      catalogue_(catalogue),
      logic_(*this, catalogue_, number_from_choice) {
  setObjectName(QStringLiteral("d321"));
  setWindowTitle(QStringLiteral("Tool selection"));

  roughing_->setObjectName(ObjectName(selection::kRoughingTool));
  roughing_->setIcon(RoughingToolIcon());
  roughing_->setIconSize(QSize(32, 32));

  list_->setObjectName(ObjectName(selection::kToolList));
  // A view does not take ownership of its delegate; the list as parent is what deletes it.
  list_->setItemDelegate(new ToolItemDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Lets the view measure one item for all, which holds as long as every row has one line in the
  // same font.
  list_->setUniformItemSizes(true);
  // The dialog sees the list's key presses before the list handles them; eventFilter relies on
  // this.
  list_->installEventFilter(this);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* previous =
      buttons->addButton(QStringLiteral("Previous"), QDialogButtonBox::ResetRole);
  previous->setObjectName(ObjectName(selection::kPrevious));
  QPushButton* validate =
      buttons->addButton(QStringLiteral("Validate"), QDialogButtonBox::AcceptRole);
  validate->setObjectName(ObjectName(selection::kValidate));
  validate->setDefault(true);
  QPushButton* cancel =
      buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(ObjectName(selection::kCancel));
  // Hidden once all are in: adding a button shows the others again.
  previous->hide();
  cancel->hide();
  // The box's accepted signal leads to the override, which asks the logic first; rejected closes
  // straight away.
  connect(buttons, &QDialogButtonBox::accepted, this, &ToolSelectionDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ToolSelectionDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(roughing_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);

  const QFontMetrics metrics = fontMetrics();
  // Multiplying before dividing keeps the fraction: with characters 6 wide and a font 16 high,
  // this gives 302 * 6 / 4 = 453 by 210 * 16 / 8 = 420 pixels.
  resize(kWidthUnits * metrics.averageCharWidth() / 4, kHeightUnits * metrics.height() / 8);

  // The logic fills the window through the view's setters, so the widgets must be complete by now.
  logic_.Open();
  list_->setFocus();
}

void ToolSelectionDialog::SetRoughingTool(bool checked) { roughing_->setChecked(checked); }

// Rows are appended in the order of `items`, so a row number is also the index into that vector.
// The list starts with nothing selected, and SelectedItem() gives -1 until the operator picks a
// tool.
void ToolSelectionDialog::SetItems(const std::vector<operation::ToolItem>& items) {
  list_->clear();
  for (const operation::ToolItem& item : items) {
    // Passing the list as parent both appends the item and hands over its ownership, so clear()
    // deletes it.
    auto* row = new QListWidgetItem(QString::fromStdString(item.text), list_);
    row->setData(kColourRole, QVariant::fromValue(item.colour));
  }
  list_->clearSelection();
  list_->setCurrentRow(-1);
}

// Reads the selection and not the current row, since Qt can make an item current on focus without
// selecting it.
int ToolSelectionDialog::SelectedItem() const {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  return selected.isEmpty() ? -1 : list_->row(selected.first());
}

// With five tools and none selected, Down selects row 0 and the event stops here; the next Down
// finds a selection, passes through and moves to row 1. Up also starts at row 0. An empty list
// leaves the key to Qt.
bool ToolSelectionDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress && list_->count() > 0 &&
      SelectedItem() < 0) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      list_->setCurrentRow(0);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// A refused validation leaves the window open with its selection unchanged by this method.
void ToolSelectionDialog::accept() {
  if (logic_.Validate()) QDialog::accept();
}

// 0 is a valid result, the first tool, so callers must compare with -1. The choice is read while
// the dialog still exists.
int RunToolSelectionDialog(QWidget* parent, const std::vector<operation::StockTool>& catalogue,
                           bool number_from_choice) {
  ToolSelectionDialog dialog(catalogue, number_from_choice, parent);
  return dialog.exec() == QDialog::Accepted ? dialog.chosen() : -1;
}

// Nothing opens here: the callback runs when a selection is asked for. QPointer turns null if the
// parent is deleted meanwhile, and the dialog then opens without a parent.
void InstallToolSelectionDialog(QWidget* parent) {
  operation::InstallToolSelection(
      [parent = QPointer<QWidget>(parent)](const std::vector<operation::StockTool>& catalogue,
                                           bool number_from_choice) {
        return RunToolSelectionDialog(parent.data(), catalogue, number_from_choice);
      });
}

}  // namespace kovrane::gui
