// The multiple-tag file's layout, byte by byte, and the file-level operations.

#include "dbf/byte_order.h"
#include "dbf/language_drivers.h"
#include "index_fixture.h"
#include "platform/system_facts.h"

namespace xdbf::index::testing {
namespace {

using dbf::GetLE16;
using dbf::GetLE32;
using xdbf::testing::TempDir;

// Views the raw file text as bytes for the little-endian readers.
const uint8_t* Bytes(const std::string& data) {
  return reinterpret_cast<const uint8_t*>(data.data());
}

class IndexFileTest : public ::testing::Test {
 protected:
  // Five fields, including a date and a logical for the refused-type test, with lang_id 201, which
  // the index header copies.
  void SetUp() override {
    table_path_ = dir_.File("REESTR.shd");
    index_path_ = dir_.File("REESTR.mdx");
    CreateTable(
        table_path_,
        {{"NAME", 'C', 20}, {"CODE", 'C', 8}, {"NUM", 'N', 10}, {"DATA", 'D', 8}, {"OK", 'L', 1}},
        dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
  }

  // Makes an index file on the fixture table directly, outside the engine, so the table does not
  // own it. The default ExclusiveCreate makes a new file.
  std::unique_ptr<TIndexFile> NewIndex(Mode mode = Mode::ExclusiveCreate) {
    auto file = std::make_unique<TIndexFile>(*table_);
    file->SetFileName(index_path_);
    file->SetMode(mode);
    file->Open();
    return file;
  }

  TempDir dir_;
  std::string table_path_, index_path_;
  std::unique_ptr<TDbfFile> table_;
};

TEST_F(IndexFileTest, NewFileHasTheExactHeader) {
  NewIndex()->Close();
  std::string data = ReadFileBytes(index_path_);
  // A new file is four 512-byte pages: the header and no tags.
  ASSERT_EQ(data.size(), 2048u);
  const uint8_t* b = Bytes(data);
  platform::SystemTime now = platform::LocalTime();
  EXPECT_EQ(b[0], 2);
  for (size_t at : {size_t{1}, size_t{44}}) {
    // The date is stored at both offsets as years since 1900, then month, then day.
    EXPECT_EQ(b[at], now.year - 1900);
    EXPECT_EQ(b[at + 1], now.month);
    EXPECT_EQ(b[at + 2], now.day);
  }
  // The stored name is the table's name without its extension, zero-padded to 16 bytes.
  EXPECT_EQ(data.substr(4, 16), std::string("REESTR\0\0\0\0\0\0\0\0\0\0", 16));
  // Two pages per block, so a block is 1024 bytes.
  EXPECT_EQ(GetLE16(b + 20), 2);
  EXPECT_EQ(GetLE16(b + 22), 1024);
  EXPECT_EQ(b[24], 1);
  EXPECT_EQ(b[25], 48);
  // Descriptors are 32 bytes for a level-4 table.
  EXPECT_EQ(b[26], 32);
  // No tags are in use yet.
  EXPECT_EQ(GetLE16(b + 28), 0);
  // The language byte copies the table's lang_id.
  EXPECT_EQ(b[31], 201);
  // A page count of 4 matches the file length.
  EXPECT_EQ(GetLE32(b + 32), 4u);
  EXPECT_EQ(b[529], 1);
  // The tag table and the rest of the header are zero.
  for (size_t i = 544; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(IndexFileTest, FirstTagTakesPagesFourAndSix) {
  auto file = NewIndex();
  file->CreateTag("NAME", "name", {});
  file->Flush();
  std::string data = ReadFileBytes(index_path_);
  // The tag header takes the block at page 4 and its empty root the block at page 6, so the file
  // is eight pages.
  ASSERT_EQ(data.size(), 4096u);
  const uint8_t* b = Bytes(data);
  EXPECT_EQ(GetLE16(b + 28), 1);
  EXPECT_EQ(GetLE32(b + 32), 8u);
  // Descriptor i lies at 512 + 32 × (i + 1) and begins with its header page.
  const uint8_t* d = b + 544;
  EXPECT_EQ(GetLE32(d), 4u);
  EXPECT_EQ(data.substr(548, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  // 0x10 appears for a tag on a plain field; tags made with ixExpression show 0x00 here.
  EXPECT_EQ(d[15], 0x10);
  EXPECT_EQ(d[19], 2);
  EXPECT_EQ(d[20], 'C');
  const uint8_t* h = b + 4 * 512;
  EXPECT_EQ(GetLE32(h), 6u);
  EXPECT_EQ(GetLE32(h + 4), 6u);
  EXPECT_EQ(h[8], 0x10);
  EXPECT_EQ(h[9], 'C');
  // NAME gives key length 20, entry length 24 (the key plus a 4-byte entry header) and 42 entries.
  // 42 × 24 = 1008 fits the 1024-byte block where 43 would not.
  EXPECT_EQ(GetLE16(h + 12), 20);
  EXPECT_EQ(GetLE16(h + 14), 42);
  EXPECT_EQ(GetLE16(h + 18), 24);
  EXPECT_EQ(GetLE16(h + 20), 2);
  EXPECT_EQ(h[23], 0);
  // The key expression text starts 24 bytes into the tag header.
  EXPECT_EQ(data.substr(2048 + 24, 5), std::string("NAME\0", 5));
  EXPECT_EQ(h[246], 1);
  // The root is an empty leaf.
  for (size_t i = 6 * 512; i < 8 * 512; ++i) ASSERT_EQ(b[i], 0) << i;
}

TEST_F(IndexFileTest, KeyGeometryFollowsTheKeyLength) {
  auto file = NewIndex();
  struct Case {
    const char* expression;
    int key_length, entry_length, max_entries;
    char type;
  };
  // Entry length is the key length plus four, rounded up to a multiple of four: 10 gives 16. NUM
  // keys are 12 bytes. Five NAMEs give 100, and nine 104-byte entries fit where ten would not.
  const Case cases[] = {{"CODE", 8, 12, 84, 'C'},
                        {"NUM", 12, 16, 63, 'N'},
                        {"NAME", 20, 24, 42, 'C'},
                        {"SUBSTR(NAME,1,10)", 10, 16, 63, 'C'},
                        {"NAME+NAME+NAME+NAME+NAME", 100, 104, 9, 'C'}};
  int i = 0;
  for (const Case& c : cases) {
    file->CreateTag(c.expression, "T" + std::to_string(i), {TIndexOption::ixExpression});
    file->Flush();
    std::string data = ReadFileBytes(index_path_);
    // Each pass adds one tag, so the i-th descriptor is the one just made.
    const uint8_t* d = Bytes(data) + 544 + 32 * i;
    const uint8_t* h = Bytes(data) + 512 * GetLE32(d);
    EXPECT_EQ(d[15], 0x00) << c.expression;
    EXPECT_EQ(d[20], c.type) << c.expression;
    EXPECT_EQ(GetLE16(h + 12), c.key_length) << c.expression;
    EXPECT_EQ(GetLE16(h + 18), c.entry_length) << c.expression;
    EXPECT_EQ(GetLE16(h + 14), c.max_entries) << c.expression;
    // KeyLength matches the tag just created, which CreateTag leaves selected.
    EXPECT_EQ(file->KeyLength(), c.key_length);
    ++i;
  }
}

TEST_F(IndexFileTest, OptionsSetTheKeyFlags) {
  auto file = NewIndex();
  file->CreateTag("CODE", "A", {TIndexOption::ixUnique});
  file->CreateTag("CODE", "B", {TIndexOption::ixPrimary, TIndexOption::ixDescending});
  file->CreateTag("NUM", "C", {TIndexOption::ixDescending});
  file->Flush();
  std::string data = ReadFileBytes(index_path_);
  auto header = [&](int i) { return Bytes(data) + 512 * GetLE32(Bytes(data) + 544 + 32 * i); };
  // The flag bytes are 0x50 for unique, 0x78 for primary with descending and 0x08 for descending
  // alone. Byte 23 holds 0x01 for both unique and primary.
  EXPECT_EQ(header(0)[8], 0x50);
  EXPECT_EQ(header(0)[23], 0x01);
  EXPECT_EQ(header(1)[8], 0x78);
  EXPECT_EQ(header(1)[23], 0x21);
  EXPECT_EQ(header(2)[8], 0x08);
  // Lookup ignores case, and ixPrimary reads back as distinct, not unique.
  TTagInfo b = file->DescribeTag("b");
  EXPECT_TRUE(b.distinct);
  EXPECT_FALSE(b.unique);
  EXPECT_TRUE(b.descending);
  EXPECT_EQ(b.expression, "CODE");
  EXPECT_EQ(b.Options(), (TIndexOptions{TIndexOption::ixExpression, TIndexOption::ixDescending,
                                        TIndexOption::ixPrimary}));
  TTagInfo a = file->DescribeTag("A");
  EXPECT_TRUE(a.unique);
  EXPECT_FALSE(a.descending);
  EXPECT_EQ(a.Options(), (TIndexOptions{TIndexOption::ixExpression, TIndexOption::ixUnique}));
}

TEST_F(IndexFileTest, FortyEighthTagIsRefusedAndChangesNothing) {
  auto file = NewIndex();
  // 47 tags fill the file.
  for (int i = 0; i < 47; ++i) file->CreateTag("CODE", "T" + std::to_string(i), {});
  file->Flush();
  const std::string before = ReadFileBytes(index_path_);
  try {
    file->CreateTag("CODE", "ONEMORE", {});
    ADD_FAILURE() << "a 48th tag was created";
  } catch (const dbf::EDbfError& error) {
    EXPECT_STREQ(error.what(), "Can not create index: too many indexes in file.");
  }
  file->Flush();
  // The refused tag wrote nothing: the flushed bytes are identical.
  EXPECT_EQ(ReadFileBytes(index_path_), before);
  EXPECT_EQ(file->TagCount(), 47);
}

TEST_F(IndexFileTest, DeletingATagMovesTheDescriptorsDown) {
  auto file = NewIndex();
  file->CreateTag("NAME", "FIRST", {});
  file->CreateTag("CODE", "SECOND", {});
  file->CreateTag("NUM", "THIRD", {});
  file->Flush();
  // The page count is taken before deleting.
  const uint32_t pages = GetLE32(Bytes(ReadFileBytes(index_path_)) + 32);
  file->DeleteTag("first");
  file->Flush();
  std::string data = ReadFileBytes(index_path_);
  EXPECT_EQ(GetLE16(Bytes(data) + 28), 2);
  // SECOND moved into the first slot and THIRD, with key type 'N', into the second. The freed
  // third slot is zeroed.
  EXPECT_EQ(data.substr(548, 7), std::string("SECOND\0", 7));
  EXPECT_EQ(data.substr(576 + 4, 6), std::string("THIRD\0", 6));
  EXPECT_EQ(Bytes(data)[576 + 20], 'N');
  for (size_t i = 608; i < 640; ++i) EXPECT_EQ(Bytes(data)[i], 0) << i;
  // Deleting a tag does not lower the page count.
  EXPECT_EQ(GetLE32(Bytes(data) + 32), pages);
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"SECOND", "THIRD"}));
  // Tags still resolve after the move.
  file->UseTag("THIRD");
  EXPECT_EQ(file->Expression(), "NUM");
}

TEST_F(IndexFileTest, TagNamesAreCutAndFoundIgnoringCase) {
  auto file = NewIndex();
  file->CreateTag("NAME", "family", {});
  file->CreateTag("CODE", "TWELVECHARSX", {});
  // Names are stored in upper case and cut to ten characters.
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"FAMILY", "TWELVECHAR"}));
  EXPECT_EQ(file->FindTag("family"), 0);
  // Lookup compares against the cut name, so the full twelve-character name is not found.
  EXPECT_EQ(file->FindTag("TWELVECHARSX"), -1);
  EXPECT_EQ(file->FindTag("twelvechar"), 1);
}

TEST_F(IndexFileTest, Level7TablesGetLongNamesInWiderDescriptors) {
  const std::string path7 = dir_.File("SEVEN.dbf");
  CreateTable(path7, {{"NAME", 'C', 20}}, dbf::TXBaseVersion::xBaseVII);
  auto table7 = OpenTable(path7, Mode::ExclusiveOpen);
  const std::string long_name = "A_RATHER_LONG_TAG_NAME_OF_30CH";
  // Level-7 tables take names longer than ten characters; this one has 30.
  ASSERT_NE(OpenIndexFile(*table7, long_name, "NAME", true, {}), nullptr);
  OpenIndexFile(*table7, "SECOND", "NAME", true, {});
  table7.reset();
  std::string data = ReadFileBytes(dir_.File("SEVEN.mdx"));
  const uint8_t* b = Bytes(data);
  // Version byte 3 and 48-byte descriptors mark the level-7 form. Descriptors lie at 512 + 48 × (i
  // + 1), that is 560 and 608, with the key type 42 bytes in.
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[26], 48);
  EXPECT_EQ(data.substr(560 + 4, long_name.size() + 1), long_name + std::string(1, '\0'));
  EXPECT_EQ(b[560 + 42], 'C');
  EXPECT_EQ(data.substr(608 + 4, 7), std::string("SECOND\0", 7));
  // Read back with the level-7 form.
  auto reopened = OpenTable(path7, Mode::ExclusiveOpen);
  EXPECT_EQ(reopened->IndexNames().size(), 2u);
  TIndexFile* file = ProductionIndexFile(*reopened);
  ASSERT_NE(file, nullptr);
  // On reopen the tag format is taken from the file.
  EXPECT_EQ(file->TagFormat(), 7);
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{long_name, "SECOND"}));
}

TEST_F(IndexFileTest, DescriptorSizeIsReadFromTheHeader) {
  auto file = NewIndex();
  file->CreateTag("CODE", "CODE", {});
  file->Close();
  // Move the descriptor to where size 48 puts it.
  std::string data = ReadFileBytes(index_path_);
  // The descriptor moves from 544 (slot 0 at size 32) to 560 (slot 0 at size 48), and byte 26
  // states the new size. Reading must use the stated size to find it.
  std::string descriptor = data.substr(544, 32);
  std::fill(data.begin() + 544, data.begin() + 576, '\0');
  data.replace(560, 32, descriptor);
  data[26] = 48;
  WriteFileBytes(index_path_, data);
  auto reread = NewIndex(Mode::ExclusiveOpen);
  EXPECT_EQ(reread->TagNames(), (std::vector<std::string>{"CODE"}));
  reread->UseTag("CODE");
  EXPECT_EQ(reread->Expression(), "CODE");
  EXPECT_EQ(reread->KeyLength(), 8);
}

TEST_F(IndexFileTest, ImpossibleGeometryIsRepairedOnRead) {
  auto file = NewIndex();
  file->CreateTag("NAME", "NAME", {});
  file->Close();
  std::string data = ReadFileBytes(index_path_);
  uint8_t* h = reinterpret_cast<uint8_t*>(data.data()) + 4 * 512;
  // A key length of 120 is above the 100-byte limit. Reading replaces it with 100, and the tag can
  // still take a key and be walked.
  dbf::PutLE16(h + 12, 120);
  dbf::PutLE16(h + 18, 124);
  dbf::PutLE16(h + 14, 9);
  WriteFileBytes(index_path_, data);
  auto reread = NewIndex(Mode::ExclusiveOpen);
  reread->UseTag("NAME");
  EXPECT_EQ(reread->KeyLength(), 100);
  Record(*table_).Text("NAME", "still works").Append();  // no index attached: just data
  // Inserting straight into the file as record 1 and walking it shows the replaced geometry works.
  reread->InsertRecord(1, Record(*table_).Text("NAME", "x").Image());
  reread->MoveFirst();
  EXPECT_TRUE(reread->MoveNext());
  EXPECT_EQ(reread->RecordNumber(), 1);
}

TEST_F(IndexFileTest, InitialisingGivesEveryTagNewBlocksAndCutsTheFile) {
  auto file = NewIndex();
  file->CreateTag("NAME", "A", {});
  file->CreateTag("CODE", "B", {});
  file->CreateTag("NUM", "C", {});
  // 300 keys spread over enough blocks to pass 16 pages.
  for (int i = 0; i < 300; ++i)
    file->InsertRecord(i + 1, Record(*table_).Text("NAME", "n" + std::to_string(i)).Image());
  file->Flush();
  ASSERT_GT(ReadFileBytes(index_path_).size(), 8192u);
  // InitialiseFile drops every key and lays the tags out afresh. Headers go to pages 4, 6 and 8
  // and roots to 10, 12 and 14, for a page count of 16, which is 8192 bytes.
  file->InitialiseFile();
  file->Flush();
  std::string data = ReadFileBytes(index_path_);
  ASSERT_EQ(data.size(), 8192u);
  const uint8_t* b = Bytes(data);
  EXPECT_EQ(GetLE16(b + 28), 3);
  EXPECT_EQ(GetLE32(b + 32), 16u);
  for (int i = 0; i < 3; ++i) {
    const uint32_t header_page = GetLE32(b + 544 + 32 * i);
    EXPECT_EQ(header_page, 4u + 2 * i);
    EXPECT_EQ(GetLE32(b + 512 * header_page), 10u + 2 * i);
  }
  EXPECT_EQ(file->TagNames(), (std::vector<std::string>{"A", "B", "C"}));
  file->UseTag("A");
  file->MoveFirst();
  // The tags are empty afterwards.
  EXPECT_FALSE(file->MoveNext());
}

TEST_F(IndexFileTest, KeysOfLogicalAndDateResultsAreRefused) {
  auto file = NewIndex();
  // DATA is a date and OK a logical; neither result may key a tag, and no tag is left behind.
  for (const char* expression : {"DATA", "OK"}) {
    try {
      file->CreateTag(expression, "BAD", {});
      ADD_FAILURE() << expression;
    } catch (const dbf::EDbfError& error) {
      EXPECT_STREQ(error.what(), "Invalid index type: can only be string or float.");
    }
  }
  EXPECT_EQ(file->TagCount(), 0);
  try {
    file->CreateTag("NOSUCH", "BAD", {});
    ADD_FAILURE() << "unknown field accepted";
  } catch (const dbf::EDbfError& error) {
    EXPECT_STREQ(error.what(), "Index based on unknown field \"NOSUCH\".");
  }
}

TEST_F(IndexFileTest, TagChangesNeedExclusiveUse) {
  auto file = NewIndex();
  file->CreateTag("NAME", "NAME", {});
  file->Close();
  table_.reset();
  // The table is reopened shared, and the index file is opened read-write shared on it.
  table_ = OpenTable(table_path_, Mode::ReadWriteOpen);
  auto shared = NewIndex(Mode::ReadWriteOpen);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      // Creating and deleting are both refused, and the tag list is unchanged.
      if (attempt == 0) shared->CreateTag("CODE", "CODE", {});
      if (attempt == 1) shared->DeleteTag("NAME");
      ADD_FAILURE() << attempt;
    } catch (const dbf::EDbfError& error) {
      EXPECT_STREQ(error.what(), "Exclusive access is required for this operation.");
    }
  }
  EXPECT_EQ(shared->TagNames(), (std::vector<std::string>{"NAME"}));
}

// The index was made under another language driver than the table's.
TEST_F(IndexFileTest, LanguageMismatchAsksTheHandler) {
  // Records are 1 b, 2 a, 3 c, so the NAME order is 2, 1, 3.
  for (const char* name : {"b", "a", "c"}) Record(*table_).Text("NAME", name).Append();
  ASSERT_NE(OpenIndexFile(*table_, "NAME", "NAME", true, {}), nullptr);
  table_.reset();
  std::string data = ReadFileBytes(index_path_);
  // The language byte is changed away from the table's 201.
  data[31] = 38;
  WriteFileBytes(index_path_, data);

  // No handler: the table opens without the index.
  auto plain = OpenTable(table_path_, Mode::ExclusiveOpen);
  // With no locale handler, the mismatched file is not attached.
  EXPECT_EQ(plain->ProductionIndex(), nullptr);
  EXPECT_EQ(plain->IndexFileByName("NAME"), nullptr);
  plain.reset();

  for (auto solution : {dbf::TLocaleSolution::lsNoEdit, dbf::TLocaleSolution::lsBinary}) {
    // The table is built by hand, so the engine is registered here as OpenTable would.
    RegisterIndexEngine();
    auto table = std::make_unique<TDbfFile>();
    table->SetFileName(table_path_);
    table->SetMode(Mode::ExclusiveOpen);
    dbf::TLocaleError seen = dbf::TLocaleError::leNone;
    // The handler receives leNotAvailable and answers with the solution under test.
    table->SetOnLocaleError([&](dbf::TLocaleError& error, dbf::TLocaleSolution& answer) {
      seen = error;
      answer = solution;
    });
    table->Open();
    EXPECT_EQ(seen, dbf::TLocaleError::leNotAvailable);
    TIndexFile* file = ProductionIndexFile(*table);
    ASSERT_NE(file, nullptr);
    // Either answer attaches the file, and it keeps its order.
    EXPECT_EQ(Walk(*file, "NAME"), (std::vector<int64_t>{2, 1, 3}));
    const int64_t added = Record(*table).Text("NAME", "0").Append();
    const bool read_only = solution == dbf::TLocaleSolution::lsNoEdit;
    // lsNoEdit forces the file read-only, so the appended "0" is missing from the walk. lsBinary
    // keeps it writable, and "0" sorts first.
    EXPECT_EQ(file->ForceReadOnly(), read_only);
    EXPECT_EQ(Walk(*file, "NAME"),
              read_only ? (std::vector<int64_t>{2, 1, 3}) : (std::vector<int64_t>{added, 2, 1, 3}));
  }
}

}  // namespace
}  // namespace xdbf::index::testing
