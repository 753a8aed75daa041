// A subcommand's arguments as parsed from the command line, and the readers of its options.
// Every reader raises UsageError, with the message the user sees, for a value it refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/xdbf/filter.h"

namespace xdbf::tool {

using OptionNames = std::set<std::string, std::less<>>;

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;
  OptionNames flags;
  bool help = false;
};

// Long options only ("--name VALUE", "--name=VALUE", "--flag"), "--help" or "-h" anywhere,
// and "--" ending the options.
Arguments ParseArguments(const OptionNames& value_options, const OptionNames& flag_options,
                         const std::vector<std::string>& args);

// A whole number from low to high; fallback when the option is not given.
int NumberOption(const Arguments& args, std::string_view name, int fallback, int low, int high);
// --codepage: 0 when not given; a code page this system cannot convert is refused.
int CodePageOption(const Arguments& args);
// --format: one of allowed, fallback when not given.
std::string FormatOption(const Arguments& args, std::string_view fallback,
                         std::initializer_list<std::string_view> allowed);
// --record: a record number, checked against the table when it is open.
std::optional<int64_t> RecordOption(const Arguments& args);
ExpressionOptions ExpressionOptionsOf(const Arguments& args);
// The --filter of dump and count; the comparison options mean nothing without it.
std::optional<std::string> FilterOption(const Arguments& args);
// The one TABLE argument of most commands.
const std::string& SingleTable(const Arguments& args);

}  // namespace xdbf::tool
