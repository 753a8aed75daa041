// A line edit held to the width of the field it fills: what the user types or pastes past it
// is cut off where it was put in, and the user is told that the text was cut rather than left
// to find a shorter text stored.
#pragma once

#include <QString>
#include <functional>

class QLineEdit;

namespace xdbf::app {

// Holds the edit's text to `limit` characters (0 or less: no limit, as before). `on_cut` runs
// after each edit of the user's that had to be cut, once that edit is done. Called again, it
// replaces the limit and the handler.
void LimitLineEdit(QLineEdit& edit, int limit, std::function<void()> on_cut);

// What the user is told when a text was cut to the field's width.
QString TextCutMessage(const QString& caption, int limit);

}  // namespace xdbf::app
