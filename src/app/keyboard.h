// Keyboard helpers of the register's panel.
#pragma once

class QWidget;

namespace xdbf::app {

// Enter (or the keypad's Enter) in the field moves the focus on to the next field of the
// window's tab order, as Tab does; with Shift, Ctrl or Alt held it is left to the field.
void MoveFocusOnEnter(QWidget* field);

}  // namespace xdbf::app
