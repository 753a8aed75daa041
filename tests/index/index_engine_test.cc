// Attaching index files to tables, creating and re-creating tags, and the table's life.

#include "dbf/byte_order.h"
#include "index_fixture.h"
#include "platform/path.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

// Each test starts from a level-4 table with lang_id 201 and four records: 1 petrov, 2 ivanov, 3
// sidorov, and 4 abramov marked deleted. A NAME walk in key order is therefore 4, 2, 1, 3. The
// production file lies beside the table under the same stem with the .mdx extension.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_path_ = dir_.File("REESTR.shd");
    index_path_ = dir_.File("REESTR.mdx");
    CreateTable(table_path_, {{"NAME", 'C', 20}, {"CODE", 'C', 8}, {"NUM", 'N', 10}},
                dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
    // NAME and CODE get the same text, so ascending tags on either field give the same order.
    for (const char* name : {"petrov", "ivanov", "sidorov"})
      Record(*table_).Text("NAME", name).Text("CODE", name).Append();
    // The deleted record still joins ordinary tags; the distinct-tag tests below show it kept out
    // of distinct ones.
    Record(*table_).Text("NAME", "abramov").Deleted().Append();
  }
  // The key-expression factory is process-wide, so a test that installs a failing one must not
  // leave it behind for the next test.
  void TearDown() override { SetKeyExpressionFactory(nullptr); }

  // Resetting first releases the old handle, so the reopened table is the only one holding the
  // file.
  void Reopen(Mode mode) {
    table_.reset();
    table_ = OpenTable(table_path_, mode);
  }

  TempDir dir_;
  std::string table_path_, index_path_;
  std::unique_ptr<TDbfFile> table_;
};

TEST_F(EngineTest, FirstTagCreatesTheProductionFileAndMarksTheTable) {
  ASSERT_FALSE(platform::FileExists(index_path_));
  // The first tag created with create set makes the production file. The keys sort as abramov 4,
  // ivanov 2, petrov 1, sidorov 3.
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "name", true, {});
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(platform::FileExists(index_path_));
  EXPECT_EQ(table_->ProductionIndex(), file);
  EXPECT_EQ(Walk(*file, "NAME"), (std::vector<int64_t>{4, 2, 1, 3}));
  EXPECT_EQ(file->Expression(), "NAME");
  table_.reset();
  // Byte 28 of the table header announces a production index. It is read from disk after the
  // handle is gone, so the value seen is the one written on close.
  EXPECT_EQ(ReadFileBytes(table_path_)[28], 1);

  // Opening the table attaches the file and registers its tags.
  table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
  // Opening the table again attaches the file and registers its tags.
  ASSERT_NE(table_->ProductionIndex(), nullptr);
  EXPECT_EQ(IndexFileByName(*table_, "name"), ProductionIndexFile(*table_));
  ASSERT_EQ(table_->IndexNames().size(), 1u);
  EXPECT_EQ(table_->IndexNames()[0].name, "NAME");
  Record(*table_).Text("NAME", "a").Append();
  // The appended "a" is record 5 and sorts first, which shows the reattached file is maintained on
  // append.
  EXPECT_EQ(Walk(*ProductionIndexFile(*table_), "NAME"), (std::vector<int64_t>{5, 4, 2, 1, 3}));
  // Close detaches the production file and forgets its tags, unlike the single-index case further
  // down.
  table_->Close();
  EXPECT_EQ(table_->ProductionIndex(), nullptr);
  EXPECT_TRUE(table_->IndexNames().empty());
  EXPECT_TRUE(table_->IndexFiles().empty());
}

TEST_F(EngineTest, RecreatingATagMovesItToTheEndWhenExclusive) {
  TIndexFile* file = OpenIndexFile(*table_, "A", "NAME", true, {});
  OpenIndexFile(*table_, "B", "CODE", true, {});
  file->Flush();
  // The size is taken after both tags are flushed, as the baseline for growth.
  const size_t size = ReadFileBytes(index_path_).size();
  // Re-creating A with a new expression and option hands back the same file object. The tag is
  // dropped from its slot and appended after B.
  EXPECT_EQ(OpenIndexFile(*table_, "A", "CODE", true, {TIndexOption::ixDescending}), file);
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"B", "A"}));
  // In descending CODE order, sidorov 3, petrov 1 and ivanov 2 come first, then record 4, whose
  // CODE is blank.
  EXPECT_EQ(Walk(*file, "A"), (std::vector<int64_t>{3, 1, 2, 4}));
  file->Flush();
  // The re-created tag takes new pages instead of the old ones, so the file grows.
  EXPECT_GT(ReadFileBytes(index_path_).size(), size);
  // Asking without create for a tag that exists only selects it.
  EXPECT_EQ(OpenIndexFile(*table_, "B", "", false, {}), file);
  // Selecting B created nothing, so the count stays at two.
  EXPECT_EQ(file->TagNames().size(), 2u);
}

TEST_F(EngineTest, SharedTablesRefuseToRecreateButCreateNewTags) {
  OpenIndexFile(*table_, "A", "NAME", true, {});
  // ReadWriteOpen is shared use, and the production file is reattached on open.
  Reopen(Mode::ReadWriteOpen);
  TIndexFile* file = ProductionIndexFile(*table_);
  ASSERT_NE(file, nullptr);
  try {
    // Re-creating an existing tag in shared use throws and leaves the tag list as it was.
    OpenIndexFile(*table_, "A", "CODE", true, {});
    ADD_FAILURE() << "re-created in shared use";
  } catch (const dbf::EDbfError& error) {
    EXPECT_STREQ(error.what(), "Exclusive access is required for this operation.");
  }
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"A"}));
  // A new tag is allowed in shared use. The table is taken exclusive for the fill, and the next
  // assertion checks that it is shared again afterwards.
  EXPECT_EQ(OpenIndexFile(*table_, "C", "CODE", true, {}), file);
  EXPECT_TRUE(table_->IsSharedAccess()) << "back to shared use after the tag was made";
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(Walk(*file, "C"), (std::vector<int64_t>{4, 2, 1, 3}));
  // A second handle that writes keeps the table from becoming exclusive.
  auto other = OpenTable(table_path_, Mode::ReadWriteOpen);
  // While a second read-write handle is open, exclusive use cannot be had, so even a new tag is
  // refused.
  EXPECT_THROW(OpenIndexFile(*table_, "D", "CODE", true, {}), dbf::EDbfError);
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"A", "C"}));
  // The refused attempt left the file consistent.
  EXPECT_TRUE(CheckIndexFile(*table_, file->FileName()).ok());
}

TEST_F(EngineTest, MissingSingleIndexWithoutExpressionIsNotCreated) {
  const std::string name = dir_.File("other.ndx");
  // A .ndx name with no expression and create off finds no file. The call answers nullptr, makes
  // no file and registers nothing.
  EXPECT_EQ(OpenIndexFile(*table_, name, "", false, {}), nullptr);
  EXPECT_FALSE(platform::FileExists(name));
  EXPECT_TRUE(table_->IndexNames().empty());
  EXPECT_TRUE(table_->IndexFiles().empty());
}

TEST_F(EngineTest, SingleIndexFilesStayRegisteredAcrossClose) {
  const std::string name = dir_.File("codes.ndx");
  // Passing an expression makes the single-index file even though create is false.
  TIndexFile* file = OpenIndexFile(*table_, name, "CODE", false, {});
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsMultipleTag());
  // Keys by CODE sort record 4's blank code first, then ivanov 2, petrov 1, sidorov 3. The walk
  // names the tag by the file path.
  EXPECT_EQ(Walk(*file, name), (std::vector<int64_t>{4, 2, 1, 3}));
  // Byte 28 stays zero because only a production file sets it.
  EXPECT_EQ(table_->Header()[28], 0) << "only a production file is announced";
  table_->Close();
  // Close keeps the single-index file registered but closed, so Open reopens it.
  ASSERT_EQ(table_->IndexFiles().size(), 1u);
  EXPECT_FALSE(file->IsOpen());
  table_->Open();
  ASSERT_TRUE(file->IsOpen());
  Record(*table_).Text("CODE", "aaa").Append();
  // Record 5's code "aaa" sorts after the blank code and before ivanov.
  EXPECT_EQ(Walk(*file, name), (std::vector<int64_t>{4, 5, 2, 1, 3}));
  EXPECT_TRUE(CheckIndexFile(*table_, name).ok()) << Describe(CheckIndexFile(*table_, name));
}

// A key expression that fails on the third record, as a failing write would.
class FailingExpression : public TKeyExpression {
 public:
  // Wraps the real expression and forwards every query to it; only Evaluate is changed.
  explicit FailingExpression(std::unique_ptr<TKeyExpression> inner) : inner_(std::move(inner)) {}
  void Prepare(const std::string& text) override { inner_->Prepare(text); }
  const std::string& Text() const override { return inner_->Text(); }
  TResultKind ResultKind() const override { return inner_->ResultKind(); }
  int KeyResultLength() const override { return inner_->KeyResultLength(); }
  bool FixedLengthText() const override { return inner_->FixedLengthText(); }
  bool ConvertedText() const override { return inner_->ConvertedText(); }
  const uint8_t* Evaluate(const uint8_t* record) override {
    // The counter belongs to one instance, so each tag's expression fails on its own third key,
    // after two keys were taken.
    if (++calls_ == 3) throw dbf::EDbfError("Error while writing occurred. (Disk full?)");
    return inner_->Evaluate(record);
  }

 private:
  std::unique_ptr<TKeyExpression> inner_;
  int calls_ = 0;
};

// Installs a factory that wraps each new key expression in a FailingExpression.
void InstallFailingExpressions() {
  SetKeyExpressionFactory([](TDbfFile& table) -> std::unique_ptr<TKeyExpression> {
    // The factory is cleared while the inner expression is made, so making it cannot come back to
    // this lambda. It is installed again afterwards for the next expression.
    SetKeyExpressionFactory(nullptr);
    auto inner = MakeKeyExpression(table);
    InstallFailingExpressions();
    return std::make_unique<FailingExpression>(std::move(inner));
  });
}

TEST_F(EngineTest, FailingFillDeletesTheTagAndAFileMadeForIt) {
  // In the first case, the failing tag would have made the production file.
  InstallFailingExpressions();
  EXPECT_THROW(OpenIndexFile(*table_, "NAME", "NAME", true, {}), dbf::EDbfError);
  SetKeyExpressionFactory(nullptr);
  // The failed fill removes the file it made, unregisters it and clears header byte 28.
  EXPECT_FALSE(platform::FileExists(index_path_));
  EXPECT_TRUE(table_->IndexFiles().empty());
  EXPECT_TRUE(table_->IndexNames().empty());
  EXPECT_EQ(table_->Header()[28], 0);

  // With the default expressions back, the same tag is made normally.
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "NAME", true, {});
  ASSERT_NE(file, nullptr);
  InstallFailingExpressions();
  // In the second case the file existed before, so only the failed CODE tag is removed and NAME
  // keeps its keys.
  EXPECT_THROW(OpenIndexFile(*table_, "CODE", "CODE", true, {}), dbf::EDbfError);
  SetKeyExpressionFactory(nullptr);
  EXPECT_TRUE(platform::FileExists(index_path_));
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"NAME"}));
  EXPECT_EQ(table_->IndexNames().size(), 1u);
  EXPECT_EQ(Walk(*file, "NAME"), (std::vector<int64_t>{4, 2, 1, 3}));
}

TEST_F(EngineTest, AnUnreadableTagExpressionLeavesTheTableClosed) {
  OpenIndexFile(*table_, "NAME", "NAME", true, {});
  table_.reset();
  std::string data = ReadFileBytes(index_path_);
  // The first descriptor lies at 544 and begins with the page number of its tag header. The key
  // expression text starts 24 bytes into that header.
  const uint32_t header = dbf::GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + 544);
  // Seven bytes overwrite "NAME" and its terminator with an unknown field name.
  data.replace(512 * header + 24, 7, std::string("NOSUCH\0", 7));
  WriteFileBytes(index_path_, data);
  TDbfFile table;
  table.SetFileName(table_path_);
  table.SetMode(Mode::ReadWriteOpen);
  try {
    // Attaching the production file during Open reads the tag's expression, which now names no
    // field.
    table.Open();
    ADD_FAILURE() << "opened";
  } catch (const dbf::EDbfError& error) {
    // The message says which file and which tag to mend.
    EXPECT_EQ(std::string(error.what()),
              index_path_ +
                  ": the key expression of tag NAME cannot be used: Index based on "
                  "unknown field \"NOSUCH\".");
  }
  // The failed open leaves the table inactive rather than half open.
  EXPECT_FALSE(table.Active());
}

TEST_F(EngineTest, ReadOnlyTablesReadTheirTags) {
  OpenIndexFile(*table_, "NAME", "NAME", true, {});
  // A read-only table still attaches its production file and can walk it.
  Reopen(Mode::ReadOnly);
  TIndexFile* file = ProductionIndexFile(*table_);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Walk(*file, "NAME"), (std::vector<int64_t>{4, 2, 1, 3}));
}

// Records that were there before the tag: a distinct tag keeps the first record of each key
// and leaves the others out, of that tag only.
TEST_F(EngineTest, FillingADistinctTagLeavesLaterDuplicatesOut) {
  // Records 5, 6 and 7 get CODE ivanov, petrov and x, and their NAME stays blank.
  for (const char* code : {"ivanov", "petrov", "x"}) Record(*table_).Text("CODE", code).Append();
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "NAME", true, {});
  // ixPrimary makes a distinct tag. Record 4 is deleted and left out, and 5 and 6 repeat the codes
  // of 2 and 1 and are left out, so the walk is 2, 1, 3, 7.
  OpenIndexFile(*table_, "CODE", "CODE", true, {TIndexOption::ixPrimary});
  EXPECT_EQ(Walk(*file, "CODE"), (std::vector<int64_t>{2, 1, 3, 7}));
  // Leaving duplicates out is recorded on the file as a pending key violation rather than thrown.
  EXPECT_TRUE(file->HasPendingKeyViolation());
  // The NAME tag is not distinct, so it holds all seven records.
  EXPECT_EQ(Walk(*file, "NAME").size(), 7u);
  // An empty tag name rebuilds every tag, and the rebuild gives the same result.
  RebuildTags(*table_, *file, "");
  EXPECT_EQ(Walk(*file, "CODE"), (std::vector<int64_t>{2, 1, 3, 7}));
  EXPECT_EQ(Walk(*file, "NAME").size(), 7u);
}

TEST_F(EngineTest, FillingReportsItsProgress) {
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "NAME", true, {});
  OpenIndexFile(*table_, "CODE", "CODE", true, {});
  // 40000 more records make the fill long enough to be reported more than once.
  for (int i = 0; i < 40000; ++i) Record(*table_).Text("NAME", std::to_string(i)).Append();
  std::vector<std::pair<int64_t, int64_t>> calls;
  file->SetFillProgress([&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  // The progress set on the file reports the whole rebuild.
  RebuildTags(*table_, *file, "");
  ASSERT_GE(calls.size(), 3u);
  // With two tags the total is three times the record count; for example, 40004 records give
  // 120012.
  const int64_t total = 3 * table_->RecordCount();
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, total);
    if (i > 0) {
      // done strictly grows from report to report, and the last report equals the total.
      EXPECT_GT(calls[i].first, calls[i - 1].first);
    }
  }
  EXPECT_EQ(calls.back().first, total);
}

// The caller's report follows the fill of the tag it creates, also when that tag makes the
// production file; a report the file had before is the file's own again afterwards.
TEST_F(EngineTest, CreatingATagReportsItsFillToTheCaller) {
  using Calls = std::vector<std::pair<int64_t, int64_t>>;
  Calls lent, own;
  // lend is passed to OpenIndexFile for one creation only.
  auto lend = [&](int64_t done, int64_t total) { lent.emplace_back(done, total); };
  ASSERT_FALSE(platform::FileExists(index_path_));
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "NAME", true, {}, lend);
  ASSERT_NE(file, nullptr);
  const int64_t records = table_->RecordCount();
  // Four records and one tag give a single report of 8 of 8, the total being twice the records.
  EXPECT_EQ(lent, (Calls{{2 * records, 2 * records}}));

  file->SetFillProgress([&](int64_t done, int64_t total) { own.emplace_back(done, total); });
  lent.clear();
  // The lent report stands in for the file's own while CODE is filled, so own stays empty.
  EXPECT_EQ(OpenIndexFile(*table_, "CODE", "CODE", true, {}, lend), file);
  // The total is still twice the records for one new tag, though the file now has two tags.
  EXPECT_EQ(lent, (Calls{{2 * records, 2 * records}}));
  EXPECT_TRUE(own.empty());
  lent.clear();
  // Afterwards the file's own report is back, and a rebuild of both tags totals three times the
  // records.
  RebuildTags(*table_, *file, "");
  EXPECT_TRUE(lent.empty());
  EXPECT_EQ(own, (Calls{{3 * records, 3 * records}}));
}

TEST_F(EngineTest, RebuildingEveryTagShrinksTheFileToWhatTheTagsNeed) {
  TIndexFile* file = OpenIndexFile(*table_, "NAME", "NAME", true, {});
  OpenIndexFile(*table_, "CODE", "CODE", true, {TIndexOption::ixPrimary});
  for (int i = 0; i < 500; ++i)
    Record(*table_).Text("NAME", "n" + std::to_string(i)).Text("CODE", std::to_string(i)).Append();
  // Re-creating NAME five times leaves the old pages behind and grows the file.
  for (int i = 0; i < 5; ++i) OpenIndexFile(*table_, "NAME", "NAME", true, {});
  file->Flush();
  const size_t grown = ReadFileBytes(index_path_).size();
  // Rebuilding every tag lays the file out anew, so it ends smaller than before.
  RebuildTags(*table_, *file, "");
  file->Flush();
  EXPECT_LT(ReadFileBytes(index_path_).size(), grown);
  // 504 is the 4 fixture records plus 500.
  EXPECT_EQ(Walk(*file, "NAME").size(), 504u);
  EXPECT_EQ(Walk(*file, "CODE").size(), 503u) << "the deleted record is not in the distinct tag";
  EXPECT_TRUE(CheckIndexFile(*table_, index_path_).ok())
      << Describe(CheckIndexFile(*table_, index_path_));
}

}  // namespace
}  // namespace xdbf::index::testing
