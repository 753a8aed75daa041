/*
 * Turns a subcommand's raw arguments into an Arguments value, then reads single options out of it.
 * Each reader refuses bad text with a UsageError. ParseArguments runs first and is given the value
 * and flag names of one command. The readers then look names up in its values map and flags set.
 * ExpressionOptionsOf and FilterOption read the same two flags: the first turns them into
 * settings, and the second only refuses them when --filter is absent.
 */
#include "tools/xdbf/command_line.h"

#include <charconv>

#include "platform/codepage.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {

Arguments ParseArguments(const OptionNames& value_options, const OptionNames& flag_options,
                         const std::vector<std::string>& args) {
  Arguments parsed;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is positional, and so is every argument after "--". That includes "--help", which
    // then counts as a table name rather than a request for help.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    // Single-dash options other than -h are refused, since only long options are known.
    if (arg.rfind("--", 0) != 0) throw UsageError("unknown option \"" + arg + "\"");
    const size_t equals = arg.find('=');
    // With "=", equals - 2 is the name's length. For "--codepage=1252", equals is 10, so the name
    // is the 8 characters "codepage". Without "=", npos takes the rest of the argument.
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    // A value option takes the text after "=" or else the next argument, which is consumed even
    // when it starts with "-". A repeated option keeps its last value.
    if (value_options.contains(name)) {
      if (equals != std::string::npos) {
        parsed.values[name] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        parsed.values[name] = args[++i];
      } else {
        throw UsageError("option --" + name + " needs a value");
      }
    } else if (flag_options.contains(name) && equals == std::string::npos) {
      parsed.flags.insert(name);
    } else {
      throw UsageError("unknown option \"" + arg + "\"");
    }
  }
  return parsed;
}

// Only 1 to 6 plain digits are accepted, so no sign or space gets in and the value stays below
// 1000000 without overflowing int. The range is checked afterwards: "0042" passes as 42 when 42 is
// in range, while "1234567" is refused whatever high is.
int NumberOption(const Arguments& args, std::string_view name, int fallback, int low, int high) {
  auto it = args.values.find(name);
  if (it == args.values.end()) return fallback;
  const std::string& text = it->second;
  int value = 0;
  bool ok = !text.empty() && text.size() <= 6;
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    // Once a non-digit has been seen, ok stays false and value stops changing.
    if (ok) value = value * 10 + (c - '0');
  }
  if (!ok || value < low || value > high) {
    throw UsageError("--" + std::string(name) + " needs a number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

int CodePageOption(const Arguments& args) {
  // The fallback 0 is returned without a range check, so 0 means not given. An explicit
  // --codepage=0 is refused by the low bound of 1.
  const int code_page = NumberOption(args, "codepage", 0, 1, 65535);
  if (code_page != 0 && !platform::IsCodePageInstalled(code_page))
    throw UsageError("code page " + std::to_string(code_page) + " is not available");
  return code_page;
}

// The fallback is matched against allowed as well, so a fallback missing from that list would be
// refused with the unknown-format message.
std::string FormatOption(const Arguments& args, std::string_view fallback,
                         std::initializer_list<std::string_view> allowed) {
  auto it = args.values.find("format");
  const std::string format = it == args.values.end() ? std::string(fallback) : it->second;
  for (std::string_view candidate : allowed)
    if (format == candidate) return format;
  throw UsageError("unknown format \"" + format + "\"");
}

std::optional<int64_t> RecordOption(const Arguments& args) {
  auto it = args.values.find("record");
  if (it == args.values.end()) return std::nullopt;
  const std::string& text = it->second;
  int64_t value = 0;
  // from_chars accepts a leading "-" for a signed type, hence the separate check. Empty text,
  // trailing characters and values beyond int64_t are refused. A record number of 0 passes this
  // reader.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size())
    throw UsageError("--record needs a record number, not \"" + text + "\"");
  return value;
}

ExpressionOptions ExpressionOptionsOf(const Arguments& args) {
  ExpressionOptions options;
  options.case_insensitive = args.flags.contains("case-insensitive");
  // Partial comparison is on unless --no-partial is given.
  options.partial_compare = !args.flags.contains("no-partial");
  return options;
}

std::optional<std::string> FilterOption(const Arguments& args) {
  auto it = args.values.find("filter");
  if (it != args.values.end()) return it->second;
  // Both comparison flags are refused without --filter. When --filter is present they are left for
  // ExpressionOptionsOf.
  for (const char* flag : {"case-insensitive", "no-partial"})
    if (args.flags.contains(flag)) throw UsageError("--" + std::string(flag) + " needs --filter");
  return std::nullopt;
}

// The reference points into args.positional, so it is valid only as long as args is.
const std::string& SingleTable(const Arguments& args) {
  if (args.positional.empty()) throw UsageError("no table given");
  if (args.positional.size() > 1)
    throw UsageError("unexpected argument \"" + args.positional[1] + "\"");
  return args.positional[0];
}

}  // namespace xdbf::tool
