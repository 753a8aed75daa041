#include "tools/xdbf/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/xdbf/command_help.h"

namespace xdbf::tool {
namespace {

// A command or an option added to the table but not to the help would be one users cannot find.
TEST(CommandTableTest, EveryCommandAndOptionIsInItsHelp) {
  std::set<std::string_view> names;
  for (const Command& command : Commands()) {
    SCOPED_TRACE(std::string(command.name));
    EXPECT_TRUE(names.insert(command.name).second) << "listed twice";
    EXPECT_EQ(FindCommand(command.name), &command);
    EXPECT_TRUE(command.help.starts_with("Usage: xdbf " + std::string(command.name) + " "));
    EXPECT_NE(command.help.find("\n\n"), std::string::npos) << "no blank line after the usage";
    EXPECT_NE(help::kMain.find("\n  " + std::string(command.name) + " "), std::string::npos);
    EXPECT_NE(command.run, nullptr);
    for (const OptionNames* options : {&command.value_options, &command.flag_options}) {
      for (const std::string& option : *options)
        EXPECT_NE(command.help.find("--" + option), std::string::npos) << option;
    }
  }
  EXPECT_EQ(FindCommand("help"), nullptr);
  EXPECT_EQ(FindCommand("INFO"), nullptr);
}

}  // namespace
}  // namespace xdbf::tool
