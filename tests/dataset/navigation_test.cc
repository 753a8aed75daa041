/*
 * Tests cursor movement over a table dataset: skipping deleted records in both directions,
 * ShowDeleted, and a filter that leaves one record. It also covers SetRecNo and its scroll events,
 * four-byte bookmarks, Find methods under a filter that is not applied, an empty table, and a walk
 * that meets another handle's append. FiveRecords gives each test N = 1 to 5 with record 3
 * deleted. WalkForward also checks RecNo against N, and WalkBack walks from Last to Bof.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "platform/exceptions.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using testing::FieldLayout;
using xdbf::testing::TempDir;

const std::vector<FieldLayout> kNumbered = {{"N", 'N', 5}, {"NAME", 'C', 10}};

// Five records N = 1..5 with record 3 deleted.
class FiveRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateTable(dir_.File("t.dbf"), kNumbered);
    dataset_ = testing::OpenDataset(dir_, "t.dbf");
    for (int i = 1; i <= 5; ++i) dataset_->AppendRecord({i, "r" + std::to_string(i)});
    dataset_->First();
    // MoveBy(2) from the first record lands on N = 3, the record deleted next.
    dataset_->MoveBy(2);
    ASSERT_EQ(dataset_->FieldByName("N").AsInteger(), 3);
    dataset_->Delete();
  }

  std::vector<int> WalkForward() {
    std::vector<int> seen;
    for (dataset_->First(); !dataset_->Eof(); dataset_->Next()) {
      seen.push_back(dataset_->FieldByName("N").AsInteger());
      // RecNo equals N here: skipping deleted record 3 does not renumber 4 and 5.
      EXPECT_EQ(dataset_->RecNo(), seen.back());
    }
    return seen;
  }

  std::vector<int> WalkBack() {
    std::vector<int> seen;
    for (dataset_->Last(); !dataset_->Bof(); dataset_->Prior())
      seen.push_back(dataset_->FieldByName("N").AsInteger());
    return seen;
  }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
};

TEST_F(FiveRecords, DeletedRecordIsSkippedBothWaysButCounted) {
  EXPECT_EQ(WalkForward(), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(WalkBack(), (std::vector<int>{5, 4, 2, 1}));
  // RecordCount still includes the deleted record.
  EXPECT_EQ(dataset_->RecordCount(), 5);
}

TEST_F(FiveRecords, ShowDeletedShowsItAtOnce) {
  dataset_->SetShowDeleted(true);
  EXPECT_EQ(WalkForward(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(FiveRecords, AFilterAcceptingOnlyRecordFour) {
  dataset_->SetFilter("N = 4");
  dataset_->SetFiltered(true);
  dataset_->First();
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 4);
  dataset_->Next();
  EXPECT_TRUE(dataset_->Eof());
  // At Eof the last shown record, 4, stays current.
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 4);
  EXPECT_EQ(dataset_->RecordCount(), 5);
  EXPECT_EQ(WalkBack(), (std::vector<int>{4}));
}

TEST_F(FiveRecords, SettingTheCurrentRecordNumberDoesNotScroll) {
  dataset_->First();
  dataset_->Next();
  int scrolls = 0;
  dataset_->BeforeScroll = [&](db::TDataSet&) { ++scrolls; };
  dataset_->AfterScroll = [&](db::TDataSet&) { ++scrolls; };
  // Record 2 is already current, so no scroll event fires.
  dataset_->SetRecNo(2);
  EXPECT_EQ(scrolls, 0);
  dataset_->SetRecNo(5);
  // A real move fires BeforeScroll and AfterScroll once each.
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 5);
  // A deleted record's number lands on the next record shown.
  dataset_->SetRecNo(3);
  EXPECT_EQ(dataset_->RecNo(), 4);
}

TEST_F(FiveRecords, BookmarksAreRecordNumbers) {
  dataset_->Last();
  const db::TBookmark five = dataset_->GetBookmark();
  dataset_->First();
  const db::TBookmark one = dataset_->GetBookmark();
  EXPECT_EQ(dataset_->CompareBookmarks(five, one), 1);
  EXPECT_EQ(dataset_->CompareBookmarks(one, five), -1);
  EXPECT_EQ(dataset_->CompareBookmarks({}, {}), 0);
  // An empty bookmark sorts before any other.
  EXPECT_EQ(dataset_->CompareBookmarks({}, one), -1);
  dataset_->GotoBookmark(five);
  EXPECT_EQ(dataset_->PhysicalRecNo(), 5);
  // The largest number stands for the last record, 0 for the first.
  const int32_t last = std::numeric_limits<int32_t>::max();
  db::TBookmark to_last(4);
  // A bookmark is four bytes holding the record number as an int32 in host byte order.
  std::memcpy(to_last.data(), &last, 4);
  dataset_->First();
  dataset_->GotoBookmark(to_last);
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 5);
  dataset_->GotoBookmark(db::TBookmark(4, 0));
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 1);
  // A record the file does not have.
  db::TBookmark beyond = {99, 0, 0, 0};
  EXPECT_THROW(dataset_->GotoBookmark(beyond), platform::EDatabaseError);
}

TEST_F(FiveRecords, FindSkipsWhatTheFilterRejectsEvenWhenNotFiltered) {
  dataset_->SetFilter("N > 1");
  // SetFilter alone leaves Filtered off, yet the Find methods still apply the text.
  ASSERT_FALSE(dataset_->Filtered());
  EXPECT_TRUE(dataset_->FindFirst());
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 2);
  EXPECT_TRUE(dataset_->FindNext());
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 4);
  EXPECT_TRUE(dataset_->FindLast());
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 5);
  // There is no later match, so FindNext returns false and stays on 5.
  EXPECT_FALSE(dataset_->FindNext());
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 5);
  // Plain walking is not filtered.
  EXPECT_EQ(WalkForward(), (std::vector<int>{1, 2, 4, 5}));
}

TEST(Navigation, EmptyTableIsAtBothEnds) {
  TempDir dir;
  testing::CreateTable(dir.File("e.dbf"), kNumbered);
  auto dataset = testing::OpenDataset(dir, "e.dbf");
  dataset->First();
  EXPECT_TRUE(dataset->Bof());
  EXPECT_TRUE(dataset->Eof());
  EXPECT_EQ(dataset->RecordCount(), 0);
  // An empty table reports RecNo 0, and its fields read as null.
  EXPECT_EQ(dataset->RecNo(), 0);
  dataset->Last();
  EXPECT_TRUE(dataset->Eof());
  EXPECT_TRUE(dataset->FieldByName("NAME").IsNull());
}

TEST(Navigation, AWalkReachingTheOldEndContinuesOntoAnotherHandlesAppend) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), kNumbered);
  auto reader = testing::OpenDataset(dir, "t.dbf");
  auto writer = testing::OpenDataset(dir, "t.dbf");
  writer->AppendRecord({1});
  writer->AppendRecord({2});
  reader->First();
  reader->Next();
  ASSERT_EQ(reader->FieldByName("N").AsInteger(), 2);
  writer->AppendRecord({3});
  // Next past the reader's last known record reaches record 3, which the writer appended
  // meanwhile.
  reader->Next();
  EXPECT_FALSE(reader->Eof());
  EXPECT_EQ(reader->FieldByName("N").AsInteger(), 3);
  EXPECT_EQ(reader->RecordCount(), 3);
}

}  // namespace
}  // namespace xdbf::dataset
