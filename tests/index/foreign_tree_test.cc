// Trees as other dBase programs write them: branches filled with the maximum number of keys.

#include "dbf/byte_order.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using dbf::GetLE32;
using dbf::PutLE32;
using xdbf::testing::TempDir;

// Keys are 100 characters long, and the 4-byte number stored in front of each key makes an entry
// kEntryLength = 104 bytes.
constexpr int kKeyLength = 100;
constexpr int kEntryLength = 104;
// A branch written below holds ten entries: the tenth entry's child number at byte 8 + 9 * 104 =
// 944 still fits in the block, but its key would not, so the rightmost child carries no key.
constexpr int kMaxKeys = 9;  // (1024 - 8) / 104
// One node is a 1024-byte block; page numbers count 512-byte units, so each block spans two pages.
constexpr size_t kBlock = 1024;

// For example, KeyOf(7) is "k10007" followed by 94 spaces. The five digits keep a fixed width for
// i up to 89999, so the keys sort in the same order as i.
std::string KeyOf(int i) {
  std::string key = "k" + std::to_string(10000 + i);
  key.resize(kKeyLength, ' ');
  return key;
}

// Replaces the first tag's tree by one whose branches hold the maximum number of keys and
// their rightmost child after them, over the given leaves, written at the end of the file.
void WriteFullBranchTree(const std::string& index_path, int leaves, int keys_per_leaf = kMaxKeys) {
  std::string data = ReadFileBytes(index_path);
  // The page count stored at byte 32 becomes the page of the first appended block, because the new
  // tree is written past the current end of the file.
  const uint32_t first = GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + 32);
  const uint32_t tag_header = GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + 544);
  // A node's page, and the record whose key is the last one below it; its parent stores that key
  // for it.
  struct Node {
    uint32_t page;
    int last_record;
  };
  std::string tree;
  // Each block is appended zero-filled, so any byte the loops below do not write stays zero.
  auto new_block = [&]() {
    tree.append(kBlock, '\0');
    return tree.size() - kBlock;
  };
  auto at = [&](size_t offset) { return reinterpret_cast<uint8_t*>(tree.data()) + offset; };
  // Block b begins at page first + 2b; for example, with first = 40, the block at offset 2048 is
  // page 44.
  auto page_of = [&](size_t offset) { return first + 2 * static_cast<uint32_t>(offset / kBlock); };
  std::vector<Node> level;
  int record = 1;
  for (int leaf = 0; leaf < leaves; ++leaf) {
    const size_t offset = new_block();
    // The entry count goes in the first 4 bytes, and the entries start at byte 8.
    PutLE32(at(offset), static_cast<uint32_t>(keys_per_leaf));
    // Stale bytes past the entries, as other programs leave them after a split; the number
    // after the last key itself is zero.
    for (int k = keys_per_leaf + 1; k <= kMaxKeys; ++k)
      PutLE32(at(offset) + 8 + k * kEntryLength, 0x00DEAD00);
    // Records are numbered on across the leaves, and each record's key is KeyOf(record), so key
    // order matches record order; leaf n holds records n * keys_per_leaf + 1 onwards.
    for (int k = 0; k < keys_per_leaf; ++k, ++record) {
      uint8_t* entry = at(offset) + 8 + k * kEntryLength;
      PutLE32(entry, static_cast<uint32_t>(record));
      std::memcpy(entry + 4, KeyOf(record).data(), kKeyLength);
    }
    // record has already moved one past this leaf's last entry, hence record - 1.
    level.push_back({page_of(offset), record - 1});
  }
  // Levels are built until a single node, the root, is left; with only one leaf the loop never
  // runs and that leaf becomes the root.
  while (level.size() > 1) {
    std::vector<Node> upper;
    // Children are grouped ten at a time, and the stored count is children minus one. For example,
    // 10 leaves give one root with count 9 whose keys are those of records 9, 18, …, 81; 100
    // leaves give ten branches under a root, so the tree is three levels deep.
    for (size_t i = 0; i < level.size(); i += kMaxKeys + 1) {
      const size_t end = std::min(level.size(), i + kMaxKeys + 1);
      const size_t offset = new_block();
      PutLE32(at(offset), static_cast<uint32_t>(end - i - 1));
      for (size_t j = i; j < end; ++j) {
        uint8_t* entry = at(offset) + 8 + (j - i) * kEntryLength;
        PutLE32(entry, level[j].page);
        // The last child of the group gets only its page number; its key bytes stay zero.
        if (j + 1 < end) std::memcpy(entry + 4, KeyOf(level[j].last_record).data(), kKeyLength);
      }
      // A branch is represented in its parent by the last record of its own last child.
      upper.push_back({page_of(offset), level[end - 1].last_record});
    }
    level = upper;
  }
  // The tag's old pages remain in the file, but nothing reaches them from the new root.
  data += tree;
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  // The page count grows by two for each appended block.
  PutLE32(bytes + 32, first + 2 * static_cast<uint32_t>(tree.size() / kBlock));
  PutLE32(bytes + 512 * tag_header, level[0].page);
  WriteFileBytes(index_path, data);
}

TEST(ForeignTreeTest, FullBranchIsReadWalkedAndMaintained) {
  TempDir dir;
  const std::string table_path = dir.File("FULL.dbf");
  const std::string index_path = dir.File("FULL.mdx");
  CreateTable(table_path, {{"LONG", 'C', kKeyLength}});
  // Ten leaves give a root holding the full nine keys plus its rightmost child; 90 records.
  constexpr int kLeaves = kMaxKeys + 1;
  constexpr int kRecords = kLeaves * kMaxKeys;
  {
    auto table = OpenTable(table_path);
    for (int i = 1; i <= kRecords; ++i) Record(*table).Text("LONG", KeyOf(i)).Append();
    // This program builds the tag first so that the header exists; its tree is then replaced on
    // disk.
    OpenIndexFile(*table, "LONG", "LONG", true, {});
  }
  WriteFullBranchTree(index_path, kLeaves);

  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  TIndexCheck check = CheckIndexFile(*table, index_path);
  ASSERT_TRUE(check.ok()) << Describe(check);
  EXPECT_EQ(check.tags[0].keys, kRecords);
  // A depth of 2 means the root sits directly over the leaves.
  EXPECT_EQ(check.tags[0].depth, 2);

  std::vector<int64_t> expected;
  for (int i = 1; i <= kRecords; ++i) expected.push_back(i);
  EXPECT_EQ(Walk(*file, "LONG"), expected);
  std::vector<int64_t> backwards(expected.rbegin(), expected.rend());
  EXPECT_EQ(WalkBack(*file, "LONG"), backwards);

  // A key in the rightmost child and one in the middle: the full root must split, not be
  // taken for a leaf.
  file->UseTag("LONG");
  // KeyOf(90) lives in the rightmost child, which is reached only through the root's keyless last
  // entry.
  const std::string last = KeyOf(kRecords);
  ASSERT_TRUE(
      file->SeekKey(reinterpret_cast<const uint8_t*>(last.data()), TSearchKeyType::skEqual));
  EXPECT_EQ(file->RecordNumber(), kRecords);
  // Fifteen copies each of record 5's key and record 90's key go into the first and last leaves,
  // both already full, so the leaves split and the full root must split as well.
  for (int i = 0; i < 30; ++i) Record(*table).Text("LONG", KeyOf(i % 2 ? 5 : kRecords)).Append();
  check = CheckIndexFile(*table, index_path);
  ASSERT_TRUE(check.ok()) << Describe(check);
  EXPECT_EQ(check.tags[0].keys, kRecords + 30);
  EXPECT_EQ(Walk(*file, "LONG").size(), static_cast<size_t>(kRecords + 30));
}

// A date-key tag as dBase IV makes it on a date field: key type 'D', 8-byte keys.
TEST(ForeignTreeTest, DateKeyTagIsWalkedSeekedMaintainedAndChecked) {
  TempDir dir;
  const std::string table_path = dir.File("DATES.dbf");
  const std::string index_path = dir.File("DATES.mdx");
  CreateTable(table_path, {{"NAME", 'C', 10}, {"D", 'D', 8}});
  {
    auto table = OpenTable(table_path);
    // Starts from a DTOS(D) tag, which this program can create, and then rewrites its header on
    // disk.
    OpenIndexFile(*table, "DT", "DTOS(D)", true, {});
  }
  {
    // The tag this program cannot create: turned into a date-key tag on the field.
    std::string data = ReadFileBytes(index_path);
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    const uint32_t tag_header = GetLE32(bytes + 544);
    uint8_t* h = bytes + 512 * tag_header;
    // Byte 9 holds the key type; DescribeTag reports it further down.
    h[9] = 'D';
    dbf::PutLE16(h + 12, 8);
    dbf::PutLE16(h + 18, 12);
    dbf::PutLE16(h + 14, 84);
    h[8] = 0;  // not a character key
    // The 220 bytes from byte 24 are cleared and 'D', the date field's name, is written at their
    // start.
    std::memset(h + 24, 0, 220);
    h[24] = 'D';
    bytes[544 + 20] = 'D';
    WriteFileBytes(index_path, data);
  }
  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  // Record 1 gets 2024-01-31, record 2 no date, record 3 1999-12-31 and record 4 2024-02-01; in
  // date order with the blank date last, the walk is 3, 1, 4, 2.
  Record(*table).Text("NAME", "a").Date("D", 2024, 1, 31).Append();
  Record(*table).Text("NAME", "blank").Append();
  Record(*table).Text("NAME", "b").Date("D", 1999, 12, 31).Append();
  Record(*table).Text("NAME", "c").Date("D", 2024, 2, 1).Append();
  EXPECT_EQ(Walk(*file, "DT"), (std::vector<int64_t>{3, 1, 4, 2}));
  EXPECT_EQ(file->DescribeTag("DT").key_type, 'D');

  file->UseTag("DT");
  uint8_t key[kDateKeyLength];
  EncodeDateKey(platform::EncodeDate(2024, 1, 31), key);
  ASSERT_TRUE(file->SeekKey(key, TSearchKeyType::skEqual));
  EXPECT_EQ(file->RecordNumber(), 1);
  // No record has 2024-01-01, so skEqual fails, while skNotBefore stops at the next key,
  // 2024-01-31, which is record 1.
  EncodeDateKey(platform::EncodeDate(2024, 1, 1), key);
  EXPECT_FALSE(file->SeekKey(key, TSearchKeyType::skEqual));
  ASSERT_TRUE(file->SeekKey(key, TSearchKeyType::skNotBefore));
  EXPECT_EQ(file->RecordNumber(), 1);

  // Record 2 moves to the front with 1900-01-01 and record 4 moves to the end once its date is
  // emptied, giving 2, 3, 1, 4.
  Edit(*table, 2, [](Record& r) { r.Text("NAME", "blank").Date("D", 1900, 1, 1); });
  Edit(*table, 4, [](Record& r) { r.Text("NAME", "c"); });  // the date is emptied
  EXPECT_EQ(Walk(*file, "DT"), (std::vector<int64_t>{2, 3, 1, 4}));
  TIndexCheck check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);

  // A stored key that is not the record's date is found out.
  table.reset();
  std::string data = ReadFileBytes(index_path);
  // key still holds 2024-01-01 from the seek above, a date that no record has.
  const std::string wrong(reinterpret_cast<const char*>(key), kDateKeyLength);
  uint8_t right[kDateKeyLength];
  EncodeDateKey(platform::EncodeDate(1999, 12, 31), right);
  // 1999-12-31 is record 3's key, so the check must name record 3.
  const size_t at = data.find(std::string(reinterpret_cast<const char*>(right), kDateKeyLength));
  ASSERT_NE(at, std::string::npos);
  data.replace(at, kDateKeyLength, wrong);
  WriteFileBytes(index_path, data);
  table = OpenTable(table_path);
  check = CheckIndexFile(*table, index_path);
  EXPECT_NE(Describe(check).find("record 3 is stored with key"), std::string::npos)
      << Describe(check);
}

// A tag with a FOR condition, as other programs write it: filter byte 245 and the text at 762.

// Gives the first tag of a multiple-tag file a FOR condition, as another dBase program writes
// it: the flag byte 245 and the text at 762 of the tag header.
void SetFirstTagCondition(const std::string& index_path, const std::string& condition) {
  std::string data = ReadFileBytes(index_path);
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  // The first tag's header page is taken from byte 544.
  uint8_t* h = bytes + 512 * GetLE32(bytes + 544);
  h[245] = 1;
  // The terminating zero byte is copied along with the text.
  std::memcpy(h + 762, condition.c_str(), condition.size() + 1);
  WriteFileBytes(index_path, data);
}

TEST(ForeignTreeTest, ForConditionDecidesWhichRecordsHaveKeys) {
  TempDir dir;
  const std::string table_path = dir.File("FOR.dbf");
  const std::string index_path = dir.File("FOR.mdx");
  CreateTable(table_path, {{"NAME", 'C', 10}, {"NN", 'N', 10, 2}});
  {
    auto table = OpenTable(table_path);
    // Records 1 to 5 get NN = 5, -1, 0, 12.5 and 3; under NN>0, records 2 and 3 are excluded.
    const double values[] = {5, -1, 0, 12.5, 3};
    for (double v : values) Record(*table).Text("NAME", "n").Number("NN", v).Append();
    OpenIndexFile(*table, "POS", "NN", true, {});
    OpenIndexFile(*table, "ALL", "NAME", true, {});
  }
  // Only POS, the first tag created, gets the condition; ALL has none.
  SetFirstTagCondition(index_path, "NN>0");
  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->DescribeTag("POS").filter, "NN>0");
  EXPECT_EQ(file->DescribeTag("ALL").filter, "");
  // The tag as it was filled holds every record: the check finds those the filter excludes.
  TIndexCheck check = CheckIndexFile(*table, index_path);
  EXPECT_EQ(check.tags[0].filter, "NN>0");
  EXPECT_NE(Describe(check).find("record 2 is in the tag but its FOR condition excludes it"),
            std::string::npos)
      << Describe(check);

  // After the rebuild, POS holds only records with NN>0, in value order: 5 (3), 1 (5), 4 (12.5).
  RebuildTags(*table, *file, "POS");
  EXPECT_EQ(Walk(*file, "POS"), (std::vector<int64_t>{5, 1, 4}));
  Record(*table).Text("NAME", "in").Number("NN", 1).Append();                 // 6
  Record(*table).Text("NAME", "out").Number("NN", -7).Append();               // 7
  Edit(*table, 1, [](Record& r) { r.Text("NAME", "n").Number("NN", -5); });   // out
  Edit(*table, 2, [](Record& r) { r.Text("NAME", "n").Number("NN", 2); });    // in
  Edit(*table, 4, [](Record& r) { r.Text("NAME", "n").Number("NN", 0.5); });  // in, moved
  Edit(*table, 7, [](Record& r) { r.Text("NAME", "x").Number("NN", -8); });   // stays out
  MarkDeleted(*table, 5);
  // Now 4 (0.5), 6 (1), 2 (2) and 5 (3) remain: record 5 is only marked deleted, so it keeps its
  // key, while records 1 and 7 fall out.
  EXPECT_EQ(Walk(*file, "POS"), (std::vector<int64_t>{4, 6, 2, 5}));
  // ALL has no condition, so all seven records keep their keys.
  EXPECT_EQ(Walk(*file, "ALL").size(), 7u);
  check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);
}

TEST(ForeignTreeTest, LeafFilledUpOverStaleBytesStaysALeaf) {
  TempDir dir;
  const std::string table_path = dir.File("STALE.dbf");
  const std::string index_path = dir.File("STALE.mdx");
  CreateTable(table_path, {{"LONG", 'C', kKeyLength}});
  // Four leaves of eight keys each leave one free entry per leaf, and the slot past it holds stale
  // bytes.
  constexpr int kLeaves = 4;
  constexpr int kPerLeaf = kMaxKeys - 1;
  {
    auto table = OpenTable(table_path);
    for (int i = 1; i <= kLeaves * kPerLeaf; ++i) Record(*table).Text("LONG", KeyOf(i)).Append();
    OpenIndexFile(*table, "LONG", "LONG", true, {});
  }
  WriteFullBranchTree(index_path, kLeaves, kPerLeaf);
  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(CheckIndexFile(*table, index_path).ok());
  // Each leaf gets its last free entry: the number after its new last key must be zero.
  for (int leaf = 0; leaf < kLeaves; ++leaf)
    Record(*table).Text("LONG", KeyOf(leaf * kPerLeaf + 1)).Append();
  const TIndexCheck check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);
  // 32 keys plus 4 more gives 36 = 4 * 9, so every leaf is exactly full.
  EXPECT_EQ(check.tags[0].keys, kLeaves * kMaxKeys);
  EXPECT_EQ(Walk(*file, "LONG").size(), static_cast<size_t>(kLeaves * kMaxKeys));
}

TEST(ForeignTreeTest, ForConditionFailingOnARecordDoesNotAcceptIt) {
  TempDir dir;
  const std::string table_path = dir.File("DIV.dbf");
  const std::string index_path = dir.File("DIV.mdx");
  CreateTable(table_path, {{"N", 'N', 4}});
  {
    auto table = OpenTable(table_path);
    OpenIndexFile(*table, "NT", "N", true, {});
    OpenIndexFile(*table, "ALL", "N", true, {});
  }
  // The condition divides by N, so a record with N = 0 cannot be evaluated.
  SetFirstTagCondition(index_path, "100/N>1");
  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  // Records 1 to 4 get N = 5, 0, 200, 7: 100/5 = 20 and 100/7 ≈ 14.3 pass, 100/0 fails, and
  // 100/200 = 0.5 is excluded. Once record 1 is edited to 0, only record 4 passes.
  for (double n : {5.0, 0.0, 200.0, 7.0}) Record(*table).Number("N", n).Append();
  Edit(*table, 1, [](Record& r) { r.Number("N", 0); });
  EXPECT_EQ(Walk(*file, "NT"), (std::vector<int64_t>{4}));
  // ALL has no condition, so it keeps all four records, including the two with N = 0.
  EXPECT_EQ(Walk(*file, "ALL").size(), 4u);
  const TIndexCheck check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);
}

// Numeric keys are compared by value: other programs (and this one before) keep digits of the
// binary fraction beyond the 15 significant ones.
TEST(ForeignTreeTest, CheckComparesNumericKeysByValue) {
  TempDir dir;
  const std::string table_path = dir.File("NUM.dbf");
  const std::string index_path = dir.File("NUM.mdx");
  CreateTable(table_path, {{"NN", 'N', 10, 2}});
  {
    auto table = OpenTable(table_path);
    Record(*table).Number("NN", 46214.85).Append();
    Record(*table).Number("NN", 0).Append();
    OpenIndexFile(*table, "NN", "NN", true, {});
  }
  const std::string clean = ReadFileBytes(index_path);
  const std::string decimal("\x39\x21\x46\x21\x48\x50", 6);
  const size_t at = clean.find(decimal);
  ASSERT_NE(at, std::string::npos);
  const std::string zero("\x34\x01\0\0\0\0\0\0\0\0", 10);
  const size_t zero_at = clean.find(zero);
  ASSERT_NE(zero_at, std::string::npos);
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
    bool ok;
  };
  // The first two cases spell the same stored values in other bytes and must pass; the third
  // changes the value and must be reported.
  const Case cases[] = {
      {"sixteen digits of the binary fraction", at,
       std::string("\x39\x41\x46\x21\x48\x49\x99\x99\x99\x99", 10), true},
      {"zero with the exponent of two decimals", zero_at, std::string("\x32\x01", 2), true},
      {"another value", at, std::string("\x39\x21\x46\x21\x48\x60", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the unchanged bytes, so exactly one change is checked at a time.
    std::string data = clean;
    data.replace(c.offset, c.bytes.size(), c.bytes);
    WriteFileBytes(index_path, data);
    // The table is reopened for each case so that the index is read from the changed file.
    auto table = OpenTable(table_path);
    const TIndexCheck check = CheckIndexFile(*table, index_path);
    EXPECT_EQ(check.ok(), c.ok) << Describe(check);
  }
}

TEST(ForeignTreeTest, ThreeLevelsOfFullBranchesKeepPositionsInOrder) {
  TempDir dir;
  const std::string table_path = dir.File("DEEP.dbf");
  const std::string index_path = dir.File("DEEP.mdx");
  CreateTable(table_path, {{"LONG", 'C', kKeyLength}});
  // 100 leaves make ten full branches under a full root: three levels and 900 records.
  constexpr int kLeaves = (kMaxKeys + 1) * (kMaxKeys + 1);
  constexpr int kRecords = kLeaves * kMaxKeys;
  {
    auto table = OpenTable(table_path);
    for (int i = 1; i <= kRecords; ++i) Record(*table).Text("LONG", KeyOf(i)).Append();
    OpenIndexFile(*table, "LONG", "LONG", true, {});
  }
  WriteFullBranchTree(index_path, kLeaves);
  auto table = OpenTable(table_path);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  TIndexCheck check = CheckIndexFile(*table, index_path);
  ASSERT_TRUE(check.ok()) << Describe(check);
  EXPECT_EQ(check.tags[0].depth, 3);
  EXPECT_EQ(Walk(*file, "LONG").size(), static_cast<size_t>(kRecords));
  // Scroll positions grow along the walk and stay within the count.
  file->UseTag("LONG");
  file->MoveFirst();
  int previous = 0;
  while (file->MoveNext()) {
    // The position must rise strictly from one record to the next and never exceed SequenceCount.
    const int position = file->SequenceNo();
    ASSERT_GT(position, previous) << "record " << file->RecordNumber();
    ASSERT_LE(position, file->SequenceCount());
    previous = position;
  }
  // The keys of records 1, 21, …, 781 each fall into a full leaf, so splits travel up through both
  // branch levels.
  for (int i = 0; i < 40; ++i) Record(*table).Text("LONG", KeyOf(1 + i * 20)).Append();
  check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);
  EXPECT_EQ(check.tags[0].keys, kRecords + 40);
}

}  // namespace
}  // namespace xdbf::index::testing
