/*
 * Tests how a text filter chooses the records a TxDbf walk shows. It covers exact text matches,
 * when a new text or option set is compiled and refreshed, what a failed compile leaves behind,
 * how OnFilterRecord narrows what the expression accepted, and how a filtered walk in key order
 * sees another handle's writes. Each FilterTest case gets a fresh seven-record table with N
 * running 1 to 7 and FOTO4 holding the listed words. Filter() stores the text and turns filtering
 * on; Shown() walks from First to Eof and collects N.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "expr/expr_node.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using testing::FieldLayout;
using xdbf::testing::TempDir;

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateTable(dir_.File("t.dbf"), {{"N", 'N', 5}, {"FOTO4", 'C', 20}});
    dataset_ = testing::OpenDataset(dir_, "t.dbf");
    // Rows 1 and 4 hold the same word and row 2 differs only by a capital first letter. Row 5 is
    // empty, and rows 6 and 7 differ only in case, so the cases below can tell exact and
    // case-insensitive matches apart.
    const char* words[] = {"входящий", "Входящий", "исходящий", "входящий", "", "ab", "AB"};
    int n = 0;
    for (const char* word : words) dataset_->AppendRecord({++n, word});
  }

  std::vector<int> Shown() {
    std::vector<int> shown;
    for (dataset_->First(); !dataset_->Eof(); dataset_->Next())
      shown.push_back(dataset_->FieldByName("N").AsInteger());
    return shown;
  }

  void Filter(const std::string& text) {
    dataset_->SetFilter(text);
    dataset_->SetFiltered(true);
  }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
};

TEST_F(FilterTest, TextEqualityIsExactAndIgnoresTrailingBlanks) {
  // FOTO4 is 20 wide, so the stored word is padded with blanks, yet rows 1 and 4 still match while
  // capitalised row 2 does not. Field names in the text match regardless of case.
  Filter("foto4='входящий'");
  EXPECT_EQ(Shown(), (std::vector<int>{1, 4}));
  Filter("foto4='исходящий'");
  EXPECT_EQ(Shown(), (std::vector<int>{3}));
  dataset_->SetFiltered(false);
  EXPECT_EQ(Shown().size(), 7u);
}

TEST_F(FilterTest, TheSameTextAgainDoesNotRefresh) {
  int refreshes = 0;
  // Refreshes are counted from zero after Filter(), because switching filtering on may refresh by
  // itself.
  dataset_->AfterRefresh = [&](db::TDataSet&) { ++refreshes; };
  Filter("N > 1");
  refreshes = 0;
  dataset_->SetFilter("N > 1");
  EXPECT_EQ(refreshes, 0);
  dataset_->SetFilter("N > 2");
  EXPECT_EQ(refreshes, 1);
  // Not filtered: a new text is stored without a refresh.
  dataset_->SetFiltered(false);
  refreshes = 0;
  dataset_->SetFilter("N > 3");
  EXPECT_EQ(refreshes, 0);
}

TEST_F(FilterTest, OptionsTakeEffectAtTheNextCompilation) {
  Filter("FOTO4 = 'ab'");
  EXPECT_EQ(Shown(), (std::vector<int>{6}));
  dataset_->SetFilterOptions({db::TFilterOption::foCaseInsensitive});
  // Refresh keeps the compiled expression, so the new option does not apply yet and row 7 stays
  // hidden.
  dataset_->Refresh();
  EXPECT_EQ(Shown(), (std::vector<int>{6}));
  // This text differs from the stored one only in spacing, which makes it new: it is recompiled
  // with the option, and both 6 and 7 match.
  dataset_->SetFilter("FOTO4='ab'");
  EXPECT_EQ(Shown(), (std::vector<int>{6, 7}));
  dataset_->SetFilterOptions({});
  dataset_->Close();
  dataset_->Open();
  EXPECT_EQ(Shown(), (std::vector<int>{6}));
}

TEST_F(FilterTest, AFailedRecompilationKeepsTheTextAndShowsNothing) {
  Filter("N < 3");
  EXPECT_EQ(Shown(), (std::vector<int>{1, 2}));
  try {
    // The unknown field fails compilation: the stored text is kept, but no record is shown until a
    // text compiles.
    dataset_->SetFilter("NOSUCH = 1");
    FAIL() << "no error";
  } catch (const dbf::EDbfError& e) {
    EXPECT_STREQ(e.what(), "Index based on unknown field \"NOSUCH\".");
  }
  EXPECT_EQ(dataset_->Filter(), "N < 3");
  EXPECT_TRUE(Shown().empty());
  // The kept text compiles again when set again.
  dataset_->SetFilter("N < 3");
  EXPECT_EQ(Shown(), (std::vector<int>{1, 2}));
  EXPECT_THROW(dataset_->SetFilter("(N < 3"), expr::EParserException);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(FilterTest, AFilterSetWhileClosedIsCheckedAtOpen) {
  dataset_->Close();
  dataset_->SetFilter("NOSUCH = 1");
  dataset_->SetFiltered(true);
  dataset_->Open();
  // An unknown field at open clears the filter text, and the open completes with all seven rows
  // shown.
  EXPECT_EQ(dataset_->Filter(), "");
  EXPECT_EQ(Shown().size(), 7u);
  dataset_->Close();
  // Other compile errors end the open.
  dataset_->SetFilter("(N < 3");
  EXPECT_THROW(dataset_->Open(), expr::EParserException);
  EXPECT_FALSE(dataset_->Active());
}

TEST_F(FilterTest, TheEventSeesOnlyWhatTheExpressionAccepted) {
  std::vector<int> asked;
  dataset_->OnFilterRecord = [&](db::TDataSet& ds, bool& accept) {
    const int n = ds.FieldByName("N").AsInteger();
    asked.push_back(n);
    accept = n != 2;
  };
  Filter("N < 4");
  // Turning filtering on may already have called the event, so only the walk's calls are kept.
  asked.clear();
  EXPECT_EQ(Shown(), (std::vector<int>{1, 3}));
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3}));
}

TEST_F(FilterTest, EditingARecordOutOfTheFilterMovesOn) {
  Filter("N < 4");
  dataset_->First();
  dataset_->Edit();
  dataset_->FieldByName("N").SetAsInteger(10);
  // Setting N to 10 takes record 1 out of N < 4, so after Post the cursor has moved on to record 2
  // rather than staying on a hidden record.
  dataset_->Post();
  EXPECT_EQ(dataset_->FieldByName("N").AsInteger(), 2);
  EXPECT_EQ(Shown(), (std::vector<int>{2, 3}));
}

// Steps over hidden records hold other writers off while they go; what another handle wrote
// between two steps is still seen, at either end of a tag of many leaves.
TEST(FilterInKeyOrder, StepsOverHiddenRecordsSeeAnotherHandlesWrites) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"N", 'N', 6}, {"KIND", 'C', 10}});
  auto writer = testing::OpenDataset(dir, "t.dbf");
  for (int n = 1; n <= 3000; ++n) writer->AppendRecord({n, n == 1500 ? "x" : "y"});
  writer->AddTag("N", "N");
  writer->SetIndexName("N");

  auto reader = testing::OpenDataset(dir, "t.dbf");
  reader->SetIndexName("N");
  reader->SetFilter("kind='x'");
  reader->SetFiltered(true);
  auto first_and_last = [&] {
    reader->First();
    const int first = reader->FieldByName("N").AsInteger();
    reader->Last();
    return std::pair{first, reader->FieldByName("N").AsInteger()};
  };
  EXPECT_EQ(first_and_last(), (std::pair{1500, 1500}));

  // Keys before and after the one shown: new entries at both ends of the tag.
  writer->AppendRecord({0, "x"});
  writer->AppendRecord({9000, "x"});
  EXPECT_EQ(first_and_last(), (std::pair{0, 9000}));

  // A record moved into the filter between the reader's steps, and one moved out.
  reader->First();
  writer->First();
  // The writer is unfiltered on tag N and starts from key 0, so MoveBy(700) lands on a key between
  // the reader's 0 and 9000.
  writer->MoveBy(700);
  writer->Edit();
  writer->FieldByName("KIND").SetAsString("x");
  writer->Post();
  const int moved_in = writer->FieldByName("N").AsInteger();
  writer->SetFilter("n=1500");
  writer->SetFiltered(true);
  writer->First();
  writer->Edit();
  writer->FieldByName("KIND").SetAsString("y");
  writer->Post();
  std::vector<int> shown;
  // The reader is still on key 0. Stepping on, it meets the moved-in record and no longer meets
  // 1500.
  for (; !reader->Eof(); reader->Next()) shown.push_back(reader->FieldByName("N").AsInteger());
  EXPECT_EQ(shown, (std::vector<int>{0, moved_in, 9000}));
}

}  // namespace
}  // namespace xdbf::dataset
