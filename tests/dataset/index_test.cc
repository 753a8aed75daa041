/*
 * Tests the tag side of TxDbf: the production .mdx made by AddTag, choosing a tag by name or by
 * field names, and how edits, appends and deletes keep tags in order. It also covers IndexDefs,
 * Locate and Lookup through tags, key ranges, re-making tags in shared and exclusive use,
 * master-detail linking and key violations on a primary tag. IndexTest builds four records with
 * tags FAMILY and DATA. Walk() lists physical record numbers from First to Eof, and GoTo() moves
 * to a physical record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "db/data_source.h"
#include "dbf/dbf_errors.h"
#include "index/index_engine.h"
#include "platform/path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using db::TVariant;
using dbf::TIndexOption;
using xdbf::testing::TempDir;

// Physical order: Sidorov 1, Ivanov 2, Petrov 3, Abramov 4.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateTable(dir_.File("t.dbf"),
                         {{"FAMILY", 'C', 20}, {"DATA", 'D', 8}, {"N", 'N', 5}});
    dataset_ = testing::OpenDataset(dir_, "t.dbf");
    const char* families[] = {"Sidorov", "Ivanov", "Petrov", "Abramov"};
    const char* dates[] = {"02.01.2024", "01.01.2024", "04.01.2024", "03.01.2024"};
    // DTOS turns each date into year, month and day digits, so the DATA tag sorts records by date
    // as 2, 1, 4, 3.
    for (int i = 0; i < 4; ++i) dataset_->AppendRecord({families[i], dates[i], i + 1});
    // The first AddTag creates the production file t.mdx, and the second tag goes into the same
    // file.
    dataset_->AddTag("FAMILY", "FAMILY");
    dataset_->AddTag("DATA", "DTOS(DATA)");
    dataset_->First();
  }

  std::vector<int> Walk() {
    std::vector<int> records;
    for (dataset_->First(); !dataset_->Eof(); dataset_->Next())
      records.push_back(dataset_->PhysicalRecNo());
    return records;
  }
  void GoTo(int record) { dataset_->GotoRecord(record); }

  TempDir dir_;
  std::unique_ptr<TxDbf> dataset_;
};

TEST_F(IndexTest, TheProductionFileIsMadeWithTheFirstTag) {
  EXPECT_TRUE(platform::FileExists(dir_.File("t.mdx")));
  EXPECT_EQ(testing::ReadFileBytes(dir_.File("t.dbf"))[28], 1);
}

TEST_F(IndexTest, IndexNameGivesKeyOrderAndKeepsTheCurrentRecord) {
  GoTo(3);
  dataset_->SetIndexName("FAMILY");
  // Choosing a tag keeps the current record; only the order of later steps changes, so Next from
  // Petrov reaches Sidorov.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 3);
  dataset_->Next();
  EXPECT_EQ(dataset_->PhysicalRecNo(), 1);  // Petrov, then Sidorov
  EXPECT_EQ(Walk(), (std::vector<int>{4, 2, 3, 1}));
  dataset_->SetIndexName("DATA");
  EXPECT_EQ(Walk(), (std::vector<int>{2, 1, 4, 3}));
  GoTo(4);
  // An empty name returns to physical order, again without leaving record 4.
  dataset_->SetIndexName("");
  EXPECT_EQ(dataset_->PhysicalRecNo(), 4);
  EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(IndexTest, ChangesKeepTheTagsInStep) {
  dataset_->SetIndexName("FAMILY");
  GoTo(1);
  dataset_->Edit();
  dataset_->FieldByName("FAMILY").SetAsString("Aaronov");
  dataset_->Post();
  // Renamed Aaronov, record 1 moves to the front of the FAMILY tag and is still current after
  // Post.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 1);
  dataset_->AppendRecord({"Kuznetsov", "05.01.2024", 5});
  GoTo(2);
  dataset_->Delete();
  // Key order after the changes is Aaronov 1, Abramov 4, Kuznetsov 5, Petrov 3; the deleted
  // Ivanov, record 2, is not shown.
  EXPECT_EQ(Walk(), (std::vector<int>{1, 4, 5, 3}));
}

TEST_F(IndexTest, TheNameSurvivesReopeningAndFallsBackSilently) {
  dataset_->Close();
  dataset_->SetIndexName("family");
  // While closed, the name is kept as written. The lowercase name still selects tag FAMILY at
  // open.
  EXPECT_EQ(dataset_->IndexName(), "family");
  dataset_->Open();
  EXPECT_EQ(dataset_->IndexName(), "family");
  EXPECT_EQ(Walk(), (std::vector<int>{4, 2, 3, 1}));
  dataset_->Close();
  dataset_->Open();
  EXPECT_EQ(Walk(), (std::vector<int>{4, 2, 3, 1}));
  dataset_->SetIndexName("NOSUCH");
  // An unknown name is dropped without an error, and the walk returns to physical order.
  EXPECT_EQ(dataset_->IndexName(), "");
  EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4}));

  dataset_->SetIndexName("FAMILY");
  dataset_->Close();
  ASSERT_TRUE(platform::DeleteFile(dir_.File("t.mdx")));
  dataset_->Open();
  // With t.mdx deleted, the remembered FAMILY cannot be found at open and is cleared the same way.
  EXPECT_EQ(dataset_->IndexName(), "");
  EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(IndexTest, IndexDefsListTheProductionTagsWhileOpen) {
  dataset_->Close();
  // Definitions are read from the production file at open and dropped again at close.
  EXPECT_EQ(dataset_->IndexDefs().Count(), 0);
  dataset_->Open();
  ASSERT_EQ(dataset_->IndexDefs().Count(), 2);
  std::vector<std::string> expressions;
  for (int i = 0; i < 2; ++i) {
    const TDbfIndexDef& def = dataset_->IndexDefs().Items(i);
    expressions.push_back(def.SortField());
    // Even a plain field name such as FAMILY is flagged ixExpression, and every definition is
    // marked as coming from the file.
    EXPECT_TRUE(def.Options().Contains(TIndexOption::ixExpression));
    EXPECT_TRUE(def.FromFile());
  }
  // The expressions come back in the order the tags were created.
  EXPECT_EQ(expressions, (std::vector<std::string>{"FAMILY", "DTOS(DATA)"}));
  dataset_->Close();
  EXPECT_EQ(dataset_->IndexDefs().Count(), 0);
}

TEST_F(IndexTest, IndexFieldNamesGoThroughTheDefinitions) {
  // The blanks and lowercase do not prevent a match with the FAMILY definition, which selects that
  // tag.
  dataset_->SetIndexFieldNames(" family ");
  EXPECT_EQ(dataset_->IndexName(), "FAMILY");
  EXPECT_EQ(dataset_->IndexFieldNames(), "FAMILY");
  EXPECT_EQ(Walk(), (std::vector<int>{4, 2, 3, 1}));
  dataset_->SetIndexName("family");
  // Choosing a tag by name clears the field-name form.
  EXPECT_EQ(dataset_->IndexFieldNames(), "");
  dataset_->SetIndexFieldNames("NOSUCH");
  EXPECT_EQ(dataset_->IndexName(), "");
}

TEST_F(IndexTest, LocateOnTheSelectedTagUsesTheIndexAndIgnoresTheFilter) {
  dataset_->SetIndexName("FAMILY");
  dataset_->SetFilter("N <> 2");
  dataset_->SetFiltered(true);
  EXPECT_EQ(Walk(), (std::vector<int>{4, 3, 1}));
  // Ivanov (record 2) is hidden: the index finds it, the scan does not.
  EXPECT_TRUE(dataset_->Locate("FAMILY", "Ivanov", {}));
  EXPECT_FALSE(dataset_->Locate("N", 2, {}));
  // An exact search with a text shorter than the key.
  EXPECT_TRUE(dataset_->Locate("FAMILY", "Petrov", {}));
  EXPECT_EQ(dataset_->PhysicalRecNo(), 3);
  // Petro is only a prefix of the stored key, so it is found only with loPartialKey.
  EXPECT_FALSE(dataset_->Locate("FAMILY", "Petro", {}));
  EXPECT_TRUE(dataset_->Locate("FAMILY", "Petro", {db::TLocateOption::loPartialKey}));
  EXPECT_EQ(dataset_->PhysicalRecNo(), 3);
}

TEST_F(IndexTest, LocateThroughADefinitionKeepsThePhysicalOrder) {
  dataset_->Close();
  dataset_->Open();
  GoTo(1);
  // No tag is selected, yet the search finds Petrov by a case-insensitive field name.
  EXPECT_TRUE(dataset_->Locate("family", "Petrov", {}));
  EXPECT_EQ(dataset_->PhysicalRecNo(), 3);
  // Next gives 4, the physical successor, not 1, which follows Petrov in FAMILY order; the order
  // stays physical.
  dataset_->Next();
  EXPECT_EQ(dataset_->PhysicalRecNo(), 4);
  EXPECT_EQ(dataset_->IndexName(), "");
  EXPECT_EQ(dataset_->Lookup("family", "Abramov", "N"), TVariant(4));
  // Lookup answers from record 4 without moving off it.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 4);
}

// Date order: Ivanov 2, Sidorov 1, Abramov 4, Petrov 3. The searches go through the FAMILY tag
// of the same file.
TEST_F(IndexTest, SearchesThroughAnotherTagLeaveTheWalkOfTheSelectedOne) {
  dataset_->SetIndexName("DATA");
  GoTo(1);
  EXPECT_EQ(dataset_->Lookup("FAMILY", "Petrov", "N"), TVariant(3));
  EXPECT_FALSE(dataset_->Locate("FAMILY", "Nobody", {}));
  // A failed Locate leaves the cursor on record 1.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 1);
  dataset_->Next();
  // Next follows the selected DATA order, in which 4 comes after 1.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 4);
  EXPECT_TRUE(dataset_->Locate("FAMILY", "Ivanov", {}));
  EXPECT_EQ(dataset_->PhysicalRecNo(), 2);
  dataset_->Next();
  // After Ivanov is found through FAMILY, the walk goes on in DATA order, where 1 follows 2.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 1);
  EXPECT_EQ(dataset_->IndexName(), "DATA");
  EXPECT_EQ(Walk(), (std::vector<int>{2, 1, 4, 3}));
}

TEST_F(IndexTest, KeyRangesLimitTheSelectedTag) {
  dataset_->SetIndexName("FAMILY");
  dataset_->ApplyKeyRange(TVariant("Ivanov"), TVariant("Petrov"));
  // Applying the range moves to its first record, Ivanov.
  EXPECT_EQ(dataset_->PhysicalRecNo(), 2);
  // Both bounds are inclusive: Ivanov and Petrov are shown, Abramov and Sidorov are not.
  EXPECT_EQ(Walk(), (std::vector<int>{2, 3}));
  dataset_->CancelKeyRange();
  EXPECT_EQ(Walk(), (std::vector<int>{4, 2, 3, 1}));
}

// Twelve tag names with their expressions. The SUBSTR ones key only the first 20 characters of
// wider columns.
const std::vector<std::pair<const char*, const char*>> kRegisterTags = {
    {"DATA", "DTOS(DATA)"},
    {"FAMILY", "FAMILY"},
    {"FOTO4", "FOTO4"},
    {"PROPNUM", "PROPNUM"},
    {"TIME", "DTOS(TIME)"},
    {"OUTTIME", "DTOS(OUTTIME)"},
    {"NAME", "NAME"},
    {"NAME1", "NAME1"},
    {"ADRESS", "SUBSTR ( ADRESS ,1 ,20)"},
    {"KUDA", "SUBSTR ( KUDA ,1 ,20)"},
    {"SERPAS", "SUBSTR ( SERPAS ,1 ,20)"},
    {"PASSNUM", "SUBSTR ( PASSNUM ,1 ,20)"}};

// Returns the tag names held in the table's production index file, in the order they are stored
// there.
std::vector<std::string> TagNames(TxDbf& dataset) {
  return index::ProductionIndexFile(*dataset.DbfFile())->TagNames();
}

TEST(RegisterTags, TwelveAddTagCallsOnAnExclusiveTableRecreateThemInOrder) {
  TempDir dir;
  testing::CreateTable(dir.File("reestr.shd"), {{"DATA", 'D', 8},
                                                {"FAMILY", 'C', 20},
                                                {"FOTO4", 'C', 20},
                                                {"PROPNUM", 'C', 50},
                                                {"TIME", 'D', 8},
                                                {"OUTTIME", 'D', 8},
                                                {"NAME", 'C', 100},
                                                {"NAME1", 'C', 50},
                                                {"ADRESS", 'C', 100},
                                                {"KUDA", 'C', 254},
                                                {"SERPAS", 'C', 100},
                                                {"PASSNUM", 'C', 100}});
  auto shared = testing::OpenDataset(dir, "reestr.shd");
  // Only the first two fields are given. The second record has the earlier DATA, so a DATA walk
  // starts on FAMILY "1".
  shared->AppendRecord({"01.02.2024", "2"});
  shared->AppendRecord({"01.01.2024", "1"});
  // Tags that do not exist yet are made in shared use too.
  for (auto [name, expression] : kRegisterTags)
    shared->AddTag(name, expression, {TIndexOption::ixCaseInsensitive});
  std::vector<std::string> in_order;
  for (auto [name, expression] : kRegisterTags) in_order.push_back(name);
  EXPECT_EQ(TagNames(*shared), in_order);
  // Re-making one needs exclusive use: refused, and nothing changes.
  const auto size = std::filesystem::file_size(dir.File("reestr.mdx"));
  try {
    shared->AddTag("DATA", "DTOS(DATA)");
    FAIL() << "no error";
  } catch (const dbf::EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
  EXPECT_EQ(TagNames(*shared), in_order);
  EXPECT_EQ(std::filesystem::file_size(dir.File("reestr.mdx")), size);
  shared->Close();

  // This handle is opened only after exclusive use is set, because re-making an existing tag
  // requires it.
  auto exclusive = testing::Dataset(dir, "reestr.shd");
  exclusive->SetExclusive(true);
  exclusive->Open();
  // Re-made in the opposite order: each goes to the end of the tag list. The blocks of the
  // one it replaces serve the next: the file grows by one tag's blocks at most.
  const auto before = std::filesystem::file_size(dir.File("reestr.mdx"));
  for (auto it = kRegisterTags.rbegin(); it != kRegisterTags.rend(); ++it) {
    exclusive->AddTag(it->first, it->second, {TIndexOption::ixCaseInsensitive});
    // After each call, the file may exceed its size before the loop by at most 2 * 1024 bytes.
    EXPECT_LE(std::filesystem::file_size(dir.File("reestr.mdx")), before + 2 * 1024) << it->first;
  }
  std::vector<std::string> reversed(in_order.rbegin(), in_order.rend());
  EXPECT_EQ(TagNames(*exclusive), reversed);
  exclusive->SetIndexName("DATA");
  exclusive->First();
  // In DATA order the 01.01.2024 record comes first, and its FAMILY is "1".
  EXPECT_EQ(exclusive->FieldByName("FAMILY").AsString(), "1");
  // All twelve re-made tags are listed as definitions.
  EXPECT_EQ(exclusive->IndexDefs().Count(), 12);
}

TEST(MasterDetail, TheDetailFollowsTheMastersKey) {
  TempDir dir;
  testing::CreateTable(dir.File("orders.dbf"), {{"PROPNUM", 'C', 10}});
  // The detail's PROPNUM is 12 wide against the master's 10, yet the keys still match.
  testing::CreateTable(dir.File("items.dbf"), {{"PROPNUM", 'C', 12}, {"ITEM", 'N', 4}});
  auto master = testing::OpenDataset(dir, "orders.dbf");
  for (const char* key : {"A-1", "B-2", "C-3"}) master->AppendRecord({key});
  auto detail = testing::OpenDataset(dir, "items.dbf");
  const std::pair<const char*, int> items[] = {{"B-2", 1}, {"A-1", 2}, {"B-2", 3}, {"X", 4}};
  for (auto [key, item] : items) detail->AppendRecord({key, item});
  detail->AddTag("PROPNUM", "PROPNUM");
  detail->SetIndexName("PROPNUM");

  db::TDataSource source;
  source.SetDataSet(master.get());
  // The detail follows the master's current PROPNUM through the data source, walking its own
  // PROPNUM tag.
  detail->SetMasterSource(&source);
  detail->SetMasterFields("PROPNUM");
  auto items_shown = [&] {
    std::vector<int> shown;
    for (detail->First(); !detail->Eof(); detail->Next())
      shown.push_back(detail->FieldByName("ITEM").AsInteger());
    return shown;
  };
  master->First();
  EXPECT_EQ(items_shown(), (std::vector<int>{2}));
  master->Next();
  // The two B-2 items come in record order, 1 then 3.
  EXPECT_EQ(items_shown(), (std::vector<int>{1, 3}));
  master->Next();
  // C-3 has no items, so the detail walk is empty.
  EXPECT_TRUE(items_shown().empty());
  // Without its master the detail shows everything.
  master->Close();
  // Everything is shown in PROPNUM key order: A-1, B-2, B-2, X.
  EXPECT_EQ(items_shown(), (std::vector<int>{2, 1, 3, 4}));
  master->Open();
  // Reopening puts the master on its first record, A-1, and the link applies again.
  EXPECT_EQ(items_shown(), (std::vector<int>{2}));
  detail->SetMasterSource(nullptr);
  EXPECT_EQ(items_shown(), (std::vector<int>{2, 1, 3, 4}));
}

// Returns whether text begins with prefix. A text shorter than the prefix compares unequal, so it
// returns false.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(KeyViolation, PostKeepsTheEditAndTheLockAndAppendWritesNothing) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"N", 'N', 5}, {"NAME", 'C', 10}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  dataset->AppendRecord({1, "one"});
  dataset->AppendRecord({2, "two"});
  // On this ixPrimary tag a second key 1 is refused as a key violation.
  dataset->AddTag("N", "N", {TIndexOption::ixPrimary});
  dataset->SetIndexName("N");
  dataset->GotoRecord(2);
  dataset->Edit();
  dataset->FieldByName("N").SetAsInteger(1);
  try {
    dataset->Post();
    FAIL() << "no error";
  } catch (const dbf::EDbfError& e) {
    // The message starts with the violation text, then CR LF and the tag name N.
    EXPECT_TRUE(StartsWith(e.what(), "Key violation. (Key already present in file).\r\nIndex: N"))
        << e.what();
  }
  // Post failed, but the record is still being edited.
  EXPECT_EQ(dataset->State(), db::TDataSetState::dsEdit);
  // Record 2 on disk is unchanged. After the deletion flag at byte 0 come the five bytes of N,
  // right-aligned as four blanks and 2.
  EXPECT_EQ(testing::RecordBytes(dir.File("t.dbf"), 2).substr(1, 5), "    2");

  // The check runs in a child process with its own handle. Exit 0 means Edit met the lock still
  // held after the failed Post, 1 means a different error, and 2 means no error.
  const pid_t child = xdbf::testing::StartChild([&] {
    auto other = testing::OpenDataset(dir, "t.dbf");
    other->GotoRecord(2);
    try {
      other->Edit();
    } catch (const dbf::EDbfError& e) {
      return std::string(e.what()) == "Record locked." ? 0 : 1;
    }
    return 2;
  });
  EXPECT_EQ(xdbf::testing::WaitChild(child), 0);

  // The tag is as before: each key still finds its own record.
  dataset->Cancel();
  EXPECT_TRUE(dataset->Locate("N", 2, {}));
  EXPECT_EQ(dataset->PhysicalRecNo(), 2);
  EXPECT_TRUE(dataset->Locate("N", 1, {}));
  EXPECT_EQ(dataset->PhysicalRecNo(), 1);

  dataset->Append();
  dataset->FieldByName("N").SetAsInteger(2);
  EXPECT_THROW(dataset->Post(), dbf::EDbfError);
  // A duplicate key on Append fails the same way and leaves the dataset in insert state.
  EXPECT_EQ(dataset->State(), db::TDataSetState::dsInsert);
  dataset->Cancel();
  // After Cancel the count is still two, so the refused append added no record.
  EXPECT_EQ(dataset->RecordCount(), 2);
  EXPECT_EQ(std::filesystem::file_size(dir.File("t.dbf")),
            testing::ReadFileBytes(dir.File("t.dbf")).size());
  dataset->SetIndexName("");
  std::vector<int> numbers;
  for (dataset->First(); !dataset->Eof(); dataset->Next())
    numbers.push_back(dataset->FieldByName("N").AsInteger());
  // In physical order both records keep their old N.
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace xdbf::dataset
