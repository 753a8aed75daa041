#include "tools/xdbf/memo_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <tuple>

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
  const int64_t next_free = memo->NextFreeBlock();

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

  const int64_t used_end = furthest->end;
  if (next_free < used_end)
    problems.push_back("the memo file's next free block is " + std::to_string(next_free) +
                       ", inside the blocks memos use, which end before block " +
                       std::to_string(used_end));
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
