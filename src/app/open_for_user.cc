/*
 * Asks the desktop to open the file and, when OpenPath reports failure, shows a Russian message
 * naming the file's expanded path.
 */
#include "app/open_for_user.h"

#include "app/desktop.h"
#include "platform/path.h"

namespace xdbf::app {

std::string NotOpenedMessage(const std::string& path) {
  return "Не удалось открыть файл «" + platform::ExpandFileName(path) +
         "»: на компьютере нет программы, которая открывает такие файлы. Откройте его вручную.";
}

void OpenForUser(TDesktop& desktop, QWidget* parent, const std::string& path) {
  if (!desktop.OpenPath(path)) desktop.ShowMessage(parent, NotOpenedMessage(path));
}

}  // namespace xdbf::app
