// Two processes appending and editing records of one indexed table at the same time.

#include <random>

#include "index_fixture.h"
#include "support/child_process.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// Appends and edits from a fresh handle; answers 0 when everything it asked for was done.
int Worker(const std::string& path, uint32_t seed, Pipe& start) {
  start.Receive();
  auto table = OpenTable(path, Mode::ReadWriteOpen);
  TIndexFile* file = ProductionIndexFile(*table);
  if (!file) return 2;
  std::mt19937 random(seed);
  int appended = 0;
  for (int i = 0; i < 250; ++i) {
    const std::string name = "w" + std::to_string(seed) + "_" + std::to_string(random() % 500);
    const double num = static_cast<double>(random() % 1000) - 500;
    if (i % 3 != 2) {
      Record(*table)
          .Text("NAME", name)
          .Text("CODE", std::to_string(random() % 50))
          .Number("NUM", num)
          .Append();
      ++appended;
      continue;
    }
    const int64_t count = table->RecordCount();
    const int64_t record = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(count));
    Record image(*table);
    try {
      table->LockRecordForEdit(record, image.Image());
    } catch (const dbf::EDbfError&) {
      continue;  // the other process is editing it
    }
    image.Text("NAME", name).Number("NUM", num);
    table->WriteEditedRecord(record, image.Image());
    if (i % 20 == 0) {
      // A walk while the other process changes the tag must end (records whose keys move
      // ahead may be met twice, so the count is not exact).
      file->UseTag("NAME");
      file->MoveFirst();
      while (file->MoveNext()) {
      }
    }
  }
  return appended > 0 ? 0 : 4;
}

TEST(SharedIndex, TwoProcessesKeepEveryTagConsistent) {
  TempDir dir;
  const std::string path = dir.File("SHARED.dbf");
  CreateTable(path, {{"NAME", 'C', 30}, {"CODE", 'C', 4}, {"NUM", 'N', 8}},
              dbf::TXBaseVersion::xBaseIV, 201);
  {
    auto table = OpenTable(path, Mode::ExclusiveOpen);
    for (int i = 0; i < 50; ++i) Record(*table).Text("NAME", "seed" + std::to_string(i)).Append();
    OpenIndexFile(*table, "NAME", "NAME", true, {});
    OpenIndexFile(*table, "NUM", "NUM", true, {TIndexOption::ixDescending});
    OpenIndexFile(*table, "CODE", "CODE+NAME", true, {});
  }
  Pipe start;
  pid_t first = StartChild([&] { return Worker(path, 1, start); });
  pid_t second = StartChild([&] { return Worker(path, 2, start); });
  start.Send();
  start.Send();
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);

  auto table = OpenTable(path, Mode::ExclusiveOpen);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  EXPECT_GT(table->RecordCount(), 250);
  TIndexCheck check = CheckIndexFile(*table, file->FileName());
  EXPECT_TRUE(check.ok()) << Describe(check);
  for (const char* tag : {"NAME", "NUM", "CODE"})
    EXPECT_EQ(static_cast<int64_t>(Walk(*file, tag).size()), table->RecordCount()) << tag;
}

}  // namespace
}  // namespace xdbf::index::testing
