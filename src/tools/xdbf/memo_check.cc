#include "tools/xdbf/memo_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_set>

#include "dbf/byte_order.h"
#include "dbf/field_def.h"
#include "dbf/memo_file.h"

namespace xdbf::tool {
namespace {

// The blocks [first, end) one memo field of one record takes.
struct Run {
  int64_t first = 0;
  int64_t end = 0;
  int64_t record = 0;
  int field = 0;
};

bool IsMemoField(const dbf::TDbfFieldDef& field, bool foxpro) {
  // FoxPro's 'B' is a double kept in the record, not a memo.
  return field.IsBlob() && !(foxpro && field.NativeFieldType() == 'B');
}

std::string Owner(dbf::TDbfFile& table, const Run& run) {
  return "record " + std::to_string(run.record) + " (" +
         table.FieldDefs().Items(run.field).FieldName() + ")";
}

// Whether any run (sorted by first block) takes a block of [first, end): the runs starting
// before `end` reach `first` when the furthest of their ends does.
class UsedBlocks {
 public:
  explicit UsedBlocks(const std::vector<Run>& runs) : runs_(runs) {
    int64_t reach = 0;
    for (const Run& run : runs_) reach_.push_back(reach = std::max(reach, run.end));
  }
  int64_t End() const { return reach_.empty() ? 0 : reach_.back(); }
  bool Takes(int64_t first, int64_t end) const {
    auto after = std::lower_bound(runs_.begin(), runs_.end(), end,
                                  [](const Run& run, int64_t block) { return run.first < block; });
    const size_t before = static_cast<size_t>(after - runs_.begin());
    return before > 0 && reach_[before - 1] > first;
  }

 private:
  const std::vector<Run>& runs_;
  std::vector<int64_t> reach_;
};

// A next free block before the end of the used blocks. FoxPro files keep the first block past
// the end there, so it is wrong wherever it points. dBase IV and 7 writers keep the head of a
// chain of freed runs there (each run's first 8 bytes: the next run's block and this run's
// block count; the last run's "next" is the end of the file) and reuse them; such .dbt files
// also sit beside tables whose version byte says level 3, so for every .dbt the pointer is
// wrong only when a run on its chain lies in the header or on blocks memos use.
std::optional<std::string> NextFreeProblem(dbf::TDbfFile& table, dbf::TMemoFile& memo,
                                           const std::vector<Run>& runs) {
  const UsedBlocks used(runs);
  const int64_t used_end = used.End();
  const int64_t next_free = memo.NextFreeBlock();
  const std::string end_text =
      ", inside the blocks memos use, which end before block " + std::to_string(used_end);
  if (next_free >= used_end) return std::nullopt;
  if (table.Version() == dbf::TXBaseVersion::xFoxPro)
    return "the memo file's next free block is " + std::to_string(next_free) + end_text;

  const uint64_t length = memo.RecordSize();
  const int64_t first_data = static_cast<int64_t>((dbf::kMemoHeaderSize + length - 1) / length);
  const int64_t file_blocks = static_cast<int64_t>((memo.ActualLength() + length - 1) / length);
  int64_t block = next_free;
  // The walk ends at the link past the file's last block; a chain that comes back to a run it
  // has passed goes round in a loop, and ends there too.
  std::unordered_set<int64_t> passed;
  for (int64_t step = 0; block < file_blocks && passed.insert(block).second; ++step) {
    uint8_t entry[8] = {};
    memo.ReadBlock(entry, sizeof entry, static_cast<uint64_t>(block) * length);
    const int64_t count =
        std::clamp<int64_t>(dbf::GetLE32(entry + 4), 1, std::max<int64_t>(1, file_blocks - block));
    if (block < first_data || used.Takes(block, block + count)) {
      if (step == 0 && (block < first_data || used.Takes(block, block + 1)))
        return "the memo file's next free block is " + std::to_string(next_free) + end_text;
      return "the memo file's chain of free blocks from block " + std::to_string(next_free) +
             " gives blocks " + std::to_string(block) + " to " + std::to_string(block + count - 1) +
             " as free, among the blocks memos use, which end before block " +
             std::to_string(used_end);
    }
    block = dbf::GetLE32(entry);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> MemoProblems(dbf::TDbfFile& table) {
  std::vector<std::string> problems;
  dbf::TMemoFile* memo = table.MemoFile();
  if (memo == nullptr || !memo->Opened() || memo->RecordSize() == 0) return problems;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  std::vector<int> fields;
  for (int i = 0; i < table.FieldDefs().Count(); ++i)
    if (IsMemoField(table.FieldDefs().Items(i), foxpro)) fields.push_back(i);
  if (fields.empty()) return problems;

  // Read anew: a look made again must see the header as it is now.
  memo->ReadHeader();

  std::vector<Run> runs;
  std::vector<uint8_t> record(table.RecordSize());
  const int64_t count = table.RecordCount();
  table.BeginWalk();
  for (int64_t recno = 1; recno <= count; ++recno) {
    if (table.ReadRecordAhead(recno, record.data()) < static_cast<int>(record.size())) continue;
    for (int field : fields) {
      int32_t block = 0;
      if (!table.ReadFieldValue(field, dbf::TFieldType::ftInteger, record.data(), &block) ||
          block <= 0)
        continue;
      const int64_t blocks = memo->MemoBlocks(block);
      if (blocks > 0) runs.push_back({block, block + blocks, recno, field});
    }
  }
  if (runs.empty()) return problems;

  // Sorted by first block, a run overlaps an earlier one exactly when it starts before the
  // furthest end reached so far; each such run is named once, beside the run reaching there.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.first != b.first ? a.first < b.first : a.record < b.record;
  });
  const Run* furthest = &runs[0];
  size_t shared = 0;
  for (size_t i = 1; i < runs.size(); ++i) {
    const Run& run = runs[i];
    if (run.first < furthest->end) {
      if (++shared <= kShownSharedBlocks) {
        const bool earlier =
            std::tie(furthest->record, furthest->field) < std::tie(run.record, run.field);
        const Run& one = earlier ? *furthest : run;
        const Run& other = earlier ? run : *furthest;
        problems.push_back("memo block " + std::to_string(run.first) + " is used by " +
                           Owner(table, one) + " and by " + Owner(table, other));
      }
    }
    if (run.end > furthest->end) furthest = &run;
  }
  if (shared > kShownSharedBlocks)
    problems.push_back("... and " + std::to_string(shared - kShownSharedBlocks) +
                       " more memo blocks used twice");

  if (std::optional<std::string> problem = NextFreeProblem(table, *memo, runs))
    problems.push_back(std::move(*problem));
  return problems;
}

std::vector<std::string> SettledMemoProblems(dbf::TDbfFile& table) {
  std::vector<std::string> problems = MemoProblems(table);
  for (int look = 1; look < 5 && !problems.empty(); ++look) {
    usleep(20000);
    const std::vector<std::string> again = MemoProblems(table);
    std::erase_if(problems, [&again](const std::string& problem) {
      return std::find(again.begin(), again.end(), problem) == again.end();
    });
  }
  return problems;
}

}  // namespace xdbf::tool
