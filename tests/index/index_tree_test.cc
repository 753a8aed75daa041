// Insertion, splits, removal and the record-level rules, checked on the bytes of the nodes.

#include "dbf/byte_order.h"
#include "index/index_keys.h"
#include "index_fixture.h"
#include "platform/path.h"

namespace xdbf::index::testing {
namespace {

using dbf::GetLE16;
using dbf::GetLE32;
using xdbf::testing::TempDir;

// One node as stored: its count and entries 0..count (entry count is the rightmost pointer of
// a branch, or the end marker of a leaf that is not full).
struct RawNode {
  // Taken from the node's first four bytes and kept as read, even when it is larger than the
  // entries the node can hold.
  uint32_t count = 0;
  // The four-byte number that opens each entry. The tests read it as a record number in a leaf and
  // as a child page in a branch; for example, a new root's entry 0 names the old root.
  std::vector<uint32_t> numbers;
  // The raw key bytes that follow each number, KeyLength long and left with their padding, so
  // tests compare them with padded text or with DecimalKey.
  std::vector<std::string> keys;
};

// The whole index file held in memory, with the 512-byte page that holds one tag's header; every
// offset is counted from the start of the file.
struct RawTag {
  std::string data;
  uint32_t header_page = 0;

  const uint8_t* Header() const {
    return reinterpret_cast<const uint8_t*>(data.data()) + 512 * header_page;
  }
  uint32_t Root() const { return GetLE32(Header()); }
  int KeyLength() const { return GetLE16(Header() + 12); }
  int EntryLength() const { return GetLE16(Header() + 18); }
  int MaxEntries() const { return GetLE16(Header() + 14); }
  // Entries begin 8 bytes into the page and are EntryLength apart. Entries 0..count are read so a
  // branch's rightmost pointer or a leaf's end marker is included. The cap at MaxEntries means a
  // full leaf (count 63, MaxEntries 63) yields only entries 0..62.
  RawNode Node(uint32_t page) const {
    RawNode node;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(data.data()) + 512 * page;
    node.count = GetLE32(b);
    for (uint32_t k = 0; k <= node.count && static_cast<int>(k) < MaxEntries(); ++k) {
      const uint8_t* entry = b + 8 + k * EntryLength();
      node.numbers.push_back(GetLE32(entry));
      node.keys.emplace_back(reinterpret_cast<const char*>(entry + 4), KeyLength());
    }
    return node;
  }
};

// The header page of tag number `slot` is the little-endian 32-bit value at byte 544 + 32 * slot:
// byte 544 for slot 0, 576 for slot 1.
RawTag ReadTag(const std::string& path, int slot) {
  RawTag tag;
  tag.data = ReadFileBytes(path);
  tag.header_page = GetLE32(reinterpret_cast<const uint8_t*>(tag.data.data()) + 544 + 32 * slot);
  return tag;
}

// Twelve bytes built by the same encoder the index uses, so the result equals a stored NUM key
// only when that tag's key length is also 12.
std::string DecimalKey(int64_t value) {
  std::string key(12, '\0');
  EncodeDecimalInteger(value, reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

class TreeTest : public ::testing::Test {
 protected:
  // Runs again from Restart, so each loop case gets an empty table opened exclusively with no tags
  // yet.
  void SetUp() override {
    table_path_ = dir_.File("TREE.dbf");
    index_path_ = dir_.File("TREE.mdx");
    CreateTable(table_path_, {{"CODE", 'C', 8}, {"NUM", 'N', 10}, {"FAMILY", 'C', 20}},
                dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
  }

  // The table handle is dropped before the deletes so both files are closed when they are removed;
  // the .mdx is deleted too, so every tag opened afterwards starts empty.
  void Restart() {
    table_.reset();
    platform::DeleteFile(table_path_);
    platform::DeleteFile(index_path_);
    SetUp();
  }

  TIndexFile& Tag(const std::string& name, const std::string& expression,
                  TIndexOptions options = {}) {
    TIndexFile* file = OpenIndexFile(*table_, name, expression, true, options);
    EXPECT_NE(file, nullptr);
    return *file;
  }

  int64_t AppendCode(const std::string& code, double num = 0) {
    return Record(*table_).Text("CODE", code).Number("NUM", num).Append();
  }

  // Flush comes first so the bytes read from disk include the nodes changed through this handle.
  RawTag Raw(TIndexFile& file, int slot) {
    file.Flush();
    return ReadTag(index_path_, slot);
  }

  // Always eight characters, the width of CODE, with the padding a stored key has: Code(41) is
  // "K0041   ".
  static std::string Code(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%04d", i);
    return std::string(text) + "   ";
  }

  TempDir dir_;
  std::string table_path_, index_path_;
  std::unique_ptr<TDbfFile> table_;
};

// A single key makes the root a leaf with count 1. Entry 1 holds record number 0 as the end
// marker, and the key keeps CODE's eight-character padding.
TEST_F(TreeTest, FirstKeyOfAnEmptyTagIsFollowedByAnEndMarker) {
  TIndexFile& file = Tag("CODE", "CODE");
  AppendCode("ONE");
  RawTag tag = Raw(file, 0);
  RawNode root = tag.Node(tag.Root());
  EXPECT_EQ(root.count, 1u);
  EXPECT_EQ(root.numbers[0], 1u);
  EXPECT_EQ(root.keys[0], "ONE     ");
  EXPECT_EQ(root.numbers[1], 0u);
}

// A full leaf of 63 decimal keys (10, 20, ... 630) and one more key.
struct SplitCase {
  // The NUM value appended to the full leaf.
  int64_t inserted;
  // Entry counts of the old leaf (left, still on the old root's page) and of the newly allocated
  // right leaf.
  uint32_t old_count, new_count;
  // The key expected in the new root, which is also the left leaf's last key.
  int64_t separator;
  // Whether the appended key ends up in the left leaf.
  bool in_old;
};

TEST_F(TreeTest, FullLeafOfSixtyThreeSplitsByTheInsertionPoint) {
  // Traced with 10..630: appending 625 gives left 10..320 (32) and right 330..630 plus 625 (32).
  // Appending 5 gives left 5 and 10..310 (32), separator 310. Appending 315 gives left 10..310
  // (31) and right 315 and 320..630 (33), so the split point follows the insertion point.
  for (SplitCase c : {SplitCase{625, 32, 32, 320, false}, SplitCase{5, 32, 32, 310, true},
                      SplitCase{315, 31, 33, 310, false}}) {
    // Each case needs the same full leaf of 63 keys again, so the table and index are rebuilt.
    Restart();
    TIndexFile& file = Tag("NUM", "NUM");
    for (int i = 1; i <= 63; ++i) AppendCode("", 10.0 * i);
    RawTag before = Raw(file, 0);
    ASSERT_EQ(before.MaxEntries(), 63);
    const uint32_t old_root = before.Root();
    ASSERT_EQ(before.Node(old_root).count, 63u);

    AppendCode("", static_cast<double>(c.inserted));
    RawTag after = Raw(file, 0);
    ASSERT_NE(after.Root(), old_root) << "the tag header names the new root";
    RawNode root = after.Node(after.Root());
    ASSERT_EQ(root.count, 1u);
    EXPECT_EQ(root.numbers[0], old_root);
    EXPECT_EQ(root.keys[0], DecimalKey(c.separator)) << c.inserted;
    RawNode left = after.Node(old_root);
    // numbers[1] is the root's rightmost pointer, the page of the leaf created by the split.
    RawNode right = after.Node(root.numbers[1]);
    EXPECT_EQ(left.count, c.old_count) << c.inserted;
    EXPECT_EQ(right.count, c.new_count) << c.inserted;
    EXPECT_EQ(left.keys[left.count - 1], DecimalKey(c.separator));
    const std::string key = DecimalKey(c.inserted);
    const RawNode& holder = c.in_old ? left : right;
    // Only the first count keys are searched, which leaves out the end-marker entry Node also
    // reads.
    EXPECT_NE(std::find(holder.keys.begin(), holder.keys.begin() + holder.count, key),
              holder.keys.begin() + holder.count)
        << c.inserted;
    EXPECT_TRUE(CheckIndexFile(*table_, index_path_).ok());
  }
}

TEST_F(TreeTest, FullLeafOfEightyFourSplitsInHalves) {
  // Eighty-four keys K0000..K0830 plus one key past the end (K5000) or before the start ("A").
  // Either way the separator is the 42nd original key, K0410, and the leaves get 42 and 43
  // entries.
  for (int inserted : {5000, -1}) {
    Restart();
    TIndexFile& file = Tag("CODE", "CODE");
    for (int i = 0; i < 84; ++i) AppendCode(Code(i * 10));
    AppendCode(inserted < 0 ? "A" : Code(inserted));
    RawTag tag = Raw(file, 0);
    RawNode root = tag.Node(tag.Root());
    ASSERT_EQ(root.count, 1u);
    RawNode left = tag.Node(root.numbers[0]);
    RawNode right = tag.Node(root.numbers[1]);
    EXPECT_EQ(left.count + right.count, 85u);
    EXPECT_EQ(std::min(left.count, right.count), 42u) << inserted;
    EXPECT_EQ(root.keys[0], left.keys[left.count - 1]);
    EXPECT_EQ(root.keys[0], Code(410));
  }
}

TEST_F(TreeTest, EqualKeysKeepInsertionOrderAndLeaveByRecordNumber) {
  TIndexFile& file = Tag("CODE", "CODE");
  // Records 1, 2, 3 and 5 share "SAME" and record 4 has "A", so the walk is 4, then the equal keys
  // in the order they were appended.
  for (const char* code : {"SAME", "SAME", "SAME", "A", "SAME"}) AppendCode(code);
  EXPECT_EQ(Walk(file, "CODE"), (std::vector<int64_t>{4, 1, 2, 3, 5}));
  Record middle(*table_);
  table_->ReadRecord(2, middle.Image());
  // The key is rebuilt from the record image, and among the equal keys only the entry whose record
  // number is 2 is removed.
  file.DeleteRecord(2, middle.Image());
  EXPECT_EQ(Walk(file, "CODE"), (std::vector<int64_t>{4, 1, 3, 5}));
}

TEST_F(TreeTest, DistinctTagRefusesAKeyWithTheViolationMessage) {
  Tag("FAMILY", "FAMILY", {TIndexOption::ixPrimary});
  Record(*table_).Text("FAMILY", "ivanov").Append();
  try {
    Record(*table_).Text("FAMILY", "ivanov").Append();
    ADD_FAILURE() << "the duplicate was appended";
  } catch (const dbf::EDbfError& error) {
    // The message names the tag, the record that already holds the key (1) and the key itself.
    EXPECT_STREQ(error.what(),
                 "Key violation. (Key already present in file).\r\nIndex: FAMILY\r\nRecord=1 "
                 "Key='ivanov'.");
  }
  // The refused record was not added to the table.
  EXPECT_EQ(table_->RecordCount(), 1);
}

TEST_F(TreeTest, UniqueTagKeepsTheFirstRecordSilently) {
  TIndexFile& file = Tag("CODE", "CODE", {TIndexOption::ixUnique});
  EXPECT_EQ(AppendCode("X"), 1);
  EXPECT_EQ(AppendCode("X"), 2);
  EXPECT_EQ(AppendCode("W"), 3);
  // "W" sorts before "X", and the second "X" (record 2) got no entry even though its append
  // reported success.
  EXPECT_EQ(Walk(file, "CODE"), (std::vector<int64_t>{3, 1}));
  // Record 2 has no entry: removing its key must not remove record 1's.
  Record second(*table_);
  table_->ReadRecord(2, second.Image());
  // Only the entry whose record number is 2 may go, and since there is none nothing changes.
  file.DeleteRecord(2, second.Image());
  EXPECT_EQ(Walk(file, "CODE"), (std::vector<int64_t>{3, 1}));
}

TEST_F(TreeTest, DeleteMarksLeaveOnlyDistinctTags) {
  TIndexFile& file = Tag("NORMAL", "CODE");
  Tag("DIST", "CODE", {TIndexOption::ixPrimary});
  AppendCode("A");
  AppendCode("B");
  MarkDeleted(*table_, 1);
  // Marking a record deleted keeps it in a normal tag but removes it from a primary tag.
  EXPECT_EQ(Walk(file, "NORMAL"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Walk(file, "DIST"), (std::vector<int64_t>{2}));
  // A record appended already deleted gets an entry in NORMAL but none in DIST.
  Record(*table_).Text("CODE", "C").Deleted().Append();
  EXPECT_EQ(Walk(file, "NORMAL"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Walk(file, "DIST"), (std::vector<int64_t>{2}));
  // The key of a deleted record is free again.
  EXPECT_EQ(AppendCode("A"), 4);
  // "A" sorts before "B", so the new record 4 comes first.
  EXPECT_EQ(Walk(file, "DIST"), (std::vector<int64_t>{4, 2}));
  EXPECT_TRUE(CheckIndexFile(*table_, index_path_).ok());
}

TEST_F(TreeTest, RefusalByTheThirdTagUndoesTheFirstTwo) {
  TIndexFile& file = Tag("FAMILY", "FAMILY");
  Tag("NUM", "NUM");
  Tag("CODE", "CODE", {TIndexOption::ixPrimary});
  Record(*table_).Text("FAMILY", "b").Number("NUM", 2).Text("CODE", "X").Append();
  file.UseTag("NUM");
  // NUM was the second tag opened, and the refused append must leave this selection as it was.
  ASSERT_EQ(file.SelectedTag(), 1);
  EXPECT_THROW(Record(*table_).Text("FAMILY", "a").Number("NUM", 1).Text("CODE", "X").Append(),
               dbf::EDbfError);
  EXPECT_EQ(file.SelectedTag(), 1);
  EXPECT_EQ(Walk(file, "FAMILY"), (std::vector<int64_t>{1}));
  EXPECT_EQ(Walk(file, "NUM"), (std::vector<int64_t>{1}));
  // An edit refused by the third tag leaves the first two with the old keys.
  AppendCode("Y");
  EXPECT_THROW(Edit(*table_, 2, [](Record& r) { r.Text("FAMILY", "zzz").Text("CODE", "X"); }),
               dbf::EDbfError);
  table_->UnlockRecord(2);
  file.UseTag("FAMILY");
  // Record 2's FAMILY was never set, so its key is twenty blanks. Finding record 2 under that key
  // shows the FAMILY tag still holds the old key and not "zzz".
  ASSERT_TRUE(file.SeekKey(reinterpret_cast<const uint8_t*>("                    "),
                           TSearchKeyType::skEqual));
  EXPECT_EQ(file.RecordNumber(), 2);
  EXPECT_TRUE(CheckIndexFile(*table_, index_path_).ok())
      << Describe(CheckIndexFile(*table_, index_path_));
}

// Three leaves under one root: K0000..K0041, K0042..K0083, K0084..K0126.
class UnlinkTest : public TreeTest {
 protected:
  // Record i + 1 holds Code(i). Appending 127 ascending keys leaves three leaves, whose pages are
  // kept in key order in leaves_.
  void SetUp() override {
    TreeTest::SetUp();
    file_ = &Tag("CODE", "CODE");
    for (int i = 0; i <= 126; ++i) AppendCode(Code(i));
    RawTag tag = Raw(*file_, 0);
    RawNode root = tag.Node(tag.Root());
    ASSERT_EQ(root.count, 2u);
    ASSERT_EQ(root.keys[0], Code(41));
    ASSERT_EQ(root.keys[1], Code(83));
    leaves_ = {root.numbers[0], root.numbers[1], root.numbers[2]};
  }
  // Each record's image is read so DeleteRecord can build that record's key.
  void Remove(int from, int to) {
    for (int i = from; i <= to; ++i) {
      Record r(*table_);
      table_->ReadRecord(i + 1, r.Image());
      file_->DeleteRecord(i + 1, r.Image());
    }
  }
  // The record numbers of Code(from)..Code(to), that is from + 1..to + 1.
  std::vector<int64_t> Records(int from, int to) {
    std::vector<int64_t> out;
    for (int i = from; i <= to; ++i) out.push_back(i + 1);
    return out;
  }
  TIndexFile* file_ = nullptr;
  std::vector<uint32_t> leaves_;
};

TEST_F(UnlinkTest, EmptiedLastLeafLeavesAndThePreviousEntryBecomesTheRightmost) {
  // Empties the third leaf.
  Remove(84, 126);
  RawTag tag = Raw(*file_, 0);
  RawNode root = tag.Node(tag.Root());
  // The root loses one separator; K0041 stays, and the second leaf becomes the rightmost pointer.
  EXPECT_EQ(root.count, 1u);
  EXPECT_EQ(root.numbers[0], leaves_[0]);
  EXPECT_EQ(root.keys[0], Code(41));
  EXPECT_EQ(root.numbers[1], leaves_[1]);
  EXPECT_EQ(Walk(*file_, "CODE"), Records(0, 83));
}

TEST_F(UnlinkTest, EmptiedMiddleLeafLeaves) {
  // Empties the middle leaf; entry 0 still points at the first leaf and the rightmost pointer now
  // names the third leaf.
  Remove(42, 83);
  RawTag tag = Raw(*file_, 0);
  RawNode root = tag.Node(tag.Root());
  EXPECT_EQ(root.count, 1u);
  EXPECT_EQ(root.numbers[0], leaves_[0]);
  EXPECT_EQ(root.numbers[1], leaves_[2]);
  std::vector<int64_t> expected = Records(0, 41);
  for (int64_t r : Records(84, 126)) expected.push_back(r);
  EXPECT_EQ(Walk(*file_, "CODE"), expected);
}

TEST_F(UnlinkTest, RemovingEveryKeyLeavesAnEmptyTagAndTheFileSize) {
  file_->Flush();
  const size_t size = ReadFileBytes(index_path_).size();
  Remove(0, 126);
  RawTag tag = Raw(*file_, 0);
  // Emptying every leaf leaves the index file the same size as before.
  EXPECT_EQ(tag.data.size(), size);
  // The root took the last leaf's place when the leaf before it emptied: the empty tag is one
  // empty leaf, not a branch without keys above one.
  RawNode root = tag.Node(tag.Root());
  EXPECT_EQ(root.count, 0u);
  EXPECT_EQ(root.numbers[0], 0u);
  EXPECT_EQ(tag.Node(leaves_[2]).count, 0u);
  EXPECT_EQ(tag.Node(leaves_[2]).numbers[0], 0u);
  // Neither direction finds an entry in the empty tag.
  file_->MoveFirst();
  EXPECT_FALSE(file_->MoveNext());
  file_->MoveLast();
  EXPECT_FALSE(file_->MovePrior());
  // The empty root takes keys again.
  Record r(*table_);
  table_->ReadRecord(5, r.Image());
  // Record 5 is still in the table with Code(4), so re-inserting its key puts one entry into the
  // empty root leaf.
  file_->InsertRecord(5, r.Image());
  EXPECT_EQ(Walk(*file_, "CODE"), (std::vector<int64_t>{5}));
}

}  // namespace
}  // namespace xdbf::index::testing
