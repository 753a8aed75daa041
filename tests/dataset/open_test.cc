/*
 * Builds small table files on disk and checks how the TxDbf dataset turns their column layout into
 * fields, and how it handles folders, properties, opening failures and text conversion. Each test
 * makes its own table in a TempDir with the fixture's CreateTable, then opens it with OpenDataset
 * or takes a closed one from Dataset. RecordBytes reads the raw file back, so tests can compare
 * what Post actually wrote. Path and property tests use a bare TxDbf that is never opened. Writes
 * follow the order Append, set values, Post, because fields take values only while the dataset is
 * editing or inserting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "platform/exceptions.h"
#include "platform/path.h"
#include "support/temp_dir.h"
#include "table_fixture.h"

namespace xdbf::dataset {
namespace {

using testing::FieldLayout;
using xdbf::testing::TempDir;

// Duplicate names are numbered in column order starting from 2. A later name that collides with
// one of those numbers gets another digit added, so the expected list ends with NAME22.
TEST(Open, RepeatedFieldNamesGetNumbers) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"),
                       {{"NAME", 'C', 5}, {"NAME", 'C', 6}, {"NAME", 'C', 7}, {"NAME2", 'C', 1}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  std::vector<std::string> names;
  for (int i = 0; i < dataset->FieldDefs().Count(); ++i)
    names.push_back(dataset->FieldDefs().Items(i).Name());
  // The fourth column's own name was taken by the second.
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "NAME2", "NAME3", "NAME22"}));
  // The renamed field keeps its own column's layout: NAME3 is the third column, declared 7 wide.
  EXPECT_EQ(dataset->FieldByName("NAME3").Size(), 7);
  // Filters see the new names too.
  dataset->Append();
  dataset->FieldByName("NAME2").SetAsString("two");
  dataset->Post();
  // The filter names NAME2, so filter expressions resolve against the renamed fields and not
  // against the names stored in the file. Eof staying false after First means the posted record
  // matched.
  dataset->SetFilter("NAME2 = 'two'");
  dataset->SetFiltered(true);
  dataset->First();
  EXPECT_FALSE(dataset->Eof());
}

// Numeric 'N' columns pick their field class from width and decimals. With decimals the column
// becomes TFloatField; here width 4 gives Smallint, 9 gives Integer and 10 gives Largeint.
TEST(Open, NumberColumnsBecomeTheirFieldClasses) {
  TempDir dir;
  testing::CreateTable(
      dir.File("t.dbf"),
      {{"PRICE", 'N', 10, 2}, {"SMALL", 'N', 4}, {"MID", 'N', 9}, {"BIG", 'N', 10}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  auto* price = dynamic_cast<db::TFloatField*>(&dataset->FieldByName("PRICE"));
  ASSERT_NE(price, nullptr);
  EXPECT_EQ(price->Precision(), 2);
  // The display format comes from the column's 2 decimals.
  EXPECT_EQ(price->DisplayFormat(), "0.00");
  EXPECT_NE(dynamic_cast<db::TSmallintField*>(&dataset->FieldByName("SMALL")), nullptr);
  EXPECT_NE(dynamic_cast<db::TIntegerField*>(&dataset->FieldByName("MID")), nullptr);
  EXPECT_NE(dynamic_cast<db::TLargeintField*>(&dataset->FieldByName("BIG")), nullptr);
  dataset->Append();
  price->SetAsFloat(3.5);
  dataset->Post();
  // DisplayText applies the "0.00" format, while AsString gives the plain number, so 3.5 shows as
  // "3.50" and "3.5".
  EXPECT_EQ(price->DisplayText(), "3.50");
  EXPECT_EQ(price->AsString(), "3.5");
  // Offset 1 skips the record's deletion-flag byte. The next 10 bytes are PRICE as the engine
  // stores it: right-aligned with two decimals.
  EXPECT_EQ(testing::RecordBytes(dir.File("t.dbf"), 1).substr(1, 10), "      3.50");
}

TEST(Open, FloatWithoutDecimalsGetsNoDisplayFormat) {
  TempDir dir;
  // The column is an 'O' column in a table made with xBaseVII, and it is declared with no
  // decimals.
  testing::CreateTable(dir.File("t.dbf"), {{"D", 'O', 8}}, dbf::TXBaseVersion::xBaseVII);
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  auto* number = dynamic_cast<db::TFloatField*>(&dataset->FieldByName("D"));
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->DisplayFormat(), "");
  // TableLevel reports 7 because the opened file was made with xBaseVII, not the default level of
  // 4.
  EXPECT_EQ(dataset->TableLevel(), 7);
}

// A fresh dataset has an empty FilePath but resolves FilePathFull to the program folder. A table
// name that contains a folder is split into that folder and the bare name, and later names without
// a folder keep that folder.
TEST(Paths, TableNameWithAFolderSetsThePath) {
  TxDbf dataset;
  EXPECT_EQ(dataset.FilePathFull(), platform::ProgramFolder());
  EXPECT_EQ(dataset.FilePath(), "");
  dataset.SetTableName("/data/reestr.shd");
  EXPECT_EQ(dataset.TableName(), "reestr.shd");
  EXPECT_EQ(dataset.FilePath(), "/data/");
  EXPECT_EQ(dataset.FilePathFull(), "/data/");
  dataset.SetTableName("other.shd");
  EXPECT_EQ(dataset.FilePath(), "/data/");
  EXPECT_EQ(dataset.TableFileName(), "/data/other.shd");
}

// Relative folders get a trailing slash and are resolved against the program folder. "../up" is
// expanded first, and only then does it get the slash.
TEST(Paths, RelativeFoldersHangBelowTheProgramFolder) {
  TxDbf dataset;
  dataset.SetFilePath("sub");
  EXPECT_EQ(dataset.FilePath(), "sub/");
  EXPECT_EQ(dataset.FilePathFull(), platform::ProgramFolder() + "sub/");
  dataset.SetFilePath("../up");
  EXPECT_EQ(dataset.FilePathFull(),
            platform::ExpandFileName(platform::ProgramFolder() + "../up") + "/");
}

// Both the path setter and CreateTableFile throw while the dataset is open. The path stays as the
// fixture set it, dir.Path() plus the appended slash.
TEST(Paths, CannotChangeWhileOpen) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"A", 'C', 1}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  try {
    dataset->SetFilePath("/tmp");
    FAIL() << "no error";
  } catch (const platform::EDatabaseError& e) {
    // The message is compared exactly, so it must stay as written.
    EXPECT_STREQ(e.what(), "Operation cannot be performed on an active dataset");
  }
  EXPECT_THROW(dataset->CreateTableFile(), platform::EDatabaseError);
  EXPECT_EQ(dataset->FilePathFull(), dir.Path() + "/");
}

// SetTableLevel(5) leaves the level at 4 while 25 is taken, so only some levels are accepted and
// others are ignored without an error.
TEST(Properties, VersionAndTableLevel) {
  TxDbf dataset;
  EXPECT_EQ(dataset.Version(), "6.09");
  EXPECT_EQ(dataset.TableLevel(), 4);
  dataset.SetTableLevel(5);
  EXPECT_EQ(dataset.TableLevel(), 4);
  dataset.SetTableLevel(25);
  EXPECT_EQ(dataset.TableLevel(), 25);
}

// A plain Open on a missing file throws and leaves the dataset closed. With omAutoCreate the
// BeforeAutoCreate handler decides: when do_create is set false, Open returns quietly with no file
// made. Without a handler, the table is created from the FieldDefs added here.
TEST(Open, MissingTableIsAnErrorUnlessAutoCreated) {
  TempDir dir;
  auto dataset = testing::Dataset(dir, "new.dbf");
  dataset->FieldDefs().Add("TITLE", dbf::TFieldType::ftString, 12);
  dataset->FieldDefs().Add("QTY", dbf::TFieldType::ftInteger);
  EXPECT_THROW(dataset->Open(), platform::Exception);
  EXPECT_FALSE(dataset->Active());

  bool asked = false;
  dataset->SetOpenMode(TDbfOpenMode::omAutoCreate);
  dataset->BeforeAutoCreate = [&](TxDbf&, bool& do_create) {
    asked = true;
    do_create = false;
  };
  dataset->Open();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(dataset->Active());
  EXPECT_FALSE(platform::FileExists(dir.File("new.dbf")));

  dataset->BeforeAutoCreate = nullptr;
  dataset->Open();
  ASSERT_TRUE(dataset->Active());
  EXPECT_EQ(dataset->FieldByName("TITLE").Size(), 12);
  // The values are given in field order: TITLE, then QTY.
  dataset->AppendRecord({"first", 7});
  dataset->Close();
  // Reopening reads the record back from disk, which shows that the auto-created file holds the
  // appended data.
  dataset->Open();
  EXPECT_EQ(dataset->FieldByName("QTY").AsInteger(), 7);
}

// The file is 40 bytes of 'x' with no valid table header. The engine error escapes Open, and
// afterwards DbfFile is null, so no engine object is kept.
TEST(Open, EngineErrorsLeaveTheDatasetClosed) {
  TempDir dir;
  testing::WriteFileBytes(dir.File("bad.dbf"), std::string(40, 'x'));
  auto dataset = testing::Dataset(dir, "bad.dbf");
  EXPECT_THROW(dataset->Open(), dbf::EDbfError);
  EXPECT_FALSE(dataset->Active());
  EXPECT_EQ(dataset->DbfFile(), nullptr);
}

TEST(Open, ReadOnlyTablesRefuseChanges) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"A", 'C', 3}});
  // This temporary dataset appends one record and is destroyed at the end of the statement, before
  // the read-only dataset opens the same file.
  testing::OpenDataset(dir, "t.dbf")->AppendRecord({"x"});
  auto dataset = testing::Dataset(dir, "t.dbf");
  // ReadOnly is set before Open, and while open CanModify answers false.
  dataset->SetReadOnly(true);
  dataset->Open();
  EXPECT_FALSE(dataset->CanModify());
  EXPECT_THROW(dataset->Edit(), platform::EDatabaseError);
  EXPECT_THROW(dataset->Insert(), platform::EDatabaseError);
  EXPECT_THROW(dataset->Delete(), platform::EDatabaseError);
  // Each refused call leaves the dataset browsing rather than half-way into editing.
  EXPECT_EQ(dataset->State(), db::TDataSetState::dsBrowse);
}

// FieldDefs survive Close, but the field objects built from them do not, so FindField finds
// nothing.
TEST(Open, FieldDefsStayAfterClose) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"A", 'C', 3}, {"B", 'D', 8}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  dataset->Close();
  EXPECT_EQ(dataset->FieldDefs().Count(), 2);
  EXPECT_EQ(dataset->FindField("A"), nullptr);
}

// A table with the 866 language id makes the dataset choose code-page conversion. Program text is
// converted when stored and converted back when read, so the eight letters take one byte each in
// the file.
TEST(Translate, Cp866TextReadsAndStoresAsProgramText) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"FOTO4", 'C', 20}}, dbf::TXBaseVersion::xBaseIV,
                       testing::kLang866);
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  EXPECT_EQ(dataset->TextConversion(), TTextConversion::tcCodePage);
  dataset->AppendRecord({"входящий"});
  // Offset 1 skips the deletion flag, and the 8 bytes cover exactly the stored letters.
  const std::string stored = testing::RecordBytes(dir.File("t.dbf"), 1).substr(1, 8);
  EXPECT_EQ(stored, "\xA2\xE5\xAE\xA4\xEF\xE9\xA8\xA9");
  dataset->Close();
  dataset->Open();
  EXPECT_EQ(dataset->FieldByName("FOTO4").AsString(), "входящий");
}

// A handler that returns -1 lets the dataset measure the result itself, up to the first NUL.
// "<xy>" followed by "\0ignored" therefore gives a length of 4, and dest is cut there.
TEST(Translate, HandlerDecidesAndMinusOneMeansTheTextLeft) {
  TempDir dir;
  testing::CreateTable(dir.File("t.dbf"), {{"A", 'C', 10}});
  auto dataset = testing::OpenDataset(dir, "t.dbf");
  dataset->AppendRecord({"abc"});
  dataset->OnTranslate = [](TxDbf&, std::string_view src, std::string& dest, bool to_oem) {
    dest = to_oem ? std::string(src) : "<" + std::string(src) + ">";
    dest.push_back('\0');
    dest += "ignored";
    return -1;
  };
  // Reading a field calls the handler with to_oem false, so the stored "abc" comes back wrapped in
  // brackets.
  EXPECT_EQ(dataset->FieldByName("A").AsString(), "<abc>");
  std::string dest;
  EXPECT_EQ(dataset->Translate("xy", dest, false), 4);
  EXPECT_EQ(dest, "<xy>");
}

}  // namespace
}  // namespace xdbf::dataset
