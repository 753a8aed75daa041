#include "app/start_up.h"

#include <QDir>
#include <exception>
#include <ostream>

#include "app/data_folder.h"
#include "app/register_files.h"
#include "app/user_messages.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

std::string Absolute(const std::string& folder) {
  const std::string expanded = platform::ExpandFileName(folder);
  return expanded == "/" ? expanded : platform::ExcludeTrailingPathDelimiter(expanded);
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  TCommandLine line;
  std::vector<std::string> folders;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    if (!options_end && argument == "--") {
      options_end = true;
    } else if (!options_end && argument == "--create-tables") {
      line.action = TCommandLine::TAction::kCreateTables;
    } else if (!options_end && (argument == "--help" || argument == "-h")) {
      return {TCommandLine::TAction::kHelp, std::nullopt, ""};
    } else if (!options_end && argument.size() > 1 && argument[0] == '-') {
      return {TCommandLine::TAction::kUsageError, std::nullopt, "unknown option " + argument};
    } else {
      folders.push_back(argument);
    }
  }
  if (folders.size() > 1)
    return {TCommandLine::TAction::kUsageError, std::nullopt, "more than one folder given"};
  if (!folders.empty()) line.folder = folders.front();
  return line;
}

std::string StartFolder(const std::optional<std::string>& named, const QSettings& settings,
                        const std::string& program_folder) {
  if (named) return Absolute(*named);
  const QString remembered = settings.value(kFolderSetting).toString();
  if (!remembered.isEmpty()) return remembered.toStdString();
  return Absolute(program_folder);
}

std::optional<std::string> SettleRegisterFolder(std::string folder, TFolderPrompt& prompt,
                                                TDesktop& desktop) {
  folder = Absolute(folder);
  for (;;) {
    const TFolderInspection inspection = InspectRegisterFolder(folder);
    if (inspection.state == TFolderState::kReady) return folder;
    const bool can_create = inspection.state == TFolderState::kNoRegister;
    switch (prompt.Ask(FolderProblemText(folder, inspection), can_create)) {
      case TFolderChoice::kQuit:
        return std::nullopt;
      case TFolderChoice::kChooseFolder:
        if (const std::optional<std::string> chosen = prompt.ChooseFolder(folder))
          folder = Absolute(*chosen);
        break;
      case TFolderChoice::kCreateRegister:
        if (!can_create) break;
        try {
          CreateMissingRegisterFiles(folder);
        } catch (const std::exception& error) {
          ReportError(desktop, nullptr, error.what());
        }
        break;
    }
  }
}

std::unique_ptr<TForm1> OpenRegisterWindow(const std::optional<std::string>& named,
                                           TDesktop& desktop, TFolderPrompt& prompt,
                                           QSettings& settings, const std::string& program_folder) {
  const std::optional<std::string> folder =
      SettleRegisterFolder(StartFolder(named, settings, program_folder), prompt, desktop);
  if (!folder) return nullptr;
  settings.setValue(kFolderSetting, QString::fromStdString(*folder));
  settings.sync();
  QDir::setCurrent(QString::fromStdString(*folder));
  return std::make_unique<TForm1>(desktop, *folder);
}

int CreateTablesCommand(const std::optional<std::string>& folder, const std::string& program_folder,
                        std::ostream& out, std::ostream& err) {
  const std::string target = Absolute(folder.value_or(program_folder));
  try {
    // A new register may name a new folder.
    if (platform::CreateDirectories(target)) out << "Created " << target << '\n';
    for (const std::string& created : CreateMissingRegisterFiles(target))
      out << "Created " << created << '\n';
  } catch (const std::exception& error) {
    err << "reestr: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace xdbf::app
