/*
 * Checks how empty tables are created: levels and xBase versions map both ways, and
 * CreateEmptyTable's output opens through TDbfFile with the expected layout. It also checks that
 * creation never overwrites a table or memo file, that the header takes its date from the clock in
 * force, and that TableLayoutProblem refuses fields a header or record cannot hold before any file
 * is written. ReadBytes and WriteBytes move whole files as strings so that results can be compared
 * byte for byte.
 */
#include "dbf/table_creation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using testing::TempDir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  // A file that cannot be opened passes no characters, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The default open mode truncates, so the file holds exactly the given bytes afterwards.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TableLevelTest, LevelsAndVersionsMapBothWays) {
  for (const auto& [level, version] :
       std::vector<std::pair<int, TXBaseVersion>>{{3, TXBaseVersion::xBaseIII},
                                                  {4, TXBaseVersion::xBaseIV},
                                                  {7, TXBaseVersion::xBaseVII},
                                                  {25, TXBaseVersion::xFoxPro}}) {
    EXPECT_EQ(TableLevelOf(version), level);
    EXPECT_EQ(VersionOfTableLevel(level), version);
  }
  // Level 5 belongs to no version, yet it maps to xBaseIV, so this mapping accepts more levels
  // than it produces.
  EXPECT_EQ(VersionOfTableLevel(5), TXBaseVersion::xBaseIV);
}

TEST(CreateEmptyTableTest, MakesATableThatOpensWithItsFields) {
  struct Case {
    TXBaseVersion version;
    uint8_t language_id;
    uint8_t expected_language_id;
    const char* memo_extension;
    uint32_t header_length;
    uint32_t memo_length;
  };
  // Header lengths: 32 bytes plus 32 per descriptor plus one terminating byte. Level 7 uses 68
  // plus 48 per descriptor, and FoxPro adds 263 bytes after the terminator. The memo field takes
  // 10 bytes, or 4 in FoxPro.
  const Case cases[] = {
      {TXBaseVersion::xBaseIII, 0xC9, 0, ".dbt", 32 + 3 * 32 + 1, 10},
      {TXBaseVersion::xBaseIV, 0xC9, 0xC9, ".dbt", 32 + 3 * 32 + 1, 10},
      {TXBaseVersion::xBaseVII, 0x26, 0x26, ".dbt", 68 + 3 * 48 + 1, 10},
      {TXBaseVersion::xFoxPro, 0x65, 0x65, ".fpt", 32 + 3 * 32 + 1 + 263, 4},
  };
  const std::vector<FieldSpec> fields = {{"NAME", 'C', 30}, {"AMT", 'N', 10, 2}, {"NOTE", 'M'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(TableLevelOf(c.version));
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    CreateEmptyTable(path, c.version, c.language_id, fields);
    // A memo field makes the creation write a non-empty memo file beside the table, with the
    // extension of the version.
    EXPECT_FALSE(ReadBytes(dir.File(std::string("t") + c.memo_extension)).empty());

    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(TPagedFileMode::ReadOnly);
    table.Open();
    EXPECT_EQ(table.Version(), c.version);
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.HeaderSize(), c.header_length);
    // The record holds one leading byte, then the fields: 30 + 10 + the memo width.
    EXPECT_EQ(table.RecordSize(), 1u + 30 + 10 + c.memo_length);
    // Level 3 keeps no language id to compare, so its case skips this check.
    if (c.version != TXBaseVersion::xBaseIII) {
      EXPECT_EQ(table.FileLangId(), c.expected_language_id);
    }
    ASSERT_EQ(table.FieldDefs().Count(), 3);
    EXPECT_EQ(table.FieldDefs().Items(1).FieldName(), "AMT");
    EXPECT_EQ(table.FieldDefs().Items(1).Precision(), 2);
    EXPECT_TRUE(table.FieldDefs().Items(2).IsBlob());
  }
}

TEST(CreateEmptyTableTest, NeverReplacesATableOrAMemoFile) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  WriteBytes(table, "precious");
  try {
    CreateEmptyTable(table, TXBaseVersion::xBaseIV, 0, std::vector<FieldSpec>{{"A", 'C', 1}});
    FAIL() << "an existing table was replaced";
  } catch (const platform::Exception& e) {
    // An existing table is refused with its path in the message, and its bytes are left as they
    // were.
    EXPECT_EQ(std::string(e.what()), table + ": the file exists; not replaced");
  }
  EXPECT_EQ(ReadBytes(table), "precious");

  const std::string other = dir.File("u.dbf");
  WriteBytes(dir.File("u.dbt"), "old memos");
  EXPECT_THROW(
      CreateEmptyTable(other, TXBaseVersion::xBaseIV, 0, std::vector<FieldSpec>{{"NOTE", 'M'}}),
      platform::Exception);
  // An existing memo file is also refused, and the table beside it is not created either.
  EXPECT_FALSE(std::ifstream(other).good());
  EXPECT_EQ(ReadBytes(dir.File("u.dbt")), "old memos");
}

TEST(CreateEmptyTableTest, TheHeaderCarriesTheClocksDate) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  {
    // The fixed clock is in force only inside this scope, so the creation stamps its date.
    const platform::TFixedClock clock(platform::EncodeDate(2031, 7, 9));
    CreateEmptyTable(table, TXBaseVersion::xBaseIV, 0, std::vector<FieldSpec>{{"A", 'C', 1}});
  }
  const std::string bytes = ReadBytes(table);
  ASSERT_GE(bytes.size(), 4u);
  // Bytes 1 to 3 hold the year minus 1900, the month and the day.
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 2031 - 1900);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 7);
  EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 9);
}

TEST(CreateEmptyTableTest, RefusesFieldsTheHeaderCannotHold) {
  struct Case {
    const char* what;
    TXBaseVersion version;
    int count;
    int size;
    std::string problem;
  };
  const std::string record = "the fields make a record longer than 65535 bytes";
  const std::string header = "too many fields for one table header";
  // Record limit: 258 × 254 + 1 = 65533 fits, but 259 fields give 65787. Header limit: 32 + 2046 ×
  // 32 + 1 = 65505 fits, but 2047 gives 65537. Level 7 gives 68 + 1364 × 48 + 1 = 65541. FoxPro
  // gives 32 + 2039 × 32 + 1 + 263 = 65544. Each of these is refused for passing 65535.
  const Case cases[] = {
      {"258 full text fields fit", TXBaseVersion::xBaseIV, 258, 254, ""},
      {"259 do not", TXBaseVersion::xBaseIV, 259, 254, record},
      {"2046 descriptors fit", TXBaseVersion::xBaseIV, 2046, 1, ""},
      {"2047 do not", TXBaseVersion::xBaseIV, 2047, 1, header},
      {"level 7 descriptors are longer", TXBaseVersion::xBaseVII, 1364, 1, header},
      {"FoxPro adds its backlink", TXBaseVersion::xFoxPro, 2039, 1, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDbfFieldDefs defs(c.version);
    for (int i = 0; i < c.count; ++i) {
      TDbfFieldDef& field = defs.Add();
      field.SetFieldName("F" + std::to_string(i));
      field.SetSize(c.size);
      field.SetNativeFieldType('C');
    }
    // An empty problem string means the layout fits. Otherwise it is the exact message for the
    // limit that was passed.
    EXPECT_EQ(TableLayoutProblem(c.version, defs), c.problem);
    if (c.problem.empty()) continue;
    TempDir dir;
    EXPECT_THROW(CreateEmptyTable(dir.File("t.dbf"), c.version, 0, defs), EDbfError);
    // A refused layout throws EDbfError before any table file is written.
    EXPECT_FALSE(std::ifstream(dir.File("t.dbf")).good());
  }
}

TEST(CreateEmptyTableTest, RefusesAnUnknownTypeLetter) {
  TempDir dir;
  EXPECT_THROW(CreateEmptyTable(dir.File("t.dbf"), TXBaseVersion::xBaseIV, 0,
                                std::vector<FieldSpec>{{"A", 'Q', 5}}),
               EDbfError);
  // An unknown type letter is refused the same way, without writing a file.
  EXPECT_FALSE(std::ifstream(dir.File("t.dbf")).good());
}

}  // namespace
}  // namespace xdbf::dbf
