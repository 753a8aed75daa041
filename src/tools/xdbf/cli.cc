#include "tools/xdbf/cli.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

constexpr std::string_view kMainHelp =
    R"(Usage: xdbf COMMAND [OPTIONS] TABLE ...

Inspects and maintains dBase tables (levels 3, 4, 7 and FoxPro).

Commands:
  info     describe a table: level, code page, sizes, fields, memo file
  dump     print the records as JSON Lines, CSV or a readable table
  count    count the records, or those a filter keeps
  eval     evaluate an expression on records
  create   make a new, empty table
  append   add records given as JSON Lines on standard input
  set      change fields of one record
  delete   mark one record deleted
  index    create or re-create a tag of the production index
  check    verify the production index against the records
  pack     remove deleted records, unused memo blocks, and rebuild every tag
  reindex  rebuild every tag of the production index

Run "xdbf COMMAND --help" for the options of a command.
Exit status: 0 done; 1 failed (the message on standard error starts with "xdbf: ");
2 the command line was wrong.
)";

constexpr std::string_view kInfoHelp =
    R"(Usage: xdbf info [--format json|text] [--codepage N] TABLE

Describes TABLE; the file is only read.

  --format json   (default) one JSON object: level (3, 4, 7 or 25), version_byte,
                  language_id, codepage (the code page text is read in), record_count,
                  header_length, record_length, production_index, fields (name, type,
                  length, decimals) and memo (file, block_length, exists; null when the
                  table has no memo fields)
  --format text   the same, for people
  --codepage N    read text in code page N instead of the table's own
)";

// How expressions see the table; it ends the help of dump, count and eval.
constexpr std::string_view kExpressionHelp =
    R"(Expressions are dBase expressions over the fields of TABLE, named in any case, for
example  name='Иванов' and dtos(data)>="20190701". Text fields are seen as UTF-8
without trailing spaces. Text comparisons are case-sensitive, and the right-hand text
of '=' may start and/or end with '*' as a wildcard ('Ив*' keeps texts starting with
"Ив"), unless told otherwise:
  --case-insensitive  text comparisons ignore letter case
  --no-partial        '*' is an ordinary character
)";

constexpr std::string_view kDumpHelp =
    R"(Usage: xdbf dump [--format jsonl|csv|table] [--deleted] [--filter EXPR] [--index TAG]
                 [--codepage N] [--case-insensitive] [--no-partial] TABLE

Prints the records of TABLE in file order, or in the key order of a tag; the file is only
read.

  --format jsonl  (default) one JSON object per record: "_recno" (counted from 1),
                  "_deleted", then every field by its name. Text loses trailing spaces;
                  numbers are JSON numbers; dates "YYYY-MM-DD"; date-times
                  "YYYY-MM-DDThh:mm:ss"; logicals true/false; memo fields their text;
                  binary memos (G, and B outside FoxPro) base64; currency a number with
                  four decimals. Blank, unreadable and invalid values are null.
  --format csv    RFC 4180: a header row of field names, then one row per record, rows
                  ending in CR LF, values as in jsonl without JSON quoting, null as an
                  empty field. With --deleted the columns _recno and _deleted come first.
  --format table  aligned columns for people; long values are cut to 40 columns.
  --deleted       include deleted records (left out otherwise)
  --filter EXPR   only the records for which EXPR, a condition, is true
  --index TAG     in the key order of TAG, a tag of the production index; records the
                  tag leaves out (distinct tags keep one record per key) are left out.
                  A name with an extension (FILE.ndx) is a single-index file instead.
  --codepage N    read text in code page N instead of the table's own

)";

constexpr std::string_view kCountHelp =
    R"(Usage: xdbf count [--filter EXPR] [--deleted] [--codepage N] [--case-insensitive]
                  [--no-partial] TABLE

Prints the number of records of TABLE on a line of its own; the file is only read.

  --filter EXPR   only the records for which EXPR, a condition, is true
  --deleted       count deleted records too (left out otherwise)
  --codepage N    read text in code page N instead of the table's own

)";

constexpr std::string_view kEvalHelp =
    R"(Usage: xdbf eval [--record N] [--codepage N] [--case-insensitive] [--no-partial] TABLE EXPR

Evaluates EXPR on every live record of TABLE in file order, or on record N alone (counted
from 1; a deleted record N is evaluated too), and prints one JSON object per record:
  {"_recno":N,"kind":KIND,"value":VALUE}
KIND is xtString, xtInteger, xtLargeInt, xtFloat, xtDateTime or xtBoolean. Text is given
as it is (not trimmed), numbers as JSON numbers (null when not finite), booleans as
true/false, date-times as "YYYY-MM-DD", or "YYYY-MM-DDThh:mm:ss" when the time is not
midnight (null outside the years 1 to 9999); a blank date field is day 0 of expressions,
1899-12-30. The file is only read.

  --record N      only physical record N
  --codepage N    read text in code page N instead of the table's own

)";

constexpr std::string_view kCreateHelp =
    R"(Usage: xdbf create [--level 3|4|7|25] [--codepage N | --language-id N] TABLE FIELD...

Makes a new, empty table. An existing file is never replaced.

  FIELD            NAME:TYPE[:LENGTH[:DECIMALS]], for example NAME:C:30 NN:N:10:2
                   DATA:D NOTE:M. Names are up to 10 letters, digits or '_' (31 at
                   level 7). Types: C text, N and F numbers, D date, L logical, M memo,
                   B and G binary memos (FoxPro B: double); level 7 adds I integer,
                   + auto-increment, O double, @ date-time; FoxPro adds I, Y currency,
                   T date-time. C, N and F need a length; the others have fixed lengths.
  --level L        3, 4 (default), 7 or 25 (FoxPro)
  --codepage N     the language driver of code page N (the one for your locale where
                   there are several)
  --language-id N  the language driver with id N
Without either, the table gets the default language driver for your locale.
)";

constexpr std::string_view kAppendHelp =
    R"(Usage: xdbf append [--drop-missing-index] TABLE < LINES

Appends one record per line of standard input and prints each new record number on a
line of its own. A line is a JSON object of field values in the forms dump prints; keys
are field names in any case; "_recno" is ignored and "_deleted": true appends a deleted
record. Fields left out stay blank (or take the table's defaults); null blanks a field.
Numbers are rounded to the field's decimals. Values of the wrong kind, text longer than
its field, numbers with too many digits and unknown fields are refused: the line is then
not written and the command stops with status 1 (records of earlier lines stay).
Other processes may read and append at the same time; the table's index files are kept
up to date.

  --drop-missing-index  write even when the production index the table announces is
                        missing; the table then no longer announces it (without this
                        option such a table is not written)
)";

constexpr std::string_view kSetHelp =
    R"(Usage: xdbf set [--drop-missing-index] TABLE RECNO FIELD=VALUE...

Changes fields of record RECNO (counted from 1, deleted or not) as the register's save does:
the record is locked (when another program is editing it the command fails at once with
"Record locked."), read anew, changed and written, and the table's index files are kept up
to date. Field names are in any case. A VALUE is text for character, memo and date fields
(dates as YYYY-MM-DD, date-times as YYYY-MM-DDThh:mm:ss), true or false for logical fields
and a number otherwise; FIELD= with nothing after it blanks the field. Values that do not
fit are refused and nothing is written, and so are characters the table's code page has no
byte for.

  --drop-missing-index  as for append
)";

constexpr std::string_view kIndexHelp =
    R"(Usage: xdbf index [--unique|--distinct] [--descending] TABLE TAG EXPR

Creates tag TAG of the production index of TABLE (TABLE.mdx, made with the first tag) with
the key EXPR, a field name or a dBase expression such as dtos(data) or upper(name), and
fills it from every record; an existing tag TAG is re-created. The table must not be open
elsewhere. On a terminal, progress is shown on standard error.

  --unique      a key that is already there is not added again (the first record keeps it)
  --distinct    as --unique; deleted records have no key
  --descending  keys from the greatest down
)";

constexpr std::string_view kCheckHelp =
    R"(Usage: xdbf check [--index FILE.ndx] TABLE

Verifies the production index of TABLE against its records: every tag's tree, key order and
one entry per record with the key the record gives (in a tag with a FOR condition, the records
the condition accepts). Prints "TAG ok N keys" or "TAG BROKEN: problem; problem" per tag
(at most 20 problems, then "... and N more"), and fails (status 1) when anything is wrong,
including an index file the table announces but that is missing, a record count in the
table's header that differs from the records the file holds, and a pack or reindex cut short
while its new files were replacing the old ones (the next pack or reindex finishes it). A table
without a production index is fine. Other programs may write meanwhile: a problem is reported only when it is still
there when looked at again.
  --index FILE    verify the single-index file FILE instead
)";

constexpr std::string_view kDeleteHelp =
    R"(Usage: xdbf delete [--drop-missing-index] TABLE RECNO

Marks record RECNO (counted from 1) deleted, under its record lock, as the register does;
the record keeps its number and its bytes. A record already deleted stays as it is.

  --drop-missing-index  as for append
)";

constexpr std::string_view kPackHelp =
    R"(Usage: xdbf pack TABLE

Removes the deleted records of TABLE for good, rewrites its memo file with only the memos of
the records kept (unused blocks go), and rebuilds every tag of its production index with the
tag's name, key, options and FOR condition. Prints how many records were kept and removed.
The table must not be open elsewhere. The new files are written beside the old ones and take
their places only when complete, so a crash or kill at any moment leaves the table usable; a
run cut short is finished or undone by the next pack or reindex. On a terminal, progress is
shown on standard error.
)";

constexpr std::string_view kReindexHelp =
    R"(Usage: xdbf reindex TABLE

Rebuilds every tag of the production index of TABLE from its records, keeping each tag's name,
key, options and FOR condition; this repairs damaged tags. The table must not be open
elsewhere. The new index file takes the old one's place only when complete, as for pack. On a
terminal, progress is shown on standard error.
)";

struct Command {
  std::string_view name;
  std::string_view help;
  std::set<std::string, std::less<>> value_options;
  std::set<std::string, std::less<>> flag_options;
};

const std::vector<Command>& Commands() {
  static const std::string dump_help = std::string(kDumpHelp) + std::string(kExpressionHelp);
  static const std::string count_help = std::string(kCountHelp) + std::string(kExpressionHelp);
  static const std::string eval_help = std::string(kEvalHelp) + std::string(kExpressionHelp);
  static const std::vector<Command> commands = {
      {"info", kInfoHelp, {"format", "codepage"}, {}},
      {"dump",
       dump_help,
       {"format", "codepage", "filter", "index"},
       {"deleted", "case-insensitive", "no-partial"}},
      {"count", count_help, {"codepage", "filter"}, {"deleted", "case-insensitive", "no-partial"}},
      {"eval", eval_help, {"codepage", "record"}, {"case-insensitive", "no-partial"}},
      {"create", kCreateHelp, {"level", "codepage", "language-id"}, {}},
      {"append", kAppendHelp, {}, {"drop-missing-index"}},
      {"set", kSetHelp, {}, {"drop-missing-index"}},
      {"delete", kDeleteHelp, {}, {"drop-missing-index"}},
      {"index", kIndexHelp, {}, {"unique", "distinct", "descending"}},
      {"check", kCheckHelp, {"index"}, {}},
      {"pack", kPackHelp, {}, {}},
      {"reindex", kReindexHelp, {}, {}},
  };
  return commands;
}

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;
  std::set<std::string, std::less<>> flags;
  bool help = false;
};

Arguments Parse(const Command& command, const std::vector<std::string>& args) {
  Arguments parsed;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    if (arg.rfind("--", 0) != 0) throw UsageError("unknown option \"" + arg + "\"");
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (command.value_options.contains(name)) {
      if (equals != std::string::npos) {
        parsed.values[name] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        parsed.values[name] = args[++i];
      } else {
        throw UsageError("option --" + name + " needs a value");
      }
    } else if (command.flag_options.contains(name) && equals == std::string::npos) {
      parsed.flags.insert(name);
    } else {
      throw UsageError("unknown option \"" + arg + "\"");
    }
  }
  return parsed;
}

int NumberOption(const Arguments& args, std::string_view name, int fallback, int low, int high) {
  auto it = args.values.find(name);
  if (it == args.values.end()) return fallback;
  const std::string& text = it->second;
  int value = 0;
  bool ok = !text.empty() && text.size() <= 6;
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    if (ok) value = value * 10 + (c - '0');
  }
  if (!ok || value < low || value > high) {
    throw UsageError("--" + std::string(name) + " needs a number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

int CodePageOption(const Arguments& args) {
  const int code_page = NumberOption(args, "codepage", 0, 1, 65535);
  if (code_page != 0 && !platform::IsCodePageInstalled(code_page))
    throw UsageError("code page " + std::to_string(code_page) + " is not available");
  return code_page;
}

std::string FormatOption(const Arguments& args, std::string_view fallback,
                         std::initializer_list<std::string_view> allowed) {
  auto it = args.values.find("format");
  const std::string format = it == args.values.end() ? std::string(fallback) : it->second;
  for (std::string_view candidate : allowed)
    if (format == candidate) return format;
  throw UsageError("unknown format \"" + format + "\"");
}

// --record: a record number, checked against the table when it is open.
std::optional<int64_t> RecordOption(const Arguments& args) {
  auto it = args.values.find("record");
  if (it == args.values.end()) return std::nullopt;
  const std::string& text = it->second;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size())
    throw UsageError("--record needs a record number, not \"" + text + "\"");
  return value;
}

ExpressionOptions ExpressionOptionsOf(const Arguments& args) {
  ExpressionOptions options;
  options.case_insensitive = args.flags.contains("case-insensitive");
  options.partial_compare = !args.flags.contains("no-partial");
  return options;
}

// The --filter of dump and count; the comparison options mean nothing without it.
std::optional<std::string> FilterOption(const Arguments& args) {
  auto it = args.values.find("filter");
  if (it != args.values.end()) return it->second;
  for (const char* flag : {"case-insensitive", "no-partial"})
    if (args.flags.contains(flag)) throw UsageError("--" + std::string(flag) + " needs --filter");
  return std::nullopt;
}

// The one TABLE argument of info, dump and append.
const std::string& SingleTable(const Arguments& args) {
  if (args.positional.empty()) throw UsageError("no table given");
  if (args.positional.size() > 1)
    throw UsageError("unexpected argument \"" + args.positional[1] + "\"");
  return args.positional[0];
}

void RunCommand(const Command& command, const Arguments& args, std::istream& in,
                OutputBuffer& out) {
  if (command.name == "info") {
    InfoOptions options;
    options.format = FormatOption(args, "json", {"json", "text"}) == "json" ? InfoFormat::kJson
                                                                            : InfoFormat::kText;
    options.code_page = CodePageOption(args);
    options.table = SingleTable(args);
    RunInfo(options, out);
  } else if (command.name == "dump") {
    DumpOptions options;
    const std::string format = FormatOption(args, "jsonl", {"jsonl", "csv", "table"});
    options.format = format == "jsonl" ? DumpFormat::kJsonl
                     : format == "csv" ? DumpFormat::kCsv
                                       : DumpFormat::kTable;
    options.deleted = args.flags.contains("deleted");
    options.code_page = CodePageOption(args);
    options.filter = FilterOption(args);
    options.expression = ExpressionOptionsOf(args);
    if (auto tag = args.values.find("index"); tag != args.values.end())
      options.index_tag = tag->second;
    options.table = SingleTable(args);
    RunDump(options, out);
  } else if (command.name == "count") {
    CountOptions options;
    options.deleted = args.flags.contains("deleted");
    options.code_page = CodePageOption(args);
    options.filter = FilterOption(args);
    options.expression = ExpressionOptionsOf(args);
    options.table = SingleTable(args);
    RunCount(options, out);
  } else if (command.name == "eval") {
    EvalOptions options;
    options.code_page = CodePageOption(args);
    options.record = RecordOption(args);
    options.expression = ExpressionOptionsOf(args);
    if (args.positional.empty()) throw UsageError("no table given");
    if (args.positional.size() < 2) throw UsageError("no expression given");
    if (args.positional.size() > 2)
      throw UsageError("unexpected argument \"" + args.positional[2] + "\"");
    options.table = args.positional[0];
    options.expression_text = args.positional[1];
    RunEval(options, out);
  } else if (command.name == "create") {
    CreateOptions options;
    options.level = NumberOption(args, "level", 4, 3, 25);
    if (options.level != 3 && options.level != 4 && options.level != 7 && options.level != 25)
      throw UsageError("--level is 3, 4, 7 or 25");
    options.code_page = CodePageOption(args);
    options.language_id = NumberOption(args, "language-id", -1, 1, 255);
    if (options.code_page != 0 && options.language_id >= 0)
      throw UsageError("give --codepage or --language-id, not both");
    if (args.positional.empty()) throw UsageError("no table given");
    options.table = args.positional[0];
    options.fields.assign(args.positional.begin() + 1, args.positional.end());
    RunCreate(options);
  } else if (command.name == "set" || command.name == "delete") {
    const bool drop_missing_index = args.flags.contains("drop-missing-index");
    if (args.positional.empty()) throw UsageError("no table given");
    if (args.positional.size() < 2) throw UsageError("no record number given");
    const std::string& number = args.positional[1];
    const int64_t record = platform::StrToIntDef(number, -1);
    if (record < 1 || number.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("the record number is a whole number from 1, not \"" + number + "\"");
    if (command.name == "delete") {
      if (args.positional.size() > 2)
        throw UsageError("unexpected argument \"" + args.positional[2] + "\"");
      RunDelete({args.positional[0], record, drop_missing_index});
      return;
    }
    SetOptions options{args.positional[0], record, {}, drop_missing_index};
    if (args.positional.size() < 3) throw UsageError("no FIELD=VALUE given");
    for (size_t i = 2; i < args.positional.size(); ++i) {
      const std::string& pair = args.positional[i];
      const size_t equals = pair.find('=');
      if (equals == std::string::npos || equals == 0)
        throw UsageError("expected FIELD=VALUE, not \"" + pair + "\"");
      options.values.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    RunSet(options);
  } else if (command.name == "index") {
    IndexOptions options;
    options.unique = args.flags.contains("unique");
    options.distinct = args.flags.contains("distinct");
    options.descending = args.flags.contains("descending");
    if (options.unique && options.distinct)
      throw UsageError("give --unique or --distinct, not both");
    if (args.positional.empty()) throw UsageError("no table given");
    if (args.positional.size() < 2) throw UsageError("no tag name given");
    if (args.positional.size() < 3) throw UsageError("no key expression given");
    if (args.positional.size() > 3)
      throw UsageError("unexpected argument \"" + args.positional[3] + "\"");
    options.table = args.positional[0];
    options.tag = args.positional[1];
    options.expression = args.positional[2];
    RunIndex(options);
  } else if (command.name == "check") {
    CheckOptions options;
    options.table = SingleTable(args);
    if (auto it = args.values.find("index"); it != args.values.end()) options.index = it->second;
    RunCheck(options, out);
  } else if (command.name == "pack") {
    RunPack({SingleTable(args)}, out);
  } else if (command.name == "reindex") {
    RunReindex({SingleTable(args)}, out);
  } else {
    AppendOptions options;
    options.table = SingleTable(args);
    options.drop_missing_index = args.flags.contains("drop-missing-index");
    RunAppend(options, in, out);
  }
}

void Print(FILE* file, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), file);
}

// The usage lines that open a help text, up to its first blank line.
std::string_view Synopsis(std::string_view help) {
  return help.substr(0, help.find("\n\n") + 1);
}

int UsageFailure(FILE* err, std::string_view message, std::string_view help,
                 std::string_view command) {
  Print(err, "xdbf: " + std::string(message) + "\n");
  Print(err, Synopsis(help));
  Print(err, "Run \"xdbf " + std::string(command) + (command.empty() ? "" : " ") +
                 "--help\" for more.\n");
  return 2;
}

}  // namespace

int Run(int argc, const char* const* argv, std::istream& in, FILE* out, FILE* err) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (args.empty()) return UsageFailure(err, "no command given", kMainHelp, "");
  const std::string name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    const Command* topic = nullptr;
    for (const Command& command : Commands())
      if (name == "help" && args.size() > 1 && command.name == args[1]) topic = &command;
    Print(out, topic ? topic->help : kMainHelp);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : Commands())
    if (candidate.name == name) command = &candidate;
  if (command == nullptr)
    return UsageFailure(err, "unknown command \"" + name + "\"", kMainHelp, "");

  OutputBuffer buffer(out);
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
    Arguments parsed = Parse(*command, std::vector<std::string>(args.begin() + 1, args.end()));
    if (parsed.help) {
      Print(out, command->help);
      return 0;
    }
    RunCommand(*command, parsed, in, buffer);
    buffer.Flush();
    return 0;
  } catch (const UsageError& e) {
    return UsageFailure(err, e.what(), command->help, command->name);
  } catch (const platform::Exception& e) {
    return fail(e.what());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace xdbf::tool
