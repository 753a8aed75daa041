/*
 * Tests Locate and Lookup on a seven-record table in which record 5 is deleted and record 3
 * differs from records 2 and 4 only in the case of FAMILY. Locate searches the shown records from
 * the first one, moves to the first match and fires AfterScroll, which scrolls_ counts. Lookup
 * returns the result fields of the first match without moving. N() reads the current record's N.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "platform/exceptions.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using db::TLocateOption;
using db::TVariant;
using xdbf::testing::TempDir;

class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateTable(dir_.File("t.dbf"),
                         {{"FAMILY", 'C', 20}, {"NAME", 'C', 20}, {"N", 'N', 5}});
    dataset_ = testing::OpenDataset(dir_, "t.dbf");
    const std::vector<std::pair<const char*, const char*>> people = {
        {"Ivanov", "Ivan"},   {"Petrov", "Petr"}, {"petrov", "Pavel"},   {"Petrov", "Pavel"},
        {"Sidorov", "Semen"}, {"Sidorov", "Sid"}, {"Кузнецов", "Кузьма"}};
    int n = 0;
    for (auto [family, name] : people) dataset_->AppendRecord({family, name, ++n});
    dataset_->First();
    dataset_->MoveBy(4);
    // With record 5 deleted, record 6 is the only Sidorov a scan can find.
    dataset_->Delete();  // Sidorov Semen
    dataset_->First();
    // The handler is set after the setup's moves, so only the tests' own scrolls are counted.
    dataset_->AfterScroll = [this](db::TDataSet&) { ++scrolls_; };
  }

  int N() { return dataset_->FieldByName("N").AsInteger(); }
  bool Locate(const char* fields, const TVariant& values, db::TLocateOptions options = {}) {
    return dataset_->Locate(fields, values, options);
  }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
  int scrolls_ = 0;
};

TEST_F(LocateTest, FindsTheFirstMatchingShownRecord) {
  struct Case {
    const char* fields;
    TVariant values;
    db::TLocateOptions options;
    int found;  // 0: not found
  };
  // An exact search skips lowercase petrov at 3, and a case-insensitive one still meets 2 first. A
  // value list whose length differs from the field list finds nothing.
  const Case cases[] = {
      {"FAMILY", "Petrov", {}, 2},
      {"family", "PETROV", {TLocateOption::loCaseInsensitive}, 2},
      {"FAMILY", "Petro", {}, 0},
      {"FAMILY", "Petro", {TLocateOption::loPartialKey}, 2},
      {"FAMILY", "кузнецов", {TLocateOption::loCaseInsensitive}, 7},
      {"FAMILY", "Sidorov", {}, 6},  // the deleted one is not found
      {"N", 3, {}, 3},
      {"N", "4", {}, 4},
      {"FAMILY;NAME",
       TVariant(std::vector<TVariant>{"Petrov", "Pa"}),
       {TLocateOption::loPartialKey},
       4},
      // The prefix rule applies to the last key field only.
      {"FAMILY;NAME",
       TVariant(std::vector<TVariant>{"Pet", "Pavel"}),
       {TLocateOption::loPartialKey},
       0},
      {"FAMILY;NAME", TVariant(std::vector<TVariant>{"Petrov"}), {}, 0},
      {"FAMILY", TVariant(std::vector<TVariant>{"Ivanov", "x"}), {}, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from record 7, so a miss leaves N at 7.
    dataset_->Last();
    const bool found = Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != 0) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(N(), c.found != 0 ? c.found : 7) << c.fields;
  }
}

TEST_F(LocateTest, ScrollsOnlyWhenFound) {
  dataset_->Next();
  scrolls_ = 0;
  EXPECT_FALSE(Locate("NAME", "Nobody"));
  EXPECT_EQ(scrolls_, 0);
  // A miss neither scrolls nor moves, so record 2 is still current.
  EXPECT_EQ(N(), 2);
  EXPECT_TRUE(Locate("NAME", "Sid"));
  EXPECT_EQ(scrolls_, 1);
  // The dataset walks on from the found record.
  dataset_->Next();
  EXPECT_EQ(N(), 7);
}

TEST_F(LocateTest, TheScanRespectsTheFilter) {
  dataset_->SetFilter("N > 2");
  dataset_->SetFiltered(true);
  // Record 2 fails N > 2 and record 3 is lowercase, so the first match is 4.
  EXPECT_TRUE(Locate("FAMILY", "Petrov"));
  EXPECT_EQ(N(), 4);
}

TEST_F(LocateTest, LookupAnswersWithoutMoving) {
  dataset_->Next();
  scrolls_ = 0;
  EXPECT_EQ(dataset_->Lookup("FAMILY", "Petrov", "NAME"), TVariant("Petr"));
  EXPECT_EQ(dataset_->Lookup("N", 4, "FAMILY;NAME"),
            TVariant(std::vector<TVariant>{"Petrov", "Pavel"}));
  EXPECT_TRUE(dataset_->Lookup("FAMILY", "Nobody", "NAME").IsNull());
  EXPECT_TRUE(dataset_->Lookup("FAMILY", TVariant(), "NAME").IsNull());
  EXPECT_EQ(scrolls_, 0);
  // None of the lookups fired a scroll, and the cursor is still on record 2.
  EXPECT_EQ(N(), 2);
  dataset_->Next();
  EXPECT_EQ(N(), 3);
}

TEST_F(LocateTest, ClosedDatasetsAndUnknownFields) {
  // An unknown field throws and leaves the cursor on record 1.
  EXPECT_THROW(Locate("NOSUCH", 1), platform::EDatabaseError);
  EXPECT_EQ(N(), 1);
  dataset_->Close();
  EXPECT_THROW(Locate("N", 1), platform::EDatabaseError);
  // Once closed, Locate throws, while Lookup returns null.
  EXPECT_TRUE(dataset_->Lookup("N", 1, "NAME").IsNull());
}

}  // namespace
}  // namespace xdbf::dataset
