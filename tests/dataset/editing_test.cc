/*
 * Tests of the dataset's editing against the bytes it writes to the table file. Each fixture
 * creates a fresh table in a temporary folder and opens it through OpenDataset before every test.
 * The tests drive Edit, Insert, Post, Cancel and Delete, the record lock field, and memo text kept
 * in the .dbt file. Results are checked through the dataset and in the raw file: a record's bytes,
 * the header's record count, and the memo's block number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "platform/exceptions.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using db::TDataSetState;
using xdbf::testing::TempDir;

class EditingTest : public ::testing::Test {
 protected:
  // t.dbf holds N (numeric, width 5) and NAME (character, 10): two records, with the cursor on the
  // first.
  void SetUp() override {
    testing::CreateTable(Path(), {{"N", 'N', 5}, {"NAME", 'C', 10}});
    dataset_ = testing::OpenDataset(dir_, "t.dbf");
    dataset_->AppendRecord({1, "one"});
    dataset_->AppendRecord({2, "two"});
    dataset_->First();
  }
  std::string Path() const { return dir_.File("t.dbf"); }
  db::TField& F(const char* name) { return dataset_->FieldByName(name); }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
};

TEST_F(EditingTest, PostWritesTheRecordAndCancelDropsTheChange) {
  dataset_->Edit();
  F("NAME").SetAsString("uno");
  dataset_->Post();
  // A record is 16 bytes: the deletion flag ' ', N right-aligned as "    1", then NAME padded as
  // "uno       ".
  EXPECT_EQ(testing::RecordBytes(Path(), 1), "     1uno       ");
  dataset_->Edit();
  F("NAME").SetAsString("eins");
  dataset_->Cancel();
  EXPECT_EQ(F("NAME").AsString(), "uno");
  EXPECT_EQ(testing::RecordBytes(Path(), 1), "     1uno       ");
  // Another reader sees the posted value.
  auto other = testing::OpenDataset(dir_, "t.dbf");
  EXPECT_EQ(other->FieldByName("NAME").AsString(), "uno");
}

TEST_F(EditingTest, InsertAppendsAtTheEndAndBecomesCurrent) {
  dataset_->Insert();
  EXPECT_EQ(dataset_->State(), TDataSetState::dsInsert);
  F("N").SetAsInteger(3);
  dataset_->Post();
  EXPECT_EQ(dataset_->PhysicalRecNo(), 3);
  EXPECT_EQ(F("N").AsInteger(), 3);
  EXPECT_EQ(dataset_->RecordCount(), 3);
  const std::string header = testing::ReadFileBytes(Path()).substr(4, 4);
  // Header bytes 4 to 7 hold the record count in little-endian order, 3 after the insert.
  EXPECT_EQ(header, std::string("\x03\x00\x00\x00", 4));
}

// With the filter N < 3, the posted N = 7 is hidden and another record becomes current, yet
// LastAppendedRecord still names physical record 3.
TEST_F(EditingTest, LastAppendedRecordNamesAnInsertTheFilterHides) {
  EXPECT_EQ(dataset_->LastAppendedRecord(), 2);
  dataset_->SetFilter("N < 3");
  dataset_->SetFiltered(true);
  dataset_->Insert();
  F("N").SetAsInteger(7);
  dataset_->Post();
  EXPECT_EQ(dataset_->LastAppendedRecord(), 3);
  EXPECT_NE(dataset_->PhysicalRecNo(), 3);
  dataset_->Edit();  // an edit is no append
  dataset_->Post();
  EXPECT_EQ(dataset_->LastAppendedRecord(), 3);
}

TEST_F(EditingTest, DeleteMarksTheRecordAndKeepsItsNumber) {
  dataset_->Delete();
  // The first byte is the deletion flag; the record keeps its place, so RecordCount stays 2 while
  // the cursor and First skip it.
  EXPECT_EQ(testing::RecordBytes(Path(), 1)[0], '*');
  EXPECT_EQ(dataset_->RecordCount(), 2);
  EXPECT_EQ(F("N").AsInteger(), 2);
  dataset_->First();
  EXPECT_EQ(F("N").AsInteger(), 2);
  dataset_->Next();
  EXPECT_TRUE(dataset_->Eof());
}

TEST_F(EditingTest, EditOfAnEmptyTableAppendsItsFirstRecord) {
  testing::CreateTable(dir_.File("counter.dbf"), {{"PN", 'N', 10}});
  auto counter = testing::OpenDataset(dir_, "counter.dbf");
  // Read before any record exists; n is 0, since one insert and one increment leave PN at 2.
  const int64_t n = counter->FieldByName("PN").AsLargeInt();
  counter->Edit();
  EXPECT_EQ(counter->State(), TDataSetState::dsInsert);
  counter->FieldByName("PN").SetAsLargeInt(n + 1);
  counter->Post();
  EXPECT_EQ(counter->RecordCount(), 1);
  counter->Edit();
  EXPECT_EQ(counter->State(), TDataSetState::dsEdit);
  counter->FieldByName("PN").SetAsLargeInt(counter->FieldByName("PN").AsLargeInt() + 1);
  counter->Post();
  EXPECT_EQ(counter->RecordCount(), 1);
  EXPECT_EQ(counter->FieldByName("PN").AsInteger(), 2);
}

TEST_F(EditingTest, AValidationHandlerCanRefuseAValue) {
  // The handler throws before the value is taken: N stays 1 and the record is not marked modified.
  F("N").OnValidate = [](db::TField& field) {
    (void)field;
    throw platform::EDatabaseError("no");
  };
  dataset_->Edit();
  EXPECT_THROW(F("N").SetAsInteger(9), platform::EDatabaseError);
  EXPECT_EQ(F("N").AsInteger(), 1);
  EXPECT_FALSE(dataset_->Modified());
}

TEST_F(EditingTest, LockFieldIsStampedOnDiskWhenEditingStarts) {
  // The record is the flag byte, A's 2 bytes and the 24-byte _DBASELOCK, so substr(3) is the lock
  // field alone.
  testing::CreateTable(dir_.File("locked.dbf"), {{"A", 'C', 2}, {"_DBASELOCK", 'C', 24}});
  auto locked = testing::OpenDataset(dir_, "locked.dbf");
  locked->AppendRecord({"x"});
  const std::string after_append = testing::RecordBytes(dir_.File("locked.dbf"), 1).substr(3);
  const platform::SystemTime before = platform::LocalTime();
  locked->Edit();
  const std::string stamp = testing::RecordBytes(dir_.File("locked.dbf"), 1).substr(3);
  const platform::SystemTime after = platform::LocalTime();
  // Bytes 0 and 1 of the lock field are a little-endian counter; starting to edit adds one to it.
  const auto counter = [](const std::string& s) {
    return static_cast<uint8_t>(s[0]) | static_cast<uint8_t>(s[1]) << 8;
  };
  EXPECT_EQ(counter(stamp), counter(after_append) + 1);
  // Byte 5 is the year minus 1900, then month and day; either the time before or after Edit may
  // match, in case the date changes in between.
  const int year = static_cast<uint8_t>(stamp[5]) + 1900;
  EXPECT_TRUE(year == before.year || year == after.year);
  EXPECT_TRUE(stamp[6] == before.month || stamp[6] == after.month);
  EXPECT_TRUE(stamp[7] == before.day || stamp[7] == after.day);
  EXPECT_LT(static_cast<uint8_t>(stamp[2]), 24);
  // Bytes 8 to 23 are the computer name, cut or padded with spaces to 16.
  std::string name = platform::ComputerName().substr(0, 16);
  name.resize(16, ' ');
  EXPECT_EQ(stamp.substr(8), name);
  locked->Cancel();
}

// --- Memo fields ---

class MemoTest : public ::testing::Test {
 protected:
  // KUDA is a memo field of width 10; the record stores its block number as 10 characters after
  // the flag byte and ID's 3.
  void SetUp() override {
    testing::CreateTable(dir_.File("m.dbf"), {{"ID", 'N', 3}, {"KUDA", 'M', 10}});
    dataset_ = testing::OpenDataset(dir_, "m.dbf");
    dataset_->AppendRecord({1});
    dataset_->First();
  }
  db::TField& Memo() { return dataset_->FieldByName("KUDA"); }
  std::string MemoNumber() { return testing::RecordBytes(dir_.File("m.dbf"), 1).substr(4, 10); }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
};

TEST_F(MemoTest, SixHundredCharactersRoundTripAndAnEmptiedMemoStoresBlockZero) {
  std::string text;
  // Every 60th character is a newline; the others alternate between 'z' and 'я', to test a
  // character outside ASCII.
  for (int i = 0; i < 600; ++i) text += i % 60 == 59 ? "\n" : (i % 2 ? "я" : "z");
  ASSERT_NE(dynamic_cast<db::TMemoField*>(&Memo()), nullptr);
  EXPECT_TRUE(Memo().IsNull());
  dataset_->Edit();
  Memo().SetAsString(text);
  EXPECT_TRUE(dataset_->Modified());
  EXPECT_EQ(Memo().AsString(), text);
  dataset_->Post();
  EXPECT_NE(MemoNumber(), "0000000000");
  // The memo file holds the table's code page: one byte per character.
  EXPECT_GE(testing::ReadFileBytes(dir_.File("m.dbt")).size(), 512u + 600u);
  dataset_->Close();
  dataset_->Open();
  EXPECT_EQ(Memo().AsString(), text);
  EXPECT_FALSE(Memo().IsNull());

  dataset_->Edit();
  Memo().Clear();
  dataset_->Post();
  // Clearing the memo stores block number 0, and the field reads back as null and empty.
  EXPECT_EQ(MemoNumber(), "0000000000");
  EXPECT_EQ(Memo().AsString(), "");
  EXPECT_TRUE(Memo().IsNull());
}

TEST_F(MemoTest, CancelForgetsTheWrittenText) {
  dataset_->Edit();
  Memo().SetAsString("kept");
  dataset_->Post();
  dataset_->Edit();
  Memo().SetAsString("dropped");
  dataset_->Cancel();
  EXPECT_EQ(Memo().AsString(), "kept");
}

TEST_F(MemoTest, WritingOutsideEditingIsRefused) {
  try {
    Memo().SetAsString("x");
    FAIL() << "no error";
  } catch (const platform::EDatabaseError& e) {
    // A write without Edit or Insert throws this exact message.
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
}

TEST_F(MemoTest, WithoutItsMemoFileTextIsRefusedAndNothingWritten) {
  dataset_->Close();
  ASSERT_TRUE(platform::DeleteFile(dir_.File("m.dbt")));
  // The table still opens without its .dbt, and the memo reads as empty.
  dataset_->Open();
  EXPECT_EQ(Memo().AsString(), "");
  const std::string before = testing::ReadFileBytes(dir_.File("m.dbf"));
  dataset_->Edit();
  dataset_->FieldByName("ID").SetAsInteger(5);
  Memo().SetAsString("lost?");
  try {
    dataset_->Post();
    FAIL() << "no error";
  } catch (const dbf::EDbfError& e) {
    EXPECT_STREQ(e.what(),
                 "The memo file of this table is missing: field \"KUDA\" cannot store text.");
  }
  // The refused Post leaves the dataset editing and the .dbf unchanged byte for byte, so the ID
  // change is neither written nor lost.
  EXPECT_EQ(dataset_->State(), TDataSetState::dsEdit);
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("m.dbf")), before);
  // An empty memo needs no memo file.
  Memo().SetAsString("");
  dataset_->Post();
  EXPECT_EQ(dataset_->FieldByName("ID").AsInteger(), 5);
}

}  // namespace
}  // namespace xdbf::dataset
