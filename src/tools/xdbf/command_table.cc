/*
 * Binds each xdbf subcommand to a handler that copies parsed Arguments into that command's options
 * struct and calls its Run function. Commands() builds the table once, on first call, and
 * FindCommand scans it by name. An entry's value and flag names are the only options
 * ParseArguments accepts for that command, so a handler sees just the options listed in its own
 * entry. Handlers read the options that can be refused before the positional arguments, so a bad
 * option is reported before a missing table.
 */
#include "tools/xdbf/command_table.h"

#include "platform/text.h"
#include "tools/xdbf/command_help.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

void Info(const Arguments& args, std::istream&, OutputBuffer& out) {
  InfoOptions options;
  // FormatOption has already limited the text to "json" or "text", so anything that is not "json"
  // here is text.
  options.format = FormatOption(args, "json", {"json", "text"}) == "json" ? InfoFormat::kJson
                                                                          : InfoFormat::kText;
  options.code_page = CodePageOption(args);
  options.table = SingleTable(args);
  RunInfo(options, out);
}

void Dump(const Arguments& args, std::istream&, OutputBuffer& out) {
  DumpOptions options;
  const std::string format = FormatOption(args, "jsonl", {"jsonl", "csv", "table"});
  // FormatOption has already narrowed the text to the three names, so whatever is neither "jsonl"
  // nor "csv" is "table".
  options.format = format == "jsonl" ? DumpFormat::kJsonl
                   : format == "csv" ? DumpFormat::kCsv
                                     : DumpFormat::kTable;
  options.deleted = args.flags.contains("deleted");
  options.code_page = CodePageOption(args);
  options.filter = FilterOption(args);
  options.expression = ExpressionOptionsOf(args);
  // The tag name is only stored here. RunDump looks it up and refuses a tag the table lacks.
  if (auto tag = args.values.find("index"); tag != args.values.end())
    options.index_tag = tag->second;
  options.table = SingleTable(args);
  RunDump(options, out);
}

void Count(const Arguments& args, std::istream&, OutputBuffer& out) {
  CountOptions options;
  options.deleted = args.flags.contains("deleted");
  options.code_page = CodePageOption(args);
  options.filter = FilterOption(args);
  options.expression = ExpressionOptionsOf(args);
  options.table = SingleTable(args);
  RunCount(options, out);
}

void Eval(const Arguments& args, std::istream&, OutputBuffer& out) {
  EvalOptions options;
  options.code_page = CodePageOption(args);
  options.record = RecordOption(args);
  options.expression = ExpressionOptionsOf(args);
  // Eval takes exactly TABLE and EXPRESSION, and the expression must arrive as a single argument.
  if (args.positional.empty()) throw UsageError("no table given");
  if (args.positional.size() < 2) throw UsageError("no expression given");
  if (args.positional.size() > 2)
    throw UsageError("unexpected argument \"" + args.positional[2] + "\"");
  options.table = args.positional[0];
  options.expression_text = args.positional[1];
  RunEval(options, out);
}

void Create(const Arguments& args, std::istream&, OutputBuffer&) {
  CreateOptions options;
  // The range 3..25 still lets 5, 6 and 8 to 24 through, so the next test narrows it to the four
  // levels.
  options.level = NumberOption(args, "level", 4, 3, 25);
  if (options.level != 3 && options.level != 4 && options.level != 7 && options.level != 25)
    throw UsageError("--level is 3, 4, 7 or 25");
  options.code_page = CodePageOption(args);
  // -1 is the not-given fallback and lies below the low bound. An explicit value is therefore 1 to
  // 255 and never -1.
  options.language_id = NumberOption(args, "language-id", -1, 1, 255);
  // Since --codepage=0 is refused and -1 means absent, this test fires only when both options were
  // actually given.
  if (options.code_page != 0 && options.language_id >= 0)
    throw UsageError("give --codepage or --language-id, not both");
  if (args.positional.empty()) throw UsageError("no table given");
  options.table = args.positional[0];
  // Every argument after the table is a field definition, left unchecked here. RunCreate refuses
  // an empty list and each bad definition.
  options.fields.assign(args.positional.begin() + 1, args.positional.end());
  RunCreate(options);
}

void Append(const Arguments& args, std::istream& in, OutputBuffer& out) {
  AppendOptions options;
  options.table = SingleTable(args);
  options.drop_missing_index = args.flags.contains("drop-missing-index");
  RunAppend(options, in, out);
}

// The TABLE RECNO that set and delete start with.
int64_t RecordNumber(const Arguments& args) {
  if (args.positional.empty()) throw UsageError("no table given");
  if (args.positional.size() < 2) throw UsageError("no record number given");
  const std::string& number = args.positional[1];
  // The digit scan refuses any non-digit, whatever StrToIntDef makes of it. The test record < 1
  // catches "0" and text StrToIntDef could not read, for which it returns -1.
  const int64_t record = platform::StrToIntDef(number, -1);
  if (record < 1 || number.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("the record number is a whole number from 1, not \"" + number + "\"");
  return record;
}

void Set(const Arguments& args, std::istream&, OutputBuffer&) {
  const int64_t record = RecordNumber(args);
  SetOptions options{args.positional[0], record, {}, args.flags.contains("drop-missing-index")};
  // positional[0] is TABLE and positional[1] is RECNO, so the FIELD=VALUE pairs start at index 2.
  if (args.positional.size() < 3) throw UsageError("no FIELD=VALUE given");
  for (size_t i = 2; i < args.positional.size(); ++i) {
    const std::string& pair = args.positional[i];
    const size_t equals = pair.find('=');
    // The split is at the first "=", so a value may itself hold "=": "NOTE=a=b" sets NOTE to
    // "a=b". An empty value is allowed, but an empty name is not.
    if (equals == std::string::npos || equals == 0)
      throw UsageError("expected FIELD=VALUE, not \"" + pair + "\"");
    options.values.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  RunSet(options);
}

void Delete(const Arguments& args, std::istream&, OutputBuffer&) {
  const int64_t record = RecordNumber(args);
  if (args.positional.size() > 2)
    throw UsageError("unexpected argument \"" + args.positional[2] + "\"");
  // Braced in DeleteOptions member order: table, record, drop_missing_index.
  RunDelete({args.positional[0], record, args.flags.contains("drop-missing-index")});
}

void Index(const Arguments& args, std::istream&, OutputBuffer&) {
  IndexOptions options;
  options.unique = args.flags.contains("unique");
  options.distinct = args.flags.contains("distinct");
  options.descending = args.flags.contains("descending");
  // The flag conflict is reported before any problem with the positional arguments.
  if (options.unique && options.distinct) throw UsageError("give --unique or --distinct, not both");
  if (args.positional.empty()) throw UsageError("no table given");
  if (args.positional.size() < 2) throw UsageError("no tag name given");
  if (args.positional.size() < 3) throw UsageError("no key expression given");
  if (args.positional.size() > 3)
    throw UsageError("unexpected argument \"" + args.positional[3] + "\"");
  options.table = args.positional[0];
  options.tag = args.positional[1];
  options.expression = args.positional[2];
  RunIndex(options);
}

void Check(const Arguments& args, std::istream&, OutputBuffer& out) {
  CheckOptions options;
  options.table = SingleTable(args);
  if (auto it = args.values.find("index"); it != args.values.end()) options.index = it->second;
  RunCheck(options, out);
}

void Pack(const Arguments& args, std::istream&, OutputBuffer& out) {
  RunPack({SingleTable(args)}, out);
}

void Reindex(const Arguments& args, std::istream&, OutputBuffer& out) {
  RunReindex({SingleTable(args)}, out);
}

// The two texts are joined with nothing between, so any separating blank line must come from the
// end of the command's own help.
std::string WithExpressions(std::string_view help) {
  return std::string(help) + std::string(help::kExpression);
}

}  // namespace

const std::vector<Command>& Commands() {
  // Built on first call only. Dump, count and eval all accept the comparison flags, but only dump
  // and count take --filter. Eval's flags therefore pass without a filter, because its handler
  // never calls FilterOption. Dump's --index names a tag, while check's --index names an index
  // file.
  static const std::vector<Command> commands = {
      {"info", std::string(help::kInfo), {"format", "codepage"}, {}, Info},
      {"dump",
       WithExpressions(help::kDump),
       {"format", "codepage", "filter", "index"},
       {"deleted", "case-insensitive", "no-partial"},
       Dump},
      {"count",
       WithExpressions(help::kCount),
       {"codepage", "filter"},
       {"deleted", "case-insensitive", "no-partial"},
       Count},
      {"eval",
       WithExpressions(help::kEval),
       {"codepage", "record"},
       {"case-insensitive", "no-partial"},
       Eval},
      {"create", std::string(help::kCreate), {"level", "codepage", "language-id"}, {}, Create},
      {"append", std::string(help::kAppend), {}, {"drop-missing-index"}, Append},
      {"set", std::string(help::kSet), {}, {"drop-missing-index"}, Set},
      {"delete", std::string(help::kDelete), {}, {"drop-missing-index"}, Delete},
      {"index", std::string(help::kIndex), {}, {"unique", "distinct", "descending"}, Index},
      {"check", std::string(help::kCheck), {"index"}, {}, Check},
      {"pack", std::string(help::kPack), {}, {}, Pack},
      {"reindex", std::string(help::kReindex), {}, {}, Reindex},
  };
  // Returns a reference to a static, so the pointers FindCommand hands out stay valid for the rest
  // of the program.
  return commands;
}

const Command* FindCommand(std::string_view name) {
  // A linear scan with an exact, case-sensitive comparison of names.
  for (const Command& command : Commands())
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace xdbf::tool
