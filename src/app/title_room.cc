#include "app/title_room.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace xdbf::app {

namespace {

// Marks a message box whose layout has the title's room already (a box may be shown again).
constexpr const char* kRoomMade = "xdbf_title_room";

// The window's icon and three buttons of about 24 pixels each, and the borders and gaps
// between them, as common window managers draw them.
constexpr int kWindowManagerRoom = 120;

// A message box fixes its own size from its layout each time it is shown, and sizes its text to
// wrap within that: the room goes into the layout as an empty row that wide, since a minimum
// width on the text itself made long texts run past the box's edge unwrapped. Other dialogs
// take the room as their own minimum width.
void MakeRoomForTitle(QDialog& dialog) {
  const int wanted = TitleBarWidth(dialog.windowTitle());
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr || box->property(kRoomMade).toBool()) return;
    box->setProperty(kRoomMade, true);
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
    return;
  }
  dialog.setMinimumWidth(std::max(dialog.minimumWidth(), wanted));
}

class TTitleRoom final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // The filter sees a dialog's Show before the dialog does, so the room is there when it lays
  // itself out.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      auto* dialog = qobject_cast<QDialog*>(watched);
      if (dialog != nullptr && dialog->isWindow() && !dialog->windowTitle().isEmpty())
        MakeRoomForTitle(*dialog);
    }
    return false;
  }
};

}  // namespace

int TitleBarWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) * 5 / 4 + kWindowManagerRoom;
}

void KeepDialogTitlesWhole(QApplication& application) {
  application.installEventFilter(new TTitleRoom(&application));
}

}  // namespace xdbf::app
