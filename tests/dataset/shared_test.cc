// Two real processes on one shared table. Every process opens its files after the fork: open
// files (and their locks) would otherwise be shared with the child.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// Whether Edit fails with "Record locked." and leaves the dataset browsing.
bool EditIsRefused(TxDbf& dataset) {
  // Answers true only for an EDbfError with exactly this message while the state is still browse.
  // Any other exception propagates. If Edit succeeds the answer is false, and the dataset is left
  // editing.
  try {
    dataset.Edit();
  } catch (const dbf::EDbfError& e) {
    return std::string(e.what()) == "Record locked." &&
           dataset.State() == db::TDataSetState::dsBrowse;
  }
  return false;
}

// The parent takes the record lock first, and the pipes order each step. The child opens only
// after the parent's Edit, checks that it is refused, and then waits for the parent's Post. The
// child's return codes 1 to 4 tell which check failed through WaitChild.
TEST(SharedTable, EditLocksTheRecordAndRereadsIt) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"N", 'N', 5}});
  testing::OpenDataset(dir, "t.dbf")->AppendRecord({1});
  Pipe to_child, to_parent;
  const pid_t child = StartChild([&] {
    to_child.Receive();
    auto dataset = testing::OpenDataset(dir, "t.dbf");
    if (dataset->FieldByName("N").AsInteger() != 1) return 1;
    if (!EditIsRefused(*dataset)) return 2;
    to_parent.Send();
    to_child.Receive();  // the parent posted 42
    // The buffer still shows what was read before; editing reads the disk.
    if (dataset->FieldByName("N").AsInteger() != 1) return 3;
    // The parent's Post released the lock, so this Edit succeeds and rereads the record from disk,
    // getting 42.
    dataset->Edit();
    if (dataset->FieldByName("N").AsInteger() != 42) return 4;
    to_parent.Send();
    // The child now holds the lock, which is what the parent's refused Edit below depends on.
    to_child.Receive();  // the parent was refused
    dataset->Cancel();
    to_parent.Send();
    return 0;
  });
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  dataset->Edit();
  to_child.Send();
  // Each Send arrives here as '!'; any other byte fails the step.
  ASSERT_EQ(to_parent.Receive(), '!');
  dataset->FieldByName("N").SetAsInteger(42);
  dataset->Post();
  to_child.Send();
  ASSERT_EQ(to_parent.Receive(), '!');
  EXPECT_TRUE(EditIsRefused(*dataset));
  to_child.Send();
  ASSERT_EQ(to_parent.Receive(), '!');
  // The child cancelled: the lock is free at once.
  dataset->Edit();
  EXPECT_EQ(dataset->State(), db::TDataSetState::dsEdit);
  dataset->Cancel();
  EXPECT_EQ(WaitChild(child), 0);
}

// The parent opens its dataset only after the child signals that it holds the edit lock. Delete
// must then fail, and the record's first byte, its deletion flag, must still be a space.
TEST(SharedTable, DeletingARecordAnotherProcessEditsIsRefused) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"N", 'N', 5}});
  testing::OpenDataset(dir, "t.dbf")->AppendRecord({1});
  Pipe to_child, to_parent;
  const pid_t child = StartChild([&] {
    auto dataset = testing::OpenDataset(dir, "t.dbf");
    dataset->Edit();
    to_parent.Send();
    to_child.Receive();
    dataset->Cancel();
    return 0;
  });
  ASSERT_EQ(to_parent.Receive(), '!');
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  EXPECT_THROW(dataset->Delete(), dbf::EDbfError);
  EXPECT_EQ(testing::RecordBytes(dir.File("t.dbf"), 1)[0], ' ');
  to_child.Send();
  EXPECT_EQ(WaitChild(child), 0);
}

// Two child processes each append 150 records at the same time. After every Post each child checks
// that the current record shows its own value, so a post must not land on or read another
// process's record. The parent then counts distinct values, RecordCount and the header count.
TEST(SharedTable, ConcurrentAppendsGetDistinctNumbers) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"N", 'N', 6}});
  constexpr int kPerProcess = 150;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(StartChild([&, p] {
      auto dataset = testing::OpenDataset(dir, "t.dbf");
      for (int i = 0; i < kPerProcess; ++i) {
        dataset->Append();
        // p * 1000 + i keeps the two children's values apart while kPerProcess stays under 1000.
        // The largest value, 1149, fits the 6-wide column.
        dataset->FieldByName("N").SetAsInteger(p * 1000 + i);
        dataset->Post();
        if (dataset->FieldByName("N").AsInteger() != p * 1000 + i) return 1;
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  std::set<int> seen;
  for (dataset->First(); !dataset->Eof(); dataset->Next())
    seen.insert(dataset->FieldByName("N").AsInteger());
  EXPECT_EQ(seen.size(), 2u * kPerProcess);
  EXPECT_EQ(dataset->RecordCount(), 2 * kPerProcess);
  // The table header keeps its record count in bytes 4 to 7, and it must match the 300 records
  // appended.
  const std::string count = testing::ReadFileBytes(dir.File("t.dbf")).substr(4, 4);
  EXPECT_EQ(count, std::string("\x2C\x01\x00\x00", 4));
}

}  // namespace
}  // namespace xdbf::dataset
