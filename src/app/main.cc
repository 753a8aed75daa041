// The register of incoming and outgoing documents.
#include <QIcon>
#include <QSettings>
#include <iostream>

#include "app/application.h"
#include "app/desktop.h"
#include "app/folder_prompt.h"
#include "app/start_up.h"
#include "platform/path.h"

namespace {

int UsageError(const std::string& error) {
  std::cerr << "reestr: " << error << '\n' << xdbf::app::kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using xdbf::app::TCommandLine;
  const std::string program_folder = xdbf::platform::ProgramFolder();
  // Making tables needs no display.
  const TCommandLine early = xdbf::app::ParseCommandLine({argv + 1, argv + argc});
  if (early.action == TCommandLine::TAction::kHelp) {
    std::cout << xdbf::app::kUsage;
    return 0;
  }
  if (early.action == TCommandLine::TAction::kCreateTables)
    return xdbf::app::CreateTablesCommand(early.folder, program_folder, std::cout, std::cerr);

  xdbf::app::TQtDesktop desktop;
  xdbf::app::TApplication application(argc, argv, desktop);
  QGuiApplication::setDesktopFileName("reestr");
  // The icon installed with the program, where the desktop's icon theme finds it.
  QApplication::setWindowIcon(QIcon::fromTheme("reestr"));
  // Read again without the options Qt took for itself (-platform and the like).
  std::vector<std::string> arguments;
  for (const QString& argument : QApplication::arguments().mid(1))
    arguments.push_back(argument.toStdString());
  const TCommandLine line = xdbf::app::ParseCommandLine(arguments);
  if (line.action == TCommandLine::TAction::kUsageError) return UsageError(line.error);

  // $XDG_CONFIG_HOME/xdbf/reestr.ini
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "xdbf", "reestr");
  xdbf::app::TQtFolderPrompt prompt;
  const auto form =
      xdbf::app::OpenRegisterWindow(line.folder, desktop, prompt, settings, program_folder);
  if (form == nullptr) return 0;
  form->showMaximized();
  return application.exec();
}
