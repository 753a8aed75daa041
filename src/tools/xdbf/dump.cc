#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/index_check.h"
#include "index/index_engine.h"
#include "platform/path.h"
#include "platform/text_case.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/filter.h"
#include "tools/xdbf/record_decoder.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {
namespace {

using Column = RecordDecoder::Column;

// Readable tables cut longer values to this many columns.
constexpr int kMaxTableWidth = 40;

class JsonlWriter {
 public:
  JsonlWriter(const std::vector<Column>& columns, OutputBuffer& out) : out_(out) {
    // Each field's key is escaped once, with the comma that leads it.
    for (const Column& column : columns) {
      std::string key = ",";
      AppendJsonKey(column.name, key);
      keys_.push_back(std::move(key));
    }
  }

  void Record(int64_t recno, bool deleted, RecordDecoder& decoder, const uint8_t* record) {
    out_.Append("{\"_recno\":");
    out_.AppendInt(recno);
    out_.Append(deleted ? ",\"_deleted\":true" : ",\"_deleted\":false");
    const std::vector<Column>& columns = decoder.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      out_.Append(keys_[i]);
      const Cell cell = decoder.Decode(columns[i], record);
      switch (cell.kind) {
        case CellKind::kNull:
          out_.Append("null");
          break;
        case CellKind::kBool:
          out_.Append(cell.flag ? "true" : "false");
          break;
        case CellKind::kNumber:
          out_.Append(cell.text);
          break;
        case CellKind::kText:
          WriteJsonString(out_, cell.text, cell.valid_utf8);
          break;
      }
    }
    out_.Append("}\n");
  }

 private:
  static void AppendJsonKey(const std::string& name, std::string& key) {
    std::string valid;
    AppendValidUtf8(name, valid);
    key += '"';
    for (char c : valid) {
      const auto byte = static_cast<uint8_t>(c);
      if (c == '"' || c == '\\') {
        key += '\\';
        key += c;
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        key += "\\u00";
        key += kHex[byte >> 4];
        key += kHex[byte & 15];
      } else {
        key += c;
      }
    }
    key += "\":";
  }

  OutputBuffer& out_;
  std::vector<std::string> keys_;
};

// RFC 4180 records ending in CR LF; null is an empty field.
class CsvWriter {
 public:
  CsvWriter(const std::vector<Column>& columns, bool with_status, OutputBuffer& out)
      : out_(out), with_status_(with_status) {
    bool first = true;
    if (with_status_) {
      out_.Append("_recno,_deleted");
      first = false;
    }
    for (const Column& column : columns) {
      if (!first) out_.Put(',');
      first = false;
      WriteCsvField(out_, column.name);
    }
    out_.Append("\r\n");
  }

  void Record(int64_t recno, bool deleted, RecordDecoder& decoder, const uint8_t* record) {
    bool first = true;
    if (with_status_) {
      out_.AppendInt(recno);
      out_.Append(deleted ? ",true" : ",false");
      first = false;
    }
    for (const Column& column : decoder.Columns()) {
      if (!first) out_.Put(',');
      first = false;
      const Cell cell = decoder.Decode(column, record);
      switch (cell.kind) {
        case CellKind::kNull:
          break;
        case CellKind::kBool:
          out_.Append(cell.flag ? "true" : "false");
          break;
        case CellKind::kNumber:
          out_.Append(cell.text);
          break;
        case CellKind::kText:
          WriteCsvField(out_, cell.text, cell.valid_utf8);
          break;
      }
    }
    out_.Append("\r\n");
  }

 private:
  OutputBuffer& out_;
  bool with_status_;
};

// Aligned columns for people. Widths come from the field definitions, so rows stream out
// without being held; longer values are cut with an ellipsis.
class TableWriter {
 public:
  TableWriter(const std::vector<Column>& columns, bool with_status, int64_t record_count,
              OutputBuffer& out)
      : out_(out), with_status_(with_status) {
    const int recno_width =
        static_cast<int>(std::to_string(std::max<int64_t>(record_count, 1)).size());
    widths_.push_back(std::max(recno_width, 1));
    right_.push_back(true);
    if (with_status_) {
      widths_.push_back(1);
      right_.push_back(false);
    }
    for (const Column& column : columns) {
      int width = std::max(column.natural_width, DisplayWidth(column.name));
      widths_.push_back(std::clamp(width, 1, kMaxTableWidth));
      right_.push_back(column.right_aligned);
    }
    cells_.emplace_back("#");
    if (with_status_) cells_.emplace_back("*");
    for (const Column& column : columns) cells_.push_back(column.name);
    WriteRow();
    line_.clear();
    for (size_t i = 0; i < widths_.size(); ++i) {
      if (i > 0) line_ += "-+-";
      line_.append(static_cast<size_t>(widths_[i]), '-');
    }
    line_ += '\n';
    out_.Append(line_);
  }

  void Record(int64_t recno, bool deleted, RecordDecoder& decoder, const uint8_t* record) {
    size_t c = 0;
    cells_[c++] = std::to_string(recno);
    if (with_status_) cells_[c++].assign(deleted ? 1 : 0, '*');
    for (const Column& column : decoder.Columns()) {
      const Cell cell = decoder.Decode(column, record);
      std::string& text = cells_[c++];
      switch (cell.kind) {
        case CellKind::kNull:
          text.clear();
          break;
        case CellKind::kBool:
          text.assign(cell.flag ? std::string_view("true") : std::string_view("false"));
          break;
        case CellKind::kNumber:
        case CellKind::kText:
          text.assign(cell.text);
          break;
      }
    }
    WriteRow();
  }

 private:
  void WriteRow() {
    line_.clear();
    for (size_t i = 0; i < cells_.size(); ++i) {
      if (i > 0) line_ += " | ";
      cut_.clear();
      const int used = AppendCutToWidth(cells_[i], widths_[i], cut_);
      const size_t pad = static_cast<size_t>(std::max(widths_[i] - used, 0));
      if (right_[i]) line_.append(pad, ' ');
      line_ += cut_;
      if (!right_[i]) line_.append(pad, ' ');
    }
    while (!line_.empty() && line_.back() == ' ') line_.pop_back();
    line_ += '\n';
    out_.Append(line_);
  }

  OutputBuffer& out_;
  bool with_status_;
  std::vector<int> widths_;
  std::vector<bool> right_;
  std::vector<std::string> cells_;
  std::string line_;
  std::string cut_;
};

// The records in the key order of a tag, kept as WalkRecords keeps them. Entries naming no
// record of the table (a damaged file) are passed over; `xdbf check` reports them.
template <typename Visit>
void WalkTag(dbf::TDbfFile& table, index::TIndexFile& file, const std::string& tag,
             bool with_deleted, RecordFilter* filter, Visit&& visit) {
  std::vector<uint8_t> record(table.RecordSize());
  const int64_t count = table.RecordCount();
  file.UseTag(tag);
  file.MoveFirst();
  table.BeginWalk();
  // Each stretch of the walk holds other processes' index writers off, so its steps trust the
  // blocks they hold instead of reading the leaf again; short stretches keep writers' waits
  // short.
  constexpr int64_t kStepsPerHold = 4096;
  std::optional<index::THeldWriters> held;
  for (int64_t steps = 0;; ++steps) {
    if (steps % kStepsPerHold == 0) {
      held.reset();
      held.emplace(&file);
    }
    if (!file.MoveNext()) break;
    const int64_t recno = file.RecordNumber();
    if (recno < 1 || recno > count) continue;
    if (table.ReadRecordAhead(recno, record.data()) < static_cast<int>(record.size())) continue;
    const bool deleted = record[0] == '*';
    if (deleted && !with_deleted) continue;
    if (filter != nullptr && !filter->Accepts(recno, record.data())) continue;
    visit(recno, deleted, record.data());
  }
}

template <typename Writer>
void Walk(dbf::TDbfFile& table, index::TIndexFile* file, const std::optional<std::string>& tag,
          RecordDecoder& decoder, bool with_deleted, RecordFilter* filter, MemoScreen& memos,
          Writer& writer, OutputBuffer& out) {
  auto visit = [&](int64_t recno, bool deleted, const uint8_t* record) {
    writer.Record(recno, deleted, decoder, memos.Screen(recno, record));
    out.MaybeFlush();
  };
  if (file != nullptr) {
    WalkTag(table, *file, *tag, with_deleted, filter, visit);
  } else {
    WalkRecords(table, with_deleted, filter, visit);
  }
}

// The production file holding the tag; raises when the table has no such tag.
index::TIndexFile* TagFile(dbf::TDbfFile& table, const std::string& table_name,
                           const std::string& tag) {
  if (!platform::ExtractFileExt(tag).empty()) {
    // A single-index file named with its extension.
    if (!platform::FindFileIgnoringCase(tag)) throw std::runtime_error("no index file " + tag);
    index::TIndexFile* single = index::OpenIndexFile(table, tag, "", false, {});
    if (single == nullptr) throw std::runtime_error("cannot open the index file " + tag);
    return single;
  }
  index::TIndexFile* file = index::ProductionIndexFile(table);
  if (file == nullptr)
    throw std::runtime_error(table_name + " has no production index, so no tag \"" + tag + "\"");
  if (file->FindTag(tag) < 0)
    throw std::runtime_error("no tag \"" + tag + "\" in the production index of " + table_name);
  return file;
}

// What makes the tag's order untrustworthy, or empty: the look of `xdbf check` at the file,
// read-only (a damaged node, keys out of order, a key length that does not fit, a record
// missing or listed twice).
std::string TagProblem(dbf::TDbfFile& table, index::TIndexFile& file, const std::string& tag) {
  const index::TIndexCheck check = index::CheckIndexFile(table, file.FileName());
  if (!check.problems.empty()) return check.problems.front();
  for (const index::TTagCheck& found : check.tags) {
    // A single-index file has one tag, whatever name it was asked by.
    if (check.tags.size() > 1 && !platform::SameTextIgnoreCase(found.name, tag)) continue;
    if (found.ok()) return {};
    return found.problems.empty() ? "it is damaged" : found.problems.front();
  }
  return {};
}

}  // namespace

void RunDump(const DumpOptions& options, OutputBuffer& out) {
  std::unique_ptr<dbf::TDbfFile> table =
      OpenForReading(options.table, options.code_page, !options.index_tag);
  if (!WarnOfLayoutFault(*table, options.table, out)) {
    out.Flush();
    return;
  }
  RecordDecoder decoder(*table);
  std::optional<RecordFilter> filter;
  if (options.filter) filter.emplace(*table, *options.filter, options.expression);
  RecordFilter* const accept = filter ? &*filter : nullptr;
  index::TIndexFile* file =
      options.index_tag ? TagFile(*table, options.table, *options.index_tag) : nullptr;
  // A damaged tag would print records missing, twice or out of order: the records come in
  // file order instead, every one once.
  if (file != nullptr) {
    const std::string problem = TagProblem(*table, *file, *options.index_tag);
    if (!problem.empty()) {
      out.WarnDamaged(file->FileName() + ": the tag " + *options.index_tag + " is damaged (" +
                      problem + "); the records are printed in file order");
      file = nullptr;
    }
  }
  MemoScreen memos(*table, options.table, out);
  switch (options.format) {
    case DumpFormat::kJsonl: {
      JsonlWriter writer(decoder.Columns(), out);
      Walk(*table, file, options.index_tag, decoder, options.deleted, accept, memos, writer, out);
      break;
    }
    case DumpFormat::kCsv: {
      CsvWriter writer(decoder.Columns(), options.deleted, out);
      Walk(*table, file, options.index_tag, decoder, options.deleted, accept, memos, writer, out);
      break;
    }
    case DumpFormat::kTable: {
      TableWriter writer(decoder.Columns(), options.deleted, table->RecordCount(), out);
      Walk(*table, file, options.index_tag, decoder, options.deleted, accept, memos, writer, out);
      break;
    }
  }
  out.Flush();
}

}  // namespace xdbf::tool
