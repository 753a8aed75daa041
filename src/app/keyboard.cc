#include "app/keyboard.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace xdbf::app {

namespace {

class TEnterMovesFocus final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    // The window moves the focus on a Tab it receives, from whichever field holds it.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(static_cast<QWidget*>(watched)->window(), &tab);
    return true;
  }
};

}  // namespace

void MoveFocusOnEnter(QWidget* field) {
  field->installEventFilter(new TEnterMovesFocus(field));
}

}  // namespace xdbf::app
