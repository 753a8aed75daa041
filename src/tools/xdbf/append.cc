#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_facts.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/record_builder.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {
namespace {

// A sync costs more than a record: records go to the disk in groups, and each group's numbers
// are printed once it is there. Small enough that another writer waits a fraction of a second.
constexpr int kGroupRecords = 4096;
constexpr auto kGroupTime = std::chrono::milliseconds(250);

}  // namespace

void RunAppend(const AppendOptions& options, std::istream& in, OutputBuffer& out) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, false, options.drop_missing_index);
  RecordBuilder builder(*table);
  std::optional<dbf::TDurableChange> group;
  std::string numbers;
  int in_group = 0;
  auto group_started = std::chrono::steady_clock::now();
  auto commit = [&] {
    if (group) group->Commit();
    group.reset();
    out.Append(numbers);
    out.Flush();
    numbers.clear();
    in_group = 0;
  };
  std::string line;
  try {
    for (int64_t line_no = 1; std::getline(in, line); ++line_no) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (!group) {
        group.emplace(*table->DbfFile());
        group_started = std::chrono::steady_clock::now();
      }
      int64_t record = 0;
      try {
        record = builder.Append(line);
      } catch (const InputError& e) {
        throw std::runtime_error("line " + std::to_string(line_no) + ": " + e.what());
      }
      numbers += std::to_string(record);
      numbers += '\n';
      // The group must not wait for input either: a person typing, or a slow pipe, would
      // keep other writers out.
      if (++in_group >= kGroupRecords ||
          std::chrono::steady_clock::now() - group_started >= kGroupTime ||
          (in.rdbuf()->in_avail() <= 0 && !platform::StandardInputReady()))
        commit();
    }
  } catch (...) {
    // The records before the refused line stay, as they would have one at a time; the line's
    // own record was undone by the engine.
    commit();
    throw;
  }
  commit();
  table->Close();
}

}  // namespace xdbf::tool
