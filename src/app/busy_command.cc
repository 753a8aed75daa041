#include "app/busy_command.h"

#include <QApplication>
#include <QEvent>

namespace xdbf::app {

namespace {

// Commands started inside a busy command (a filter that recounts) leave the dropping to the
// outermost one.
int g_depth = 0;

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
      return true;
    default:
      return false;
  }
}

class TInputDropper final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override { return IsUserInput(event->type()); }
};

}  // namespace

TBusyCommand::TBusyCommand() {
  if (g_depth++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
}

TBusyCommand::~TBusyCommand() {
  if (--g_depth != 0) return;
  try {
    // What the window system queued while the command ran is delivered now, and the input
    // among it goes nowhere; the rest (painting, the grid's listing) is done as usual.
    TInputDropper dropper;
    QCoreApplication::instance()->installEventFilter(&dropper);
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&dropper);
  } catch (...) {
    // The command's own outcome is what matters; the input is dropped as far as it went.
  }
  QApplication::restoreOverrideCursor();
}

}  // namespace xdbf::app
