// Program start: the folder the register works in (named on the command line, else the one
// used last, else the program's own), made usable with the user's help, remembered for the
// next start, and made the current folder, where reports and attached files go.
#pragma once

#include <QSettings>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "app/folder_prompt.h"
#include "app/register_window.h"

namespace xdbf::app {

inline constexpr const char* kUsage =
    "Usage: reestr [FOLDER]                 the register in FOLDER (default: the one used last)\n"
    "       reestr --create-tables [FOLDER] creates the missing register tables in FOLDER\n"
    "                                       (default: the program's folder) and exits\n";

struct TCommandLine {
  enum class TAction { kOpen, kCreateTables, kHelp, kUsageError };
  TAction action = TAction::kOpen;
  std::optional<std::string> folder;
  std::string error;
};

// The arguments after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Where the last used folder is kept in the settings.
inline constexpr const char* kFolderSetting = "register/folder";

std::string StartFolder(const std::optional<std::string>& named, const QSettings& settings,
                        const std::string& program_folder);

// Asks until the folder holds a register the program can use, creating an empty one when the
// user asks for it. Its tables are checked before anything writes to them: a damaged register
// is described and repaired only when the user chooses to. The folder's absolute path, or
// nothing when the user quits.
std::optional<std::string> SettleRegisterFolder(std::string folder, TFolderPrompt& prompt,
                                                TDesktop& desktop);

// The whole start; nullptr when the user quits instead of giving a usable folder. A window
// whose tables failed to open is not shown: the user is asked again.
std::unique_ptr<TForm1> OpenRegisterWindow(const std::optional<std::string>& named,
                                           TDesktop& desktop, TFolderPrompt& prompt,
                                           QSettings& settings, const std::string& program_folder);

// `reestr --create-tables`: makes the folder when needed and the register's missing files in
// it, naming what it created on `out`; the exit status.
int CreateTablesCommand(const std::optional<std::string>& folder, const std::string& program_folder,
                        std::ostream& out, std::ostream& err);

}  // namespace xdbf::app
