/*
 * Counts the records that the deleted choice and an optional filter keep, and prints the number
 * alone on one line.
 */
#include <optional>

#include "tools/xdbf/commands.h"
#include "tools/xdbf/filter.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {

void RunCount(const CountOptions& options, OutputBuffer& out) {
  // The true argument turns a production index that cannot open into a warning, so counting still
  // proceeds.
  std::unique_ptr<dbf::TDbfFile> table = OpenForReading(options.table, options.code_page, true);
  // When the layout warning answers false, nothing is counted and no number is printed.
  if (!WarnOfLayoutFault(*table, options.table, out)) {
    out.Flush();
    return;
  }
  std::optional<RecordFilter> filter;
  if (options.filter) filter.emplace(*table, *options.filter, options.expression);
  int64_t kept = 0;
  WalkRecords(*table, options.deleted, filter ? &*filter : nullptr,
              [&kept](int64_t, bool, const uint8_t*) { ++kept; });
  out.AppendInt(kept);
  out.Put('\n');
  out.Flush();
}

}  // namespace xdbf::tool
