/*
 * Exercises the generic TDataSet cursor, editing, bookmark, field-lookup and data-link logic
 * against MemoryDataSet, so it needs no table files. Filled builds an open dataset of ID/NAME
 * records through AppendRecord and rewinds it to the first record. RecordingLink subclasses
 * TDataLink and logs each notification as a string, so tests can compare the exact sequence a link
 * hears. Link tests connect a link to a TDataSource that points at the dataset.
 */
#include "db/dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/data_source.h"
#include "memory_dataset.h"
#include "platform/exceptions.h"

namespace xdbf::db {
namespace {

using testing::FieldColumn;
using testing::MemoryDataSet;
using State = TDataSetState;

// Used by Filled and the empty-dataset tests; NAME is 10 wide and ID takes its type's default
// size.
const std::vector<FieldColumn> kIdAndName = {{"ID", TFieldType::ftInteger},
                                             {"NAME", TFieldType::ftString, 10}};

// A dataset holding records with ID 1..count and NAME "n<id>".
std::unique_ptr<MemoryDataSet> Filled(int count) {
  auto dataset = std::make_unique<MemoryDataSet>(kIdAndName);
  dataset->Open();
  for (int i = 1; i <= count; ++i) dataset->AppendRecord({i, "n" + std::to_string(i)});
  dataset->First();
  return dataset;
}

// The lowercase name relies on field lookup ignoring case.
int Id(TDataSet& dataset) {
  return dataset.FieldByName("id").AsInteger();
}

// Records what a data link hears.
class RecordingLink : public TDataLink {
 public:
  std::vector<std::string> heard;

 protected:
  // Active() and Editing() are read inside the override, so they already report the new state.
  void ActiveChanged() override { heard.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { heard.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { heard.push_back("changed"); }
  void DataSetScrolled(int distance) override {
    heard.push_back("scrolled " + std::to_string(distance));
  }
  // A null field means the whole record changed rather than one field.
  void RecordChanged(TField* field) override {
    heard.push_back(field != nullptr ? "field " + field->FieldName() : "record");
  }
};

// Stepping past either end sets Eof or Bof but keeps the last valid record current, so Id still
// reads 3 and then 1.
TEST(DataSet, WalksForwardAndBackStoppingAtTheEnds) {
  auto dataset = Filled(3);
  std::vector<int> forward;
  for (dataset->First(); !dataset->Eof(); dataset->Next()) forward.push_back(Id(*dataset));
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
  // At the end the last record stays current.
  EXPECT_EQ(Id(*dataset), 3);
  std::vector<int> back;
  for (dataset->Last(); !dataset->Bof(); dataset->Prior()) back.push_back(Id(*dataset));
  EXPECT_EQ(back, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Id(*dataset), 1);
}

// MoveBy answers the rows actually moved. From record 1, +3 reaches record 4. +10 can move only
// one row, to record 5, and then sets Eof. -10 moves four rows back to record 1 and sets Bof.
TEST(DataSet, MoveByAnswersTheDistanceMovedAndStopsAtTheEnds) {
  auto dataset = Filled(5);
  EXPECT_EQ(dataset->MoveBy(3), 3);
  EXPECT_EQ(Id(*dataset), 4);
  EXPECT_EQ(dataset->MoveBy(10), 1);
  EXPECT_TRUE(dataset->Eof());
  EXPECT_EQ(dataset->MoveBy(-10), -4);
  EXPECT_TRUE(dataset->Bof());
  EXPECT_EQ(Id(*dataset), 1);
}

// An open dataset with no records is at both ends at once. Its fields read as null and empty text,
// and Delete has no record to remove, so it throws.
TEST(DataSet, EmptyDatasetIsAtBothEndsAndReadsNulls) {
  MemoryDataSet dataset(kIdAndName);
  dataset.Open();
  EXPECT_TRUE(dataset.Bof());
  EXPECT_TRUE(dataset.Eof());
  EXPECT_TRUE(dataset.IsEmpty());
  EXPECT_TRUE(dataset.FieldByName("NAME").IsNull());
  EXPECT_EQ(dataset.FieldByName("NAME").AsString(), "");
  EXPECT_THROW(dataset.Delete(), platform::EDatabaseError);
}

// BeforeScroll fires on every Next call, 3 times. AfterScroll fires 2 times: on the move to record
// 2 and on the call that only sets Eof. It does not fire on the call made while already at the
// end.
TEST(DataSet, ScrollEventsFireOnlyWhenMoving) {
  auto dataset = Filled(2);
  int before = 0, after = 0;
  dataset->BeforeScroll = [&](TDataSet&) { ++before; };
  dataset->AfterScroll = [&](TDataSet&) { ++after; };
  dataset->Next();
  dataset->Next();  // reaches the end
  dataset->Next();  // already at the end: no move
  EXPECT_EQ(after, 2);
  EXPECT_EQ(before, 3);
}

// Edit with no record to edit switches to insert, and Post adds the record.
TEST(DataSet, EditOnAnEmptyDatasetAppends) {
  MemoryDataSet dataset(kIdAndName);
  dataset.Open();
  dataset.Edit();
  EXPECT_EQ(dataset.State(), State::dsInsert);
  dataset.FieldByName("ID").SetAsInteger(41);
  dataset.Post();
  EXPECT_EQ(dataset.State(), State::dsBrowse);
  ASSERT_EQ(dataset.Records().size(), 1u);
  EXPECT_EQ(Id(dataset), 41);
}

// MoveBy(2) from record 1 stands on ID 3. Insert starts with all fields null, and Cancel returns
// to ID 3 without adding a record.
TEST(DataSet, InsertThenCancelReturnsToTheRecordItStartedFrom) {
  auto dataset = Filled(4);
  dataset->MoveBy(2);
  dataset->Insert();
  EXPECT_EQ(dataset->State(), State::dsInsert);
  EXPECT_TRUE(dataset->FieldByName("ID").IsNull());
  dataset->Cancel();
  EXPECT_EQ(Id(*dataset), 3);
  EXPECT_EQ(dataset->Records().size(), 4u);
}

TEST(DataSet, AppendThenCancelStandsOnTheLastRecord) {
  auto dataset = Filled(3);
  dataset->Append();
  dataset->Cancel();
  EXPECT_EQ(Id(*dataset), 3);
}

// MemoryDataSet's InternalPost appends inserted records at the end, so the record count becomes 3.
// The posted record still becomes the current one.
TEST(DataSet, PostedInsertBecomesTheCurrentRecord) {
  auto dataset = Filled(2);
  dataset->Insert();
  dataset->FieldByName("ID").SetAsInteger(9);
  dataset->Post();
  EXPECT_EQ(Id(*dataset), 9);
  EXPECT_EQ(dataset->Records().size(), 3u);
}

// Filled posted three times. Moving off an unmodified edit cancels it, so the count stays at 3;
// moving off a modified one posts it and makes 4. Prior then shows the change was stored.
TEST(DataSet, LeavingAModifiedRecordPostsItAndAnUnmodifiedOneIsCancelled) {
  auto dataset = Filled(3);
  dataset->Edit();
  dataset->Next();
  EXPECT_EQ(dataset->PostCount(), 3);  // only the three appends
  EXPECT_EQ(dataset->State(), State::dsBrowse);
  dataset->Edit();
  dataset->FieldByName("NAME").SetAsString("changed");
  EXPECT_TRUE(dataset->Modified());
  dataset->Next();
  EXPECT_EQ(dataset->PostCount(), 4);
  dataset->Prior();
  EXPECT_EQ(dataset->FieldByName("NAME").AsString(), "changed");
}

// Deleting record 2 of 3 leaves the cursor on the record that followed it.
TEST(DataSet, DeleteRemovesTheRecordAndMovesToTheNext) {
  auto dataset = Filled(3);
  dataset->Next();
  dataset->Delete();
  EXPECT_EQ(Id(*dataset), 3);
  EXPECT_EQ(dataset->Records().size(), 2u);
}

// The dataset's name prefixes the error text. A Post while browsing is refused as well.
TEST(DataSet, WritesOutsideEditingAreRefused) {
  auto dataset = Filled(1);
  dataset->SetName("Table1");
  try {
    dataset->FieldByName("NAME").SetAsString("x");
    FAIL() << "no error";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table1: Dataset not in edit or insert mode");
  }
  EXPECT_THROW(dataset->Post(), platform::EDatabaseError);
}

// Lookup ignores case and returns the same field object. After Close the fields are destroyed, so
// lookup throws, and navigation throws too.
TEST(DataSet, UnknownAndClosedFieldsAreNotFound) {
  auto dataset = Filled(1);
  try {
    dataset->FieldByName("NOPE");
    FAIL() << "no error";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
  EXPECT_EQ(&dataset->FieldByName("name"), &dataset->FieldByName("NAME"));
  dataset->Close();
  EXPECT_THROW(dataset->FieldByName("NAME"), platform::EDatabaseError);
  EXPECT_THROW(dataset->Next(), platform::EDatabaseError);
}

TEST(DataSet, BookmarksReturnToTheirRecord) {
  auto dataset = Filled(5);
  dataset->MoveBy(3);
  TBookmark mark = dataset->GetBookmark();
  dataset->First();
  dataset->GotoBookmark(mark);
  EXPECT_EQ(Id(*dataset), 4);
  // An empty bookmark compares equal to another empty one and sorts before any real bookmark.
  EXPECT_EQ(dataset->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(dataset->CompareBookmarks({}, mark), -1);
  dataset->Insert();
  // A record being inserted has no position yet, so its bookmark is empty.
  EXPECT_TRUE(dataset->GetBookmark().empty());
}

// The calculated field is added before Open. OnCalcFields runs for each fetched record and reads
// that record's ID, so the values follow 1, 2, 3 doubled. AppendRecord({i}) leaves NAME null.
TEST(DataSet, CalculatedFieldsAreComputedForEveryFetchedRecord) {
  MemoryDataSet dataset(kIdAndName);
  TField& twice = dataset.AddCalculatedField("TWICE", TFieldType::ftInteger);
  dataset.OnCalcFields = [&](TDataSet& ds) {
    twice.SetAsInteger(ds.FieldByName("ID").AsInteger() * 2);
  };
  dataset.Open();
  for (int i = 1; i <= 3; ++i) dataset.AppendRecord({i});
  std::vector<int> values;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) values.push_back(twice.AsInteger());
  EXPECT_EQ(values, (std::vector<int>{2, 4, 6}));
  // The calculated field outlives closing; the data fields do not.
  dataset.Close();
  EXPECT_EQ(dataset.FindField("TWICE"), &twice);
  EXPECT_EQ(dataset.FindField("ID"), nullptr);
}

// With one name the result is a single value. Names separated by semicolons give an array in the
// order named, and spaces after a semicolon are allowed. One unknown name fails the whole call.
TEST(DataSet, FieldValuesGivesOneValueOrAnArray) {
  auto dataset = Filled(2);
  EXPECT_EQ(dataset->FieldValues("ID"), TVariant(1));
  EXPECT_EQ(dataset->FieldValues("ID; NAME"), TVariant(std::vector<TVariant>{1, "n1"}));
  EXPECT_THROW(dataset->FieldValues("ID;X"), platform::EDatabaseError);
}

// The link is attached before Open, so it hears everything. Open gives active. Append gives
// editing and changed. Setting ID gives the field event. Post gives browsing and changed, and
// Close gives inactive.
TEST(DataLink, HearsActivityEditingAndFieldChanges) {
  MemoryDataSet dataset(kIdAndName);
  TDataSource source;
  source.SetDataSet(&dataset);
  RecordingLink link;
  link.SetDataSource(&source);
  dataset.Open();
  dataset.Append();
  dataset.FieldByName("ID").SetAsInteger(1);
  dataset.Post();
  dataset.Close();
  const std::vector<std::string> expected = {"active",   "editing", "changed", "field ID",
                                             "browsing", "changed", "inactive"};
  EXPECT_EQ(link.heard, expected);
}

// Setting the link's buffer count sizes the dataset's record window to 3. Moving the link's active
// row moves the dataset to that buffered record, which is how rows() reads each ID.
TEST(DataLink, SeesAWindowOfRecordsAroundTheCurrentOne) {
  auto dataset = Filled(6);
  TDataSource source;
  source.SetDataSet(dataset.get());
  RecordingLink grid;
  grid.SetDataSource(&source);
  grid.SetBufferCount(3);
  EXPECT_EQ(dataset->BufferCount(), 3);
  dataset->First();
  EXPECT_EQ(grid.RecordCount(), 3);
  auto rows = [&] {
    // Reads every row of the window, then puts the active row back.
    std::vector<int> ids;
    // The active row is saved and restored afterwards; otherwise the dataset would be left on the
    // window's last row.
    const int active = grid.ActiveRecord();
    for (int row = 0; row < grid.RecordCount(); ++row) {
      grid.SetActiveRecord(row);
      ids.push_back(Id(*dataset));
    }
    grid.SetActiveRecord(active);
    return ids;
  };
  EXPECT_EQ(rows(), (std::vector<int>{1, 2, 3}));
  dataset->Next();
  dataset->Next();
  // After two Next calls the cursor is on record 3, the window's last row, index 2.
  EXPECT_EQ(grid.ActiveRecord(), 2);
  grid.heard.clear();
  dataset->Next();  // past the window: the ring scrolls by one
  EXPECT_EQ(grid.heard, (std::vector<std::string>{"scrolled 1"}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  EXPECT_EQ(rows(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Id(*dataset), 4);
  dataset->Last();
  EXPECT_EQ(rows(), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(grid.ActiveRecord(), 2);
  // Reading the window fetched nothing and did not move the dataset.
  const int fetches = dataset->FetchCount();
  rows();
  EXPECT_EQ(dataset->FetchCount(), fetches);
  EXPECT_EQ(Id(*dataset), 6);
}

// DisableControls nests: after two calls the first EnableControls still keeps the link silent. The
// second sends one "changed" instead of the scroll events that were missed.
TEST(DataLink, DisabledControlsHearOneChangeWhenEnabledAgain) {
  auto dataset = Filled(4);
  TDataSource source;
  source.SetDataSet(dataset.get());
  RecordingLink link;
  link.SetDataSource(&source);
  link.heard.clear();
  dataset->DisableControls();
  dataset->DisableControls();
  for (dataset->First(); !dataset->Eof(); dataset->Next()) {
  }
  dataset->EnableControls();
  EXPECT_TRUE(link.heard.empty());
  dataset->EnableControls();
  EXPECT_EQ(link.heard, (std::vector<std::string>{"changed"}));
}

// The link is declared outside the block so it outlives both. Destroying the dataset deactivates
// the link and clears the source's dataset. Destroying the source then clears the link's data
// source.
TEST(DataLink, SurvivesItsSourceAndDataset) {
  RecordingLink link;
  {
    auto dataset = Filled(1);
    TDataSource source;
    source.SetDataSet(dataset.get());
    link.SetDataSource(&source);
    EXPECT_TRUE(link.Active());
    dataset.reset();
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(source.DataSet(), nullptr);
  }
  EXPECT_EQ(link.DataSource(), nullptr);
}

}  // namespace
}  // namespace xdbf::db
