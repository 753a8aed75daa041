// The subcommands of xdbf in one table: each with its help, the options it takes and the
// handler that turns its parsed arguments into a run.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/xdbf/command_line.h"
#include "tools/xdbf/output.h"

namespace xdbf::tool {

struct Command {
  std::string_view name;
  // Opens with the usage lines and a blank line (see command_help.h).
  std::string help;
  OptionNames value_options;
  OptionNames flag_options;
  // Raises UsageError for arguments it cannot run with.
  void (*run)(const Arguments& args, std::istream& in, OutputBuffer& out);
};

// In the order the main help lists them.
const std::vector<Command>& Commands();
// nullptr for a name that is no command.
const Command* FindCommand(std::string_view name);

}  // namespace xdbf::tool
