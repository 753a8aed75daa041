// The subcommands of the xdbf tool, each run from options the command line was parsed into.
#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/dbf_file.h"
#include "tools/xdbf/filter.h"
#include "tools/xdbf/output.h"

namespace xdbf::tool {

// A command line that cannot be run as given; the tool shows the usage and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class InfoFormat { kJson, kText };

struct InfoOptions {
  std::string table;
  InfoFormat format = InfoFormat::kJson;
  int code_page = 0;  // 0: the table's own
};

enum class DumpFormat { kJsonl, kCsv, kTable };

struct DumpOptions {
  std::string table;
  DumpFormat format = DumpFormat::kJsonl;
  bool deleted = false;
  int code_page = 0;
  std::optional<std::string> filter;
  ExpressionOptions expression;
  // A tag of the production index whose key order the walk follows; none: file order.
  std::optional<std::string> index_tag;
};

struct CountOptions {
  std::string table;
  bool deleted = false;
  int code_page = 0;
  std::optional<std::string> filter;
  ExpressionOptions expression;
};

struct EvalOptions {
  std::string table;
  std::string expression_text;
  ExpressionOptions expression;
  int code_page = 0;
  // Physical record number counted from 1, deleted or not; none: every live record.
  std::optional<int64_t> record;
};

struct CreateOptions {
  std::string table;
  int level = 4;
  int code_page = 0;     // 0: not given
  int language_id = -1;  // -1: not given
  std::vector<std::string> fields;
};

struct AppendOptions {
  std::string table;
  // Write even when the table's announced production index is missing (the announcement goes).
  bool drop_missing_index = false;
};

struct SetOptions {
  std::string table;
  int64_t record = 0;
  // Field name and value text, in command-line order.
  std::vector<std::pair<std::string, std::string>> values;
  bool drop_missing_index = false;
};

struct DeleteOptions {
  std::string table;
  int64_t record = 0;
  bool drop_missing_index = false;
};

void RunInfo(const InfoOptions& options, OutputBuffer& out);
void RunDump(const DumpOptions& options, OutputBuffer& out);
// Prints the number of records kept.
void RunCount(const CountOptions& options, OutputBuffer& out);
// Prints the expression's kind and value for one record or every live one.
void RunEval(const EvalOptions& options, OutputBuffer& out);
// Refuses an existing table; raises UsageError for field definitions it cannot build.
void RunCreate(const CreateOptions& options);
// Appends one record per JSON line of `in` and prints each new record number.
void RunAppend(const AppendOptions& options, std::istream& in, OutputBuffer& out);
// Changes fields of one record under its record lock, as the register's save does.
void RunSet(const SetOptions& options);
// Marks one record deleted under its record lock; a deleted record stays as it is.
void RunDelete(const DeleteOptions& options);

struct IndexOptions {
  std::string table;
  std::string tag;
  std::string expression;
  bool unique = false;
  bool distinct = false;
  bool descending = false;
};

struct CheckOptions {
  std::string table;
  // A single-index file to verify instead of the production index.
  std::optional<std::string> index;
};

// Creates or re-creates a tag of the production index over every record; needs the table
// for exclusive use. Shows progress on standard error when that is a terminal.
void RunIndex(const IndexOptions& options);
// Prints one line per tag of the production index; raises when any of it is wrong.
void RunCheck(const CheckOptions& options, OutputBuffer& out);

struct PackOptions {
  std::string table;
};

// Rewrites the table without its deleted records, its memo file without the memos no live
// record names, and rebuilds every tag of its production index; prints what it kept. Needs
// the table for exclusive use; new files replace the old ones only when complete.
void RunPack(const PackOptions& options, OutputBuffer& out);
// Rebuilds every tag of the production index in a new file that replaces the old one when
// complete. Needs the table for exclusive use.
void RunReindex(const PackOptions& options, OutputBuffer& out);

// Opens an existing table for reading only (the file is never changed) and, when code_page
// is not 0, reads its text in that code page. Raises the engine's errors, and "Invalid DBF
// file." for a table the engine opened but cannot use (no record length, no fields). When the
// index is optional, a production index that cannot be opened is left out with a warning on
// standard error and the records are read without it.
std::unique_ptr<dbf::TDbfFile> OpenForReading(const std::string& path, int code_page,
                                              bool index_optional = false);

// When the table's production index carries the mark of a writer that died in the middle
// of a change, opens the table for writing once, which rebuilds the tags, so that a reading
// command reads tags that agree with the records; says so on standard error. A table whose
// files cannot be written is left as it is, with a warning. Takes the read-only table that
// found the mark and answers it opened again.
std::unique_ptr<dbf::TDbfFile> RepairIndexLeftMidChange(std::unique_ptr<dbf::TDbfFile> table);

}  // namespace xdbf::tool
