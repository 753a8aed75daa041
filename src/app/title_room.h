// A window manager draws a dialog's title within the dialog's width, beside its own icon and
// buttons, and cuts a title that does not fit there in the middle ("Реест… ентов"). Qt sizes a
// message box by its text alone, so a short question made the program's title unreadable.
#pragma once

#include <QString>

class QApplication;

namespace xdbf::app {

// The width a window needs for its title bar to show the title whole: the title in a bold face
// of the application's font, a quarter wider for a larger title font, and room for the window
// manager's icon, buttons and borders.
int TitleBarWidth(const QString& title);

// Every dialog the application shows from now on is at least TitleBarWidth of its title wide.
void KeepDialogTitlesWhole(QApplication& application);

}  // namespace xdbf::app
