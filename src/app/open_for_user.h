// Opening a report or an attached file with the desktop's program for it, and telling the user
// in Russian when no program took it, instead of leaving the click without an answer.
#pragma once

#include <string>

class QWidget;

namespace xdbf::app {

class TDesktop;

// What the user reads when no program opened the file; it names the file in full, so that it
// can be found and opened by hand.
std::string NotOpenedMessage(const std::string& path);

// Asks the desktop to open the file; says so when nothing opened it.
void OpenForUser(TDesktop& desktop, QWidget* parent, const std::string& path);

}  // namespace xdbf::app
