/*
 * Entry point of xdbf: picks the command from the first argument, parses its options, runs it into
 * an OutputBuffer and maps the outcome to an exit status. Help requests print to out with status
 * 0; command-line errors print a synopsis to err with status 2; other exceptions flush what was
 * produced, then print a message with status 1; a run the buffer marks damaged ends with
 * kDamagedRead.
 */
#include "tools/xdbf/cli.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "tools/xdbf/command_help.h"
#include "tools/xdbf/command_table.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

void Print(FILE* file, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file);
}

// The usage lines that open a help text, up to its first blank line.
std::string_view Synopsis(std::string_view help) {
  // With a blank line at position p, the +1 keeps the newline ending the last usage line; with
  // none, npos + 1 wraps to 0 and the synopsis is empty.
  return help.substr(0, help.find("\n\n") + 1);
}

int UsageFailure(FILE* err, std::string_view message, std::string_view help,
                 std::string_view command) {
  Print(err, "xdbf: " + std::string(message) + "\n");
  Print(err, Synopsis(help));
  // An empty command name gives "xdbf --help" without a double space.
  Print(err, "Run \"xdbf " + std::string(command) + (command.empty() ? "" : " ") +
                 "--help\" for more.\n");
  return 2;
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, FILE* out, FILE* err) {
  // argv[0] is skipped; min keeps argc 0 from reading past the end.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (args.empty()) return UsageFailure(err, "no command given", help::kMain, "");
  const std::string name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    // "help X" with an unknown X, or bare help, prints the main text.
    const Command* topic = name == "help" && args.size() > 1 ? FindCommand(args[1]) : nullptr;
    Print(out, topic ? topic->help : help::kMain);
    return 0;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr)
    return UsageFailure(err, "unknown command \"" + name + "\"", help::kMain, "");

  OutputBuffer buffer(out, err);
  // Flush errors are swallowed so the original message still prints and the status stays 1.
  auto fail = [&](std::string_view message) {
    // What was produced before the failure still goes out, ahead of the message.
    try {
      buffer.Flush();
    } catch (const std::exception&) {
    }
    Print(err, "xdbf: " + std::string(message) + "\n");
    return 1;
  };
  try {
    const Arguments parsed = ParseArguments(command->value_options, command->flag_options,
                                            std::vector<std::string>(args.begin() + 1, args.end()));
    if (parsed.help) {
      Print(out, command->help);
      return 0;
    }
    command->run(parsed, in, buffer);
    buffer.Flush();
    // The buffer records damage during the run; the status is chosen only after all output is
    // flushed.
    return buffer.Damaged() ? kDamagedRead : 0;
  } catch (const UsageError& e) {
    // Usage errors get the command's own synopsis and status 2; every other exception goes to fail
    // with status 1.
    return UsageFailure(err, e.what(), command->help, command->name);
  } catch (const platform::Exception& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace xdbf::tool
