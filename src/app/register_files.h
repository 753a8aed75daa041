// The files a register consists of: its four tables and the folder of attached files, and
// making an empty register where they are missing.
#pragma once

#include <string>
#include <vector>

namespace xdbf::app {

// Creates the tables missing from the folder, empty (level 4, code page 1251), and the folder
// of attached files; a file that exists is never touched. A counter made beside existing
// documents starts past their numbers. Answers the paths it created.
// Raises with the path and the reason when one cannot be made.
std::vector<std::string> CreateMissingRegisterFiles(const std::string& folder);

}  // namespace xdbf::app
