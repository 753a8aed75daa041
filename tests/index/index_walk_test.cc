// Walking a tag: first, last, next, prior, sequence numbers, records, seeks and ranges.

#include "index/index_cursor.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("WALK.dbf");
    CreateTable(path_, {{"CODE", 'C', 8}, {"NUM", 'N', 10}}, dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(path_, Mode::ExclusiveOpen);
  }
  // The new tag is also selected, so the walks and seeks that follow use it.
  TIndexFile& Tag(const std::string& name, const std::string& expression) {
    TIndexFile* file = OpenIndexFile(*table_, name, expression, true, {});
    EXPECT_NE(file, nullptr);
    file->UseTag(name);
    return *file;
  }
  int64_t Add(const std::string& code, double num = 0) {
    return Record(*table_).Text("CODE", code).Number("NUM", num).Append();
  }
  // Filled with blanks and then overwritten from the start, so "C" matches a stored CODE key
  // padded with spaces. The text must not be longer than kKeyBufferSize.
  static std::vector<uint8_t> Key(const std::string& text) {
    std::vector<uint8_t> key(kKeyBufferSize, ' ');
    std::copy(text.begin(), text.end(), key.begin());
    return key;
  }
  // MoveFirst places the position before the first entry, and each MoveNext lands on the next
  // entry in turn.
  std::vector<std::string> Codes(TIndexFile& file) {
    std::vector<std::string> codes;
    file.MoveFirst();
    while (file.MoveNext()) codes.push_back(CodeOf(file.RecordNumber()));
    return codes;
  }
  // The eight CODE bytes after the record's first byte, cut at the first blank; with no blank,
  // find returns npos and all eight bytes are kept.
  std::string CodeOf(int64_t record) {
    std::vector<uint8_t> image(table_->RecordSize());
    table_->ReadRecord(record, image.data());
    std::string code(reinterpret_cast<const char*>(image.data()) + 1, 8);
    return code.substr(0, code.find(' '));
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
};

TEST_F(WalkTest, FirstNextAndLastPriorGiveTheEnds) {
  TIndexFile& file = Tag("CODE", "CODE");
  file.MoveFirst();
  EXPECT_FALSE(file.MoveNext());
  file.MoveLast();
  EXPECT_FALSE(file.MovePrior());
  // Records 1..4 get C, A, D, B, so the first entry is record 2 (A) and the last is record 3 (D).
  for (const char* code : {"C", "A", "D", "B"}) Add(code);
  file.MoveFirst();
  ASSERT_TRUE(file.MoveNext());
  EXPECT_EQ(file.RecordNumber(), 2);
  EXPECT_FALSE(file.MovePrior());
  file.MoveLast();
  ASSERT_TRUE(file.MovePrior());
  EXPECT_EQ(file.RecordNumber(), 3);
  EXPECT_FALSE(file.MoveNext());
}

TEST_F(WalkTest, EntriesOfOneRecordNextToEachOtherCountOnce) {
  TIndexFile& file = Tag("CODE", "CODE");
  Add("A");
  Add("B");
  Add("C");
  // A damaged tag: record 2 twice in a row.
  Record second(*table_);
  table_->ReadRecord(2, second.Image());
  // Inserting record 2's key a second time gives the tag two adjacent entries for record 2.
  file.InsertRecord(2, second.Image());
  EXPECT_EQ(Walk(file, "CODE"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(WalkBack(file, "CODE"), (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(WalkTest, SequenceNumbersInOneLeafAndInTwoLevels) {
  TIndexFile& file = Tag("NUM", "NUM");
  for (int i = 1; i <= 10; ++i) Add("", i);
  file.MoveFirst();
  file.MoveNext();
  EXPECT_EQ(file.SequenceNo(), 1);
  file.MoveLast();
  // After MoveLast the position is past the end, reported as 2147483647; at the start it is 0.
  EXPECT_EQ(file.SequenceNo(), 2147483647);
  file.MovePrior();
  EXPECT_EQ(file.SequenceNo(), 10);
  EXPECT_EQ(file.SequenceCount(), 10);
  file.MoveFirst();
  EXPECT_EQ(file.SequenceNo(), 0);
  // Setting a number goes there.
  file.SetSequenceNo(4);
  EXPECT_EQ(file.RecordNumber(), 4);

  // 63 entries per node: 64 keys in ascending order split into 32 + 32.
  for (int i = 11; i <= 64; ++i) Add("", i);
  file.MoveFirst();
  for (int i = 0; i < 34; ++i) file.MoveNext();
  EXPECT_EQ(file.RecordNumber(), 34);  // the second entry of the second leaf
  // The two numbers are computed from node positions rather than by counting entries. The second
  // leaf is entry 1 of the root, worth 1 * 63, plus leaf entry 1, plus 1, which gives 65 for what
  // is the 34th entry. The count is 2 leaves * 63.
  EXPECT_EQ(file.SequenceNo(), 1 * 63 + 1 * 1 + 1);
  EXPECT_EQ(file.SequenceCount(), 2 * 63);
  file.SetSequenceNo(65);
  EXPECT_EQ(file.RecordNumber(), 34);
}

TEST_F(WalkTest, GotoRecordFindsTheEntryOfThatRecord) {
  TIndexFile& file = Tag("CODE", "CODE");
  // Odd i get "SAME", so records 2, 4, ..., 300 share a key and the other records have distinct
  // keys.
  for (int i = 0; i < 300; ++i) Add(i % 2 ? "SAME" : "K" + std::to_string(i));
  for (int64_t record : {1, 2, 150, 299, 300}) {
    file.GotoRecord(record);
    EXPECT_EQ(file.RecordNumber(), record);
  }
  file.GotoRecord(7);
  file.GotoRecord(5000);  // not in the table: the position stays
  EXPECT_EQ(file.RecordNumber(), 7);
  // The cursor forwards the same calls.
  TIndexCursor cursor(file);
  cursor.SetPhysicalNo(42);
  EXPECT_EQ(cursor.PhysicalNo(), 42);
  ASSERT_TRUE(cursor.Next());
  // Record 42 holds "SAME", and equal keys follow append order, so the next entry is record 44.
  EXPECT_EQ(cursor.PhysicalNo(), 44);
}

// Two cursors on one tag and one on another tag of the same file, stepping in turn: each goes
// on from its own place, whatever the others did to the file's path in between.
TEST_F(WalkTest, CursorsKeepTheirOwnPlaces) {
  TIndexFile& file = Tag("CODE", "CODE");
  Tag("NUM", "NUM");
  // Record r has the code "K" + (r - 1) in three digits and the number 201 - r.
  for (int i = 0; i < 200; ++i) {
    const std::string digits = std::to_string(1000 + i).substr(1);
    Add("K" + digits, 200 - i);
  }
  file.UseTag("CODE");
  TIndexCursor by_code(file);
  file.UseTag("NUM");
  TIndexCursor by_number(file);
  by_code.First();
  by_number.First();
  for (int step = 0; step < 150; ++step) {
    ASSERT_TRUE(by_code.Next());
    ASSERT_TRUE(by_number.Next());
  }
  EXPECT_EQ(by_code.PhysicalNo(), 150);
  EXPECT_EQ(by_number.PhysicalNo(), 51);

  // The copy starts at by_code's place but moves on its own afterwards.
  TIndexCursor other(by_code);
  other.Last();
  ASSERT_TRUE(other.Prev());
  EXPECT_EQ(other.PhysicalNo(), 200);
  EXPECT_TRUE(other.Seek(Key("K010").data(), TSearchKeyType::skEqual));
  EXPECT_EQ(other.PhysicalNo(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.CurrentKey()), 4), "K010");
  // "K0105" is not a stored key; the failed seek leaves the copy on record 11.
  EXPECT_FALSE(other.Seek(Key("K0105").data(), TSearchKeyType::skEqual));
  EXPECT_EQ(other.PhysicalNo(), 11);

  ASSERT_TRUE(by_code.Next());
  EXPECT_EQ(by_code.PhysicalNo(), 151);
  ASSERT_TRUE(by_number.Next());
  // The next NUM after 150 is 151, which belongs to record 50.
  EXPECT_EQ(by_number.PhysicalNo(), 50);
  ASSERT_TRUE(by_code.Prev());
  ASSERT_TRUE(by_code.Prev());
  EXPECT_EQ(by_code.PhysicalNo(), 149);
  ASSERT_TRUE(other.Next());
  EXPECT_EQ(other.PhysicalNo(), 12);

  // The ends are places too.
  other.Last();
  // A cursor standing past the end reports -1.
  EXPECT_EQ(other.PhysicalNo(), -1);
  ASSERT_TRUE(by_code.Next());
  // The copy stays at its end even though by_code moved the file's path in between.
  EXPECT_FALSE(other.Next());
  other.First();
  ASSERT_TRUE(by_number.Prev());
  ASSERT_TRUE(other.Next());
  EXPECT_EQ(other.PhysicalNo(), 1);
}

// Keys added before and after a cursor's entry while it stands there: it goes on from its
// own record, not from where the insertions left the file's path.
TEST_F(WalkTest, ACursorGoesOnFromItsRecordAfterTheTreeChanged) {
  TIndexFile& file = Tag("CODE", "CODE");
  for (const char* code : {"B", "D", "F", "H"}) Add(code);
  TIndexCursor cursor(file);
  cursor.First();
  ASSERT_TRUE(cursor.Next());
  ASSERT_TRUE(cursor.Next());
  // Records 1..4 hold B, D, F, H, so two steps reach D.
  ASSERT_EQ(CodeOf(cursor.PhysicalNo()), "D");
  Add("C");
  Add("E");
  ASSERT_TRUE(cursor.Next());
  // The cursor goes on from D, so the new "E" comes next, and two steps back pass D and reach the
  // new "C".
  EXPECT_EQ(CodeOf(cursor.PhysicalNo()), "E");
  ASSERT_TRUE(cursor.Prev());
  ASSERT_TRUE(cursor.Prev());
  EXPECT_EQ(CodeOf(cursor.PhysicalNo()), "C");
}

TEST_F(WalkTest, SeekKeyModes) {
  TIndexFile& file = Tag("CODE", "CODE");
  // Records 1..4 hold B, D, D, F.
  for (const char* code : {"B", "D", "D", "F"}) Add(code);
  file.MoveFirst();
  file.MoveNext();
  ASSERT_EQ(file.RecordNumber(), 1);

  // skNotBefore finds the first key not below "C": the first D, record 2.
  EXPECT_TRUE(file.SeekKey(Key("C").data(), TSearchKeyType::skNotBefore));
  EXPECT_EQ(file.RecordNumber(), 2);

  file.GotoRecord(4);
  EXPECT_FALSE(file.SeekKey(Key("C").data(), TSearchKeyType::skEqual));
  EXPECT_EQ(file.RecordNumber(), 4) << "a failed seek returns to where it was";

  EXPECT_TRUE(file.SeekKey(Key("D").data(), TSearchKeyType::skEqual));
  EXPECT_EQ(file.RecordNumber(), 2);
  // skAfter skips every equal key: after D comes F, record 4. After "A" comes B, record 1.
  EXPECT_TRUE(file.SeekKey(Key("D").data(), TSearchKeyType::skAfter));
  EXPECT_EQ(file.RecordNumber(), 4);
  EXPECT_TRUE(file.SeekKey(Key("A").data(), TSearchKeyType::skAfter));
  EXPECT_EQ(file.RecordNumber(), 1);
  EXPECT_FALSE(file.SeekKey(Key("F").data(), TSearchKeyType::skAfter));
  EXPECT_FALSE(file.SeekKey(Key("G").data(), TSearchKeyType::skNotBefore));
  // The two failed seeks left the position on record 1, where the seek after "A" put it.
  EXPECT_EQ(file.RecordNumber(), 1);

  // Text from the program is converted and filled to the key length.
  TIndexCursor cursor(file);
  std::vector<uint8_t> key(kKeyBufferSize);
  EXPECT_EQ(cursor.KeyFromValue(std::string_view("F"), key.data()),
            TKeyExpression::TResultKind::kText);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key.data()), 8), "F       ");
  EXPECT_TRUE(file.SeekKey(key.data(), TSearchKeyType::skEqual));
  EXPECT_EQ(file.RecordNumber(), 4);
}

TEST_F(WalkTest, NumericKeysFromValues) {
  TIndexFile& file = Tag("NUM", "NUM");
  // Records 1..4 hold -5, 12.5, 100 and 3.
  for (double v : {-5.0, 12.5, 100.0, 3.0}) Add("", v);
  TIndexCursor cursor(file);
  std::vector<uint8_t> key(kKeyBufferSize);
  EXPECT_EQ(cursor.KeyFromValue(100.0, key.data()), TKeyExpression::TResultKind::kInteger);
  EXPECT_TRUE(file.SeekKey(key.data(), TSearchKeyType::skEqual));
  EXPECT_EQ(file.RecordNumber(), 3);
  cursor.KeyFromValue(0.0, key.data());
  // The smallest value not below 0 is 3, record 4.
  EXPECT_TRUE(file.SeekKey(key.data(), TSearchKeyType::skNotBefore));
  EXPECT_EQ(file.RecordNumber(), 4);
}

TEST_F(WalkTest, RangesLimitTheWalk) {
  TIndexFile& file = Tag("CODE", "CODE");
  // Records 1..4 hold D, B, A, C. The range includes both of its ends.
  for (const char* code : {"D", "B", "A", "C"}) Add(code);
  file.SetKeyRange(Key("B").data(), Key("C").data());
  EXPECT_EQ(Codes(file), (std::vector<std::string>{"B", "C"}));
  file.MoveLast();
  // Inside a range, MoveLast and then MovePrior stop at the range's last key.
  ASSERT_TRUE(file.MovePrior());
  EXPECT_EQ(CodeOf(file.RecordNumber()), "C");
  file.ClearKeyRange();
  EXPECT_EQ(Codes(file), (std::vector<std::string>{"A", "B", "C", "D"}));

  file.SetKeyRange(Key("E").data(), Key("Z").data());
  EXPECT_TRUE(Codes(file).empty());
  file.SetKeyRange(Key("0").data(), Key("0").data());
  EXPECT_TRUE(Codes(file).empty());
  // "B" sorts below "BB", so only "C" falls between BB and CC.
  file.SetKeyRange(Key("BB").data(), Key("CC").data());
  EXPECT_EQ(Codes(file), (std::vector<std::string>{"C"}));
  // Changes while a range is active keep it.
  Add("BC");
  Add("E");
  // "BC" is in the range and shows up; "E" is outside it.
  EXPECT_EQ(Codes(file), (std::vector<std::string>{"BC", "C"}));
}

TEST_F(WalkTest, RangesAcrossSeveralLevels) {
  TIndexFile& file = Tag("NUM", "NUM");
  // Record r holds NUM 1001 - r, and 1000 keys need more than one tree level.
  for (int i = 1000; i >= 1; --i) Add("", i);
  std::vector<uint8_t> low(kKeyBufferSize), high(kKeyBufferSize);
  TIndexCursor cursor(file);
  cursor.KeyFromValue(250, low.data());
  cursor.KeyFromValue(777, high.data());
  file.SetKeyRange(low.data(), high.data());
  std::vector<int64_t> records;
  file.MoveFirst();
  while (file.MoveNext()) records.push_back(file.RecordNumber());
  // NUM 250..777 with both ends included is 528 keys; the lowest, 250, is record 751.
  ASSERT_EQ(records.size(), 528u);
  EXPECT_EQ(records.front(), 1001 - 250);
  EXPECT_EQ(records.back(), 1001 - 777);
  std::vector<int64_t> back;
  file.MoveLast();
  while (file.MovePrior()) back.push_back(file.RecordNumber());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, records);
}

TEST_F(WalkTest, RangeComesBackWhenItsTagIsSelectedAgain) {
  TIndexFile& file = Tag("CODE", "CODE");
  Tag("NUM", "NUM");
  // NUM holds the character code of each record's CODE letter.
  for (const char* code : {"D", "B", "A", "C"}) Add(code, code[0]);
  file.UseTag("CODE");
  file.SetKeyRange(Key("B").data(), Key("C").data());
  file.UseTag("NUM");
  // The range belongs to the CODE tag; while NUM is selected it is inactive, and the NUM walk sees
  // all four records.
  EXPECT_FALSE(file.RangeActive());
  EXPECT_EQ(Walk(file, "NUM").size(), 4u);
  file.UseTag("CODE");
  EXPECT_TRUE(file.RangeActive());
  EXPECT_EQ(Codes(file), (std::vector<std::string>{"B", "C"}));
}

}  // namespace
}  // namespace xdbf::index::testing
