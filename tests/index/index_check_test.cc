// The independent check finds each kind of damage it promises to find.

#include "dbf/byte_order.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using dbf::GetLE16;
using dbf::GetLE32;
using dbf::PutLE32;
using xdbf::testing::TempDir;

// Gives each test a table of 200 records and an index file with two tags, so that on-disk damage
// can be paired with the message the check should give.
class CheckTest : public ::testing::Test {
 protected:
  // 200 records, tag CODE (8 characters: 84 per node) in two levels, tag NUM.
  void SetUp() override {
    table_path_ = dir_.File("CHECK.dbf");
    index_path_ = dir_.File("CHECK.mdx");
    CreateTable(table_path_, {{"CODE", 'C', 8}, {"NUM", 'N', 8}}, dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
    for (int i = 0; i < 200; ++i)
      Record(*table_).Text("CODE", "C" + std::to_string(1000 + i)).Number("NUM", i % 17).Append();
    // file_ is the index file holding both tags; Damage edits its bytes while it stays open.
    file_ = OpenIndexFile(*table_, "CODE", "CODE", true, {});
    OpenIndexFile(*table_, "NUM", "NUM", true, {});
    // Flushing first means the bytes that Damage reads contain both finished tags.
    file_->Flush();
  }

  // Changes the file's bytes behind the open index's back, then checks.
  std::string Damage(const std::function<void(std::string&)>& change) {
    std::string data = ReadFileBytes(index_path_);
    change(data);
    WriteFileBytes(index_path_, data);
    return Describe(CheckIndexFile(*table_, index_path_));
  }
  uint8_t* At(std::string& data, size_t offset) {
    return reinterpret_cast<uint8_t*>(data.data()) + offset;
  }
  // Follows byte 544 to the first tag's header page and reads the root page number stored at its
  // start.
  uint32_t Root(std::string& data) { return GetLE32(At(data, 512 * GetLE32(At(data, 544)))); }
  // Pages are 512 bytes and entries begin at byte 8, each one 12 bytes (a 4-byte number and the
  // 8-character key); for example, Entry(3, 2) = 1536 + 8 + 24 = 1568.
  static size_t Entry(uint32_t page, int k) { return 512 * page + 8 + 12 * k; }

  TempDir dir_;
  std::string table_path_, index_path_;
  std::unique_ptr<TDbfFile> table_;
  TIndexFile* file_ = nullptr;
};

TEST_F(CheckTest, AHealthyFileHasNoProblems) {
  TIndexCheck check = CheckIndexFile(*table_, index_path_);
  EXPECT_TRUE(check.ok()) << Describe(check);
  ASSERT_EQ(check.tags.size(), 2u);
  EXPECT_EQ(check.tags[0].name, "CODE");
  EXPECT_EQ(check.tags[0].expression, "CODE");
  EXPECT_EQ(check.tags[0].keys, 200);
  EXPECT_EQ(check.tags[0].depth, 2);
  EXPECT_EQ(check.tags[1].keys, 200);
}

TEST_F(CheckTest, KeysOutOfOrderInsideALeaf) {
  std::string text = Damage([&](std::string& data) {
    const uint32_t leaf = GetLE32(At(data, Entry(Root(data), 0)));
    // Swaps entries 3 and 4 of the first leaf, so those two keys appear in the wrong order.
    std::swap_ranges(data.begin() + static_cast<long>(Entry(leaf, 3)),
                     data.begin() + static_cast<long>(Entry(leaf, 4)),
                     data.begin() + static_cast<long>(Entry(leaf, 4)));
  });
  EXPECT_NE(text.find("out of order"), std::string::npos) << text;
}

TEST_F(CheckTest, BranchKeyThatIsNotTheLastKeyBelowIt) {
  std::string text =
      Damage([&](std::string& data) { At(data, Entry(Root(data), 0))[4 + 3] = '0'; });
  EXPECT_NE(text.find("differs from the last key below it"), std::string::npos) << text;
}

TEST_F(CheckTest, RecordChangedWithoutItsIndex) {
  Record changed(*table_);
  table_->ReadRecord(7, changed.Image());
  changed.Text("CODE", "ZZZ");
  // Calling the base class write skips index maintenance, so CODE still holds record 7's old key,
  // C1006, while NUM is unaffected because the number did not change.
  table_->TPagedFile::WriteRecord(7, changed.Image());  // no index maintenance
  std::string text = Describe(CheckIndexFile(*table_, index_path_));
  EXPECT_NE(
      text.find("CODE: record 7 is stored with key 'C1006   ' but its record gives 'ZZZ     '"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("NUM:"), std::string::npos) << text;
}

TEST_F(CheckTest, MissingAndDuplicatedRecords) {
  Record extra(*table_);
  extra.Text("CODE", "NEW");
  // The table gains record 201 without any index entry for it.
  table_->TPagedFile::WriteRecord(201, extra.Image());  // appended behind the index's back
  Record again(*table_);
  table_->ReadRecord(5, again.Image());
  file_->UseTag("NUM");
  // With umCurrent, only the current tag, NUM, receives the second entry for record 5.
  file_->SetUpdateScope(TIndexUpdateMode::umCurrent);
  file_->InsertRecord(5, again.Image());
  std::string text = Describe(CheckIndexFile(*table_, index_path_));
  EXPECT_NE(text.find("CODE: record 201 is missing"), std::string::npos) << text;
  EXPECT_NE(text.find("NUM: record 5 appears 2 times"), std::string::npos) << text;
}

TEST_F(CheckTest, EntriesNamingRecordsTheTableDoesNotHave) {
  std::string text = Damage([&](std::string& data) {
    const uint32_t leaf = GetLE32(At(data, Entry(Root(data), 0)));
    // 5000 is beyond the table's 200 records.
    PutLE32(At(data, Entry(leaf, 0)), 5000);
  });
  EXPECT_NE(text.find("names record 5000 beyond the table's 200 records"), std::string::npos)
      << text;
}

TEST_F(CheckTest, CountersBeyondTheFile) {
  std::string text = Damage([&](std::string& data) {
    // Puts the file's page count at byte 32, and the tag header's counter at its byte 4, beyond
    // what the file holds.
    PutLE32(At(data, 32), 100000);
    PutLE32(At(data, 512 * GetLE32(At(data, 544)) + 4), 200000);
  });
  EXPECT_NE(text.find("file: the page count 100000"), std::string::npos) << text;
  EXPECT_NE(text.find("page counter 200000"), std::string::npos) << text;
}

TEST_F(CheckTest, PageReachedTwice) {
  std::string text = Damage([&](std::string& data) {
    const uint32_t root = Root(data);
    // Both entries of the root point to the first leaf.
    PutLE32(At(data, Entry(root, 1)), GetLE32(At(data, Entry(root, 0))));
  });
  EXPECT_NE(text.find("reached more than once"), std::string::npos) << text;
}

// What edits used to leave behind: a root (or any branch) with no keys over one child, where
// other programs' walks stop.
TEST_F(CheckTest, BranchWithoutKeys) {
  uint32_t root = 0;
  std::string text = Damage([&](std::string& data) {
    root = Root(data);
    // A zero count leaves the root with one child and no keys.
    PutLE32(At(data, 512 * root), 0);
  });
  EXPECT_NE(text.find("CODE: page " + std::to_string(root) +
                      ": a branch with no keys, other programs stop their walks there"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace xdbf::index::testing
