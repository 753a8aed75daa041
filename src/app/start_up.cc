/*
 * Runs the start of the program: reads the command line and picks a first folder, then loops with
 * the user until that folder holds an undamaged register. It builds the window and remembers the
 * folder only once all four tables are open. Every folder is made absolute first. Each answer to a
 * prompt goes through FollowChoice, and after a creation or repair the same folder is inspected
 * again. CreateTablesCommand does the creation alone, without any window.
 */
#include "app/start_up.h"

#include <QDir>
#include <exception>
#include <ostream>

#include "app/data_folder.h"
#include "app/register_check.h"
#include "app/register_files.h"
#include "app/user_messages.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

// A folder such as "data/" becomes the expanded path without its trailing delimiter; the root "/"
// is kept as it is.
std::string Absolute(const std::string& folder) {
  const std::string expanded = platform::ExpandFileName(folder);
  return expanded == "/" ? expanded : platform::ExcludeTrailingPathDelimiter(expanded);
}

// Follows a choice of another folder (or of none, when the dialog is cancelled); false when
// the user quits.
bool FollowChoice(TFolderChoice choice, std::string& folder, TFolderPrompt& prompt) {
  // A cancelled folder dialog keeps the old folder, so the caller asks about it again. Any other
  // choice just sends the caller round its loop.
  if (choice == TFolderChoice::kQuit) return false;
  if (choice == TFolderChoice::kChooseFolder) {
    if (const std::optional<std::string> chosen = prompt.ChooseFolder(folder))
      folder = Absolute(*chosen);
  }
  return true;
}

void CreateRegister(const std::string& folder, TDesktop& desktop) {
  try {
    // A failure is reported rather than thrown, and the loop's next inspection shows the folder's
    // problem again.
    CreateMissingRegisterFiles(folder);
  } catch (const std::exception& error) {
    ReportError(desktop, nullptr, error.what());
  }
}

// Runs only once the user has agreed; the folder is checked again afterwards.
void RepairRegister(const std::vector<TTableDamage>& damages, TDesktop& desktop) {
  try {
    desktop.ShowMessage(nullptr, RepairDoneText(RepairRegisterTables(damages)));
  } catch (const std::exception& error) {
    desktop.ShowError(nullptr, "Реестр не исправлен. " + UserMessage(error.what()).text,
                      error.what());
  }
}

// The window is usable only when all four tables opened.
bool TablesOpen(TForm1& form) {
  return form.xDbf1.Active() && form.xDbf2.Active() && form.xDbf3.Active() && form.xDbf4.Active();
}

std::string NotOpenedText(const std::string& folder) {
  return "Реестр документов в папке «" + folder +
         "» не удалось открыть. Выберите другую папку или закройте программу и восстановите "
         "файлы реестра из резервной копии.";
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  TCommandLine line;
  std::vector<std::string> folders;
  bool options_end = false;
  for (const std::string& argument : arguments) {
    // After "--", every argument is a folder, even one starting with '-'. A lone "-" is a folder
    // in any position.
    if (!options_end && argument == "--") {
      options_end = true;
    } else if (!options_end && argument == "--create-tables") {
      line.action = TCommandLine::TAction::kCreateTables;
    } else if (!options_end && (argument == "--help" || argument == "-h")) {
      // Help ends parsing at once, whatever else was given.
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

// A named folder wins, then the remembered one, then the program's folder. The remembered one is
// returned as stored and made absolute by SettleRegisterFolder.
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
    if (inspection.state == TFolderState::kReady) {
      // The tables are checked before the window opens them for writing.
      const std::vector<TTableDamage> damages = CheckRegisterTables(folder);
      if (damages.empty()) return folder;
      const bool can_repair = CanRepair(damages);
      const TFolderChoice choice = prompt.AskAboutDamage(DamageText(folder, damages), can_repair);
      // Repair is honoured only when it is possible. Otherwise the choice goes to FollowChoice,
      // and the folder is inspected again.
      if (choice == TFolderChoice::kRepair && can_repair)
        RepairRegister(damages, desktop);
      else if (!FollowChoice(choice, folder, prompt))
        return std::nullopt;
      continue;
    }
    // Creating is offered only for a folder without a register; any other problem leaves only
    // another folder or quitting.
    const bool can_create = inspection.state == TFolderState::kNoRegister;
    const TFolderChoice choice = prompt.Ask(FolderProblemText(folder, inspection), can_create);
    if (choice == TFolderChoice::kCreateRegister && can_create)
      CreateRegister(folder, desktop);
    else if (!FollowChoice(choice, folder, prompt))
      return std::nullopt;
  }
}

std::unique_ptr<TForm1> OpenRegisterWindow(const std::optional<std::string>& named,
                                           TDesktop& desktop, TFolderPrompt& prompt,
                                           QSettings& settings, const std::string& program_folder) {
  std::string start = StartFolder(named, settings, program_folder);
  for (;;) {
    const std::optional<std::string> folder = SettleRegisterFolder(start, prompt, desktop);
    if (!folder) return nullptr;
    // The folder becomes current before the window is built, so reports and attached files land in
    // it.
    QDir::setCurrent(QString::fromStdString(*folder));
    auto form = std::make_unique<TForm1>(desktop, *folder);
    if (TablesOpen(*form)) {
      // The setting is written only here, so a folder whose tables did not open is never
      // remembered.
      settings.setValue(kFolderSetting, QString::fromStdString(*folder));
      settings.sync();
      return form;
    }
    // The window has said why its tables did not open; a window without them is never shown.
    form.reset();
    // Another attempt starts from the failed folder unless the user picks another one. Creating is
    // not offered here.
    start = *folder;
    if (!FollowChoice(prompt.Ask(NotOpenedText(*folder), false), start, prompt)) return nullptr;
  }
}

int CreateTablesCommand(const std::optional<std::string>& folder, const std::string& program_folder,
                        std::ostream& out, std::ostream& err) {
  // This defaults to the program's folder, not the remembered one used when opening.
  const std::string target = Absolute(folder.value_or(program_folder));
  try {
    // A new register may name a new folder.
    if (platform::CreateDirectories(target)) out << "Created " << target << '\n';
    for (const std::string& created : CreateMissingRegisterFiles(target))
      out << "Created " << created << '\n';
  } catch (const std::exception& error) {
    // Anything already printed to out stays, and the exit status is 1.
    err << "reestr: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace xdbf::app
