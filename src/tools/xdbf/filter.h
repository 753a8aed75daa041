// Expressions of `dump --filter`, `count --filter` and `eval`, compiled as the dataset's filter
// compiles them, and the record walk the filtering commands share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_file.h"
#include "expr/dbf_parser.h"

namespace xdbf::tool {

struct ExpressionOptions {
  // Text comparisons ignore case (off: the register's filters are case-sensitive).
  bool case_insensitive = false;
  // '*' at either end of the right-hand text of '=' is a wildcard.
  bool partial_compare = true;
};

// A parser on the table holding the compiled text: text fields are UTF-8 without trailing
// spaces. Raises the engine's compile errors, and std::runtime_error for a text with nothing
// to evaluate; `what` names the text in messages ("filter", "expression").
std::unique_ptr<expr::TDbfParser> CompileExpression(dbf::TDbfFile& table, std::string_view text,
                                                    const ExpressionOptions& options,
                                                    std::string_view what);

// The name of the kind, as the engine spells it ("xtString").
std::string_view ExprTypeName(expr::TExprType type);

// A boolean expression deciding which records are kept.
class RecordFilter {
 public:
  // Raises as CompileExpression does, and std::runtime_error when the text is not a condition.
  RecordFilter(dbf::TDbfFile& table, std::string_view text, const ExpressionOptions& options);

  // The record image holds RecordSize() bytes; recno is what RECNO() gives.
  bool Accepts(int64_t recno, const uint8_t* record) {
    parser_->SetRecordNumber(recno);
    return *parser_->EvaluateRecord(record) != 0;
  }

 private:
  std::unique_ptr<expr::TDbfParser> parser_;
};

// Calls visit(recno, deleted, record) for each record in file order that is live (or any,
// with_deleted) and that the filter, when there is one, accepts. The record count is taken
// once: records others append during the walk are not visited. Nothing is allocated per record.
template <typename Visit>
void WalkRecords(dbf::TDbfFile& table, bool with_deleted, RecordFilter* filter, Visit&& visit) {
  std::vector<uint8_t> record(table.RecordSize());
  const int64_t count = table.RecordCount();
  table.BeginWalk();
  for (int64_t recno = 1; recno <= count; ++recno) {
    if (table.ReadRecordAhead(recno, record.data()) < static_cast<int>(record.size())) break;
    const bool deleted = record[0] == '*';
    if (deleted && !with_deleted) continue;
    if (filter != nullptr && !filter->Accepts(recno, record.data())) continue;
    visit(recno, deleted, record.data());
  }
}

}  // namespace xdbf::tool
