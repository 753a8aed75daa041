#include <memory>
#include <string>

#include "tools/xdbf/commands.h"
#include "tools/xdbf/record_builder.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {

void RunAppend(const AppendOptions& options, std::istream& in, OutputBuffer& out) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, false, options.drop_missing_index);
  RecordBuilder builder(*table);
  std::string line;
  for (int64_t line_no = 1; std::getline(in, line); ++line_no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    int64_t record = 0;
    try {
      record = builder.Append(line);
    } catch (const InputError& e) {
      throw std::runtime_error("line " + std::to_string(line_no) + ": " + e.what());
    }
    out.AppendInt(record);
    out.Put('\n');
    out.MaybeFlush();
  }
  out.Flush();
  table->Close();
}

}  // namespace xdbf::tool
