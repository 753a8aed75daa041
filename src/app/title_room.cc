#include "app/title_room.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

namespace xdbf::app {

namespace {

// The window's icon and three buttons of about 24 pixels each, and the borders and gaps
// between them, as common window managers draw them.
constexpr int kWindowManagerRoom = 120;

// A message box fixes its own size from its layout each time it is shown, so the room goes
// into its text's minimum width; other dialogs take it as their own minimum width.
void MakeRoomForTitle(QDialog& dialog) {
  const int wanted = TitleBarWidth(dialog.windowTitle());
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
    if (auto* text = box->findChild<QLabel*>("qt_msgbox_label"))
      text->setMinimumWidth(std::max(text->minimumWidth(), wanted));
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
