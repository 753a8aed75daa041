/*
 * Implements the info command. It opens a table read-only and collects the header bytes, field
 * definitions, memo file and production index tags into one TableFacts value. It then prints those
 * facts either as a single JSON object or as labelled text rows. OpenForReading can fall back to
 * opening without the index, lets RepairIndexLeftMidChange replace the table it opened, and
 * rejects a table with no record length or no fields. Gather alone reads the table, and both
 * writers read only the gathered facts, so the two formats report the same values.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "index/index_engine.h"
#include "platform/path.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

using dbf::header_layout::kProductionIndexFlag;
using dbf::header_layout::kVersionByte;

// Every value the info output reports, taken from the table once; header_length and record_length
// count bytes.
struct TableFacts {
  int level = 0;
  int version_byte = 0;
  int language_id = 0;
  int code_page = 0;
  int64_t record_count = 0;
  uint32_t header_length = 0;
  uint32_t record_length = 0;
  bool production_index = false;
  // type holds the native type letter already turned into UTF-8 text by LetterText.
  struct Field {
    std::string name;
    std::string type;
    int length = 0;
    int decimals = 0;
  };
  std::vector<Field> fields;
  bool has_memo = false;
  std::string memo_file;
  uint32_t memo_block_length = 0;
  bool memo_exists = false;
  std::vector<index::TTagInfo> tags;  // of the production index
  // A production index in a format this program does not read (FoxPro's ".cdx"); empty when
  // there is none.
  std::string unread_index;
};

// A type letter as text; a letter outside ASCII as the character of that code point.
std::string LetterText(uint8_t letter) {
  // A byte of 0x80 or above becomes a two-byte UTF-8 sequence: 0xC0 with its top two bits, then
  // 0x80 with its low six bits. For example, 0xC7 gives 0xC3 0x87.
  if (letter < 0x80) return std::string(1, static_cast<char>(letter));
  return std::string{static_cast<char>(0xC0 | letter >> 6),
                     static_cast<char>(0x80 | (letter & 0x3F))};
}

// Asks the production index for its tags when one is open. Otherwise it only notes, by name, a
// .cdx file lying beside the table.
TableFacts Gather(dbf::TDbfFile& table) {
  TableFacts facts;
  // The open keeps its own idea of these header bytes in memory; the file's are reported.
  uint8_t header[32] = {};
  table.ReadBlock(header, sizeof header, 0);
  // level comes from the open's Version, while version_byte is the raw byte from the file, so the
  // two can disagree.
  facts.level = dbf::TableLevelOf(table.Version());
  facts.version_byte = header[kVersionByte];
  facts.production_index = header[kProductionIndexFlag] != 0;
  facts.language_id = table.FileLangId();
  // OpenForReading has already applied a nonzero code page from the command line, so this can
  // differ from what the file declares.
  facts.code_page = table.UseCodePage();
  facts.record_count = table.RecordCount();
  facts.header_length = table.HeaderSize();
  facts.record_length = table.RecordSize();
  const dbf::TDbfFieldDefs& defs = table.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const dbf::TDbfFieldDef& field = defs.Items(i);
    // Fields keep the order of the table's definitions; the text output numbers them from 1 in
    // this order.
    facts.fields.push_back(
        {field.FieldName(), LetterText(field.NativeFieldType()), field.Size(), field.Precision()});
  }
  if (dbf::TMemoFile* memo = table.MemoFile()) {
    facts.has_memo = true;
    facts.memo_file = memo->FileName();
    facts.memo_block_length = memo->RecordSize();
    // A TNullMemoFile stands for a memo file that is not there; the text output then says memos
    // read empty.
    facts.memo_exists = dynamic_cast<dbf::TNullMemoFile*>(memo) == nullptr;
  }
  if (index::TIndexFile* production = index::ProductionIndexFile(table)) {
    for (const std::string& name : production->TagNames())
      facts.tags.push_back(production->DescribeTag(name));
  } else {
    // Looked for only when no production index is open; an existing .cdx is named, and its tags
    // are not listed.
    const std::string cdx = platform::CompanionFileName(table.FileName(), ".cdx");
    if (platform::FileExists(cdx)) facts.unread_index = cdx;
  }
  return facts;
}

// JSON strings must be well-formed UTF-8; names and texts from the file may not be.
std::string ValidUtf8(std::string_view text) {
  std::string valid;
  AppendValidUtf8(text, valid);
  return valid;
}

// Keys stay in the order written: readers and scripts compare the output as text.
void WriteJson(const TableFacts& facts, OutputBuffer& out) {
  using nlohmann::ordered_json;
  // production_index is the header's flag byte, not whether an index opened: a table reopened
  // without its index still reports true, with no tags.
  ordered_json object = {
      {"level", facts.level},
      {"version_byte", facts.version_byte},
      {"language_id", facts.language_id},
      {"codepage", facts.code_page},
      {"record_count", facts.record_count},
      {"header_length", facts.header_length},
      {"record_length", facts.record_length},
      {"production_index", facts.production_index},
  };
  // The key is left out entirely, rather than written empty, when no .cdx was found.
  if (!facts.unread_index.empty()) object["unread_index"] = ValidUtf8(facts.unread_index);
  ordered_json& fields = object["fields"] = ordered_json::array();
  for (const TableFacts::Field& field : facts.fields) {
    fields.push_back({{"name", ValidUtf8(field.name)},
                      {"type", ValidUtf8(field.type)},
                      {"length", field.length},
                      {"decimals", field.decimals}});
  }
  // memo is always present: null without a memo file, an object otherwise.
  object["memo"] = nullptr;
  if (facts.has_memo) {
    object["memo"] = {{"file", ValidUtf8(facts.memo_file)},
                      {"block_length", facts.memo_block_length},
                      {"exists", facts.memo_exists}};
  }
  ordered_json& tags = object["tags"] = ordered_json::array();
  for (const index::TTagInfo& tag : facts.tags) {
    tags.push_back(
        {{"name", ValidUtf8(tag.name)},
         {"expression", ValidUtf8(tag.expression)},
         {"filter", tag.filter.empty() ? ordered_json() : ordered_json(ValidUtf8(tag.filter))},
         {"key_type", ValidUtf8(std::string(1, tag.key_type))},
         {"key_length", tag.key_length},
         {"unique", tag.unique},
         {"distinct", tag.distinct},
         {"descending", tag.descending}});
  }
  // dump() with no indent puts the whole object on one line.
  out.Append(object.dump());
  out.Put('\n');
}

// Writes one row per fact with its label padded to 18 columns, then column tables of fields and
// tags. Text from the file goes through AppendValidUtf8 first.
void WriteText(const std::string& path, const TableFacts& facts, OutputBuffer& out) {
  char line[256];
  auto row = [&](const char* label, const std::string& value) {
    std::snprintf(line, sizeof line, "%-18s", label);
    out.Append(line);
    std::string valid;
    AppendValidUtf8(value, valid);
    out.Append(valid);
    out.Put('\n');
  };
  row("Table", path);
  std::snprintf(line, sizeof line, "%d (version byte 0x%02X)", facts.level, facts.version_byte);
  // line becomes a std::string argument before row runs, so row's own snprintf into line cannot
  // overwrite the value.
  row("Level", line);
  std::snprintf(line, sizeof line, "%d (0x%02X)", facts.language_id, facts.language_id);
  row("Language id", line);
  // A code page of 0 is shown as none.
  row("Code page", facts.code_page != 0 ? std::to_string(facts.code_page) : "none");
  row("Records", std::to_string(facts.record_count));
  row("Header length", std::to_string(facts.header_length) + " bytes");
  row("Record length", std::to_string(facts.record_length) + " bytes");
  row("Production index", facts.production_index ? "yes" : "no");
  if (!facts.unread_index.empty())
    row("Index not read", facts.unread_index + " (FoxPro compound index; its tags are not listed)");
  if (!facts.has_memo) {
    row("Memo file", "none");
  } else if (!facts.memo_exists) {
    row("Memo file", facts.memo_file + " (missing: memos read empty)");
  } else {
    row("Memo file",
        facts.memo_file + " (block length " + std::to_string(facts.memo_block_length) + ")");
  }
  row("Fields", std::to_string(facts.fields.size()));
  std::snprintf(line, sizeof line, "  %4s  %-32s %-4s %6s %8s\n", "#", "Name", "Type", "Length",
                "Decimals");
  out.Append(line);
  for (size_t i = 0; i < facts.fields.size(); ++i) {
    const TableFacts::Field& field = facts.fields[i];
    std::string name;
    AppendValidUtf8(field.name, name);
    std::snprintf(line, sizeof line, "  %4zu  %-32s %-4s %6d %8d\n", i + 1, name.c_str(),
                  field.type.c_str(), field.length, field.decimals);
    out.Append(line);
  }
  row("Tags", std::to_string(facts.tags.size()));
  // With no tags, only the count row is printed and no column heading.
  if (facts.tags.empty()) return;
  std::snprintf(line, sizeof line, "  %-10s %-4s %6s %-10s %s\n", "Name", "Type", "Length", "Kind",
                "Expression");
  out.Append(line);
  for (const index::TTagInfo& tag : facts.tags) {
    std::string name;
    AppendValidUtf8(tag.name, name);
    std::string expression;
    AppendValidUtf8(tag.expression, expression);
    // distinct wins over unique. descending is shown alone, or as ",desc" after another kind, for
    // example "unique,desc".
    const char* kind = tag.distinct ? "distinct" : tag.unique ? "unique" : "";
    std::string kinds = kind;
    if (tag.descending) kinds += kinds.empty() ? "descending" : ",desc";
    std::snprintf(line, sizeof line, "  %-10s %-4c %6d %-10s ", name.c_str(), tag.key_type,
                  tag.key_length, kinds.c_str());
    out.Append(line);
    out.Append(expression);
    // A filter follows the expression on the same line, after " FOR ".
    if (!tag.filter.empty()) {
      std::string filter;
      AppendValidUtf8(tag.filter, filter);
      out.Append(" FOR " + filter);
    }
    out.Put('\n');
  }
}

}  // namespace

// Opens read-only. With index_optional, a platform::Exception from the first open leads to a retry
// with the production index left closed, and the first error is printed as a warning. Any other
// exception, or a failing retry, reaches the caller.
std::unique_ptr<dbf::TDbfFile> OpenForReading(const std::string& path, int code_page,
                                              bool index_optional) {
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(dbf::TPagedFileMode::ReadOnly);
  try {
    table->Open();
  } catch (const platform::Exception& e) {
    if (!index_optional) throw;
    // Opened again without its index: when that works, the index was what failed.
    table = std::make_unique<dbf::TDbfFile>();
    table->SetFileName(path);
    table->SetMode(dbf::TPagedFileMode::ReadOnly);
    table->SetOpenProductionIndex(false);
    table->Open();
    std::fprintf(stderr, "xdbf: warning: %s; the records are read without the index\n", e.what());
  }
  // The repair may close the table and open it again, so the pointer is replaced, and the checks
  // below run on the table actually returned.
  table = RepairIndexLeftMidChange(std::move(table));
  // A table whose open reports ForceClose, or with no record length or no fields, is rejected as
  // not a valid dbf file.
  if (table->ForceClose() || table->RecordSize() == 0 || table->FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  // A nonzero code_page overrides the one the open chose; 0 keeps it.
  if (code_page != 0) table->SetUseCodePage(code_page);
  return table;
}

void RunInfo(const InfoOptions& options, OutputBuffer& out) {
  // index_optional is true here, so a broken index still lets the header and fields be shown.
  std::unique_ptr<dbf::TDbfFile> table = OpenForReading(options.table, options.code_page, true);
  const TableFacts facts = Gather(*table);
  if (options.format == InfoFormat::kJson) {
    WriteJson(facts, out);
  } else {
    WriteText(options.table, facts, out);
  }
}

}  // namespace xdbf::tool
