// The xdbf program, run as a user runs it: arguments, standard input, output, exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/language_drivers.h"
#include "support/temp_dir.h"
#include "tools/xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// --- Hand-made tables: the bytes other dBase programs write, built here without the engine.

struct FieldDesc {
  // Name bytes, copied to the start of the 32-byte descriptor ahead of the type byte at offset 11.
  std::string name;
  // One-letter dBase type code, written at descriptor offset 11; an unknown letter such as 'V'
  // makes the table invalid to the tool.
  char type;
  // Width in bytes, kept in a single descriptor byte; the record length is one flag byte plus the
  // sum of these widths.
  int length;
  int decimals = 0;
};

// Builds a dBase table file byte by byte: a 32-byte header, one 32-byte descriptor per field, the
// 0x0D terminator, backlink zero bytes, the records as given, then the 0x1A end marker. Record
// count, header length and record length are computed from the arguments, so a test damages them
// only by editing the result. Example: two 8-byte fields with backlink 263 give header length
// 32+64+1+263 = 360 and record length 17.
std::string TableImage(uint8_t version, uint8_t language_id, const std::vector<FieldDesc>& fields,
                       const std::vector<std::string>& records, size_t backlink = 0) {
  // Starts at 1 for the deletion flag byte: '*' marks a deleted record and a space a live one, as
  // TextKindsTable's records show.
  size_t record_length = 1;
  for (const FieldDesc& field : fields) record_length += static_cast<size_t>(field.length);
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(version);
  // Bytes 1 to 3 are the header's last-update field; fixed values keep every image identical from
  // run to run.
  bytes[1] = 124;
  bytes[2] = 1;
  bytes[3] = 1;
  // Record count at offset 4 in 4 bytes, header length at 8 and record length at 10 in 2 bytes
  // each, all little-endian.
  PutLE(bytes, 4, static_cast<uint32_t>(records.size()), 4);
  PutLE(bytes, 8, static_cast<uint32_t>(32 + 32 * fields.size() + 1 + backlink), 2);
  PutLE(bytes, 10, static_cast<uint32_t>(record_length), 2);
  // Offset 29 is the language driver byte; 0 leaves the code page to the reader, which
  // CodePageOptionReadsTextWithoutChangingTheFile relies on.
  bytes[29] = static_cast<char>(language_id);
  for (const FieldDesc& field : fields) {
    std::string descriptor(32, '\0');
    // Name at offset 0, type at 11, length at 16, decimal count at 17; every other descriptor byte
    // stays zero.
    descriptor.replace(0, field.name.size(), field.name);
    descriptor[11] = field.type;
    descriptor[16] = static_cast<char>(field.length);
    descriptor[17] = static_cast<char>(field.decimals);
    bytes += descriptor;
  }
  bytes += '\x0D';
  bytes.append(backlink, '\0');
  for (const std::string& record : records) {
    // A record of the wrong size is reported as a test failure, not rejected; it is still
    // appended.
    EXPECT_EQ(record.size(), record_length) << record;
    bytes += record;
  }
  bytes += '\x1A';
  return bytes;
}

// A dBase IV memo file holding each text in a block of its own, from block 1.
std::string MemoImage(const std::vector<std::string>& texts) {
  // Block 0 is the memo header; offset 0 holds the next free block, texts.size()+1, since text k
  // lands in block k+1: two texts fill blocks 1 and 2 and make it 3.
  std::string bytes(512, '\0');
  PutLE(bytes, 0, static_cast<uint32_t>(texts.size() + 1), 4);
  // Block length 512 at offset 20, the value info later reports as block_length.
  PutLE(bytes, 20, 512, 2);
  for (const std::string& text : texts) {
    // Each block opens with a 4-byte marker and a 4-byte length that counts those 8 header bytes
    // plus the text, so "abc" gives 11. The block is space-padded to 512 bytes, so one block holds
    // a text of at most 504 bytes.
    std::string block = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0') + text;
    PutLE(block, 4, static_cast<uint32_t>(8 + text.size()), 4);
    block.resize(512, ' ');
    bytes += block;
  }
  return bytes;
}

// Concatenates pieces so a record can be written field by field, each piece at its field's width.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined += part;
  return joined;
}

// Pads with spaces to width, or cuts to it when the text is longer: Pad("gone", 12) is "gone" plus
// 8 spaces.
std::string Pad(const std::string& text, size_t width) {
  std::string padded = text;
  padded.resize(width, ' ');
  return padded;
}

// A level-4 table in code page 1251 with one field of each text kind; record 2 is deleted.
class TextKindsTable : public XdbfTest {
 protected:
  void SetUp() override {
    // Widths 1+12+8+5+8+1+10 make 45-byte records, the flag byte included.
    const std::vector<FieldDesc> fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 8, 2},
                                           {"COUNT", 'N', 5}, {"DAY", 'D', 8},
                                           {"FLAG", 'L', 1},  {"NOTE", 'M', 10}};
    // Record 1 points its memo at block 1 and record 5 at block 2. Record 3 is all blanks with a
    // '?' logical. Record 4 holds edge values: ".5", "-0", a day its month lacks, "n" and an
    // all-zero memo pointer. Record 5 holds "+3.", an overflowed "*****", a date containing a
    // space, and "y".
    const std::vector<std::string> records = {
        Join(
            {" ", Pad("\xA8\xEB\xEA\xE0", 12), "   -1.50", "   42", "20240229", "T", "         1"}),
        Join({"*", Pad("gone", 12), "    1.00", "    1", "20000101", "F", Pad("", 10)}),
        Join({" ", Pad("", 12), Pad("", 8), Pad("", 5), Pad("", 8), "?", Pad("", 10)}),
        Join({" ", Pad("a\"b\\c,\x01", 12), "      .5", "   -0", "20230231", "n", "0000000000"}),
        Join({" ", Pad("  lead", 12), "  +3.   ", "*****", "2024 101", "y", "         2"}),
    };
    table_ = Path("kinds.dbf");
    // 0x8B is the version byte create writes at level 4 (see CreatedTablesDescribeThemselves),
    // whose memo file sits beside the table as kinds.dbt.
    WriteFileBytes(table_, TableImage(0x8B, 0xC9, fields, records));
    // The two texts go to blocks 1 and 2, matching the memo pointers of records 1 and 5.
    WriteFileBytes(Path("kinds.dbt"),
                   MemoImage({"\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", "Line1\r\nLine2\t\"q\""}));
  }

  std::string table_;
};

TEST_F(TextKindsTable, DumpGivesEveryValueInItsJsonForm) {
  // Without --deleted, record 2 is left out. Numbers keep their stored digits rather than the
  // field's decimal count: "   -1.50" dumps as -1.50, "      .5" as 0.5 and "  +3.   " as 3.
  // Blanks, the '?' logical, "*****", the missing day, the date with a space and the zero memo
  // pointer all become null, while "-0" becomes 0.
  EXPECT_EQ(
      Ok({"dump", table_}),
      R"({"_recno":1,"_deleted":false,"NAME":"Ёлка","AMOUNT":-1.50,"COUNT":42,"DAY":"2024-02-29","FLAG":true,"NOTE":"Привет, мир"}
{"_recno":3,"_deleted":false,"NAME":null,"AMOUNT":null,"COUNT":null,"DAY":null,"FLAG":null,"NOTE":null}
{"_recno":4,"_deleted":false,"NAME":"a\"b\\c,\u0001","AMOUNT":0.5,"COUNT":0,"DAY":null,"FLAG":false,"NOTE":null}
{"_recno":5,"_deleted":false,"NAME":"  lead","AMOUNT":3,"COUNT":null,"DAY":null,"FLAG":true,"NOTE":"Line1\r\nLine2\t\"q\""}
)");
}

TEST_F(TextKindsTable, DeletedRecordsShowOnlyWhenAskedFor) {
  // With --deleted, all five records appear in file order, so lines[i] is record i+1 and only
  // lines[1] is deleted.
  const std::vector<std::string> lines = Lines(Ok({"dump", "--deleted", table_}));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(
      lines[1],
      R"({"_recno":2,"_deleted":true,"NAME":"gone","AMOUNT":1.00,"COUNT":1,"DAY":"2000-01-01","FLAG":false,"NOTE":null})");
  for (size_t i = 0; i < lines.size(); ++i) {
    const json record = json::parse(lines[i]);
    EXPECT_EQ(record["_recno"], i + 1);
    EXPECT_EQ(record["_deleted"], i == 1);
  }
}

TEST_F(TextKindsTable, CsvQuotesFieldsThatNeedIt) {
  // CSV ends lines with CRLF and keeps the JSON column order; the _recno and _deleted columns
  // appear only with --deleted, as the second call shows. A value holding a comma, a quote or a
  // line break is quoted, with inner quotes doubled. Leading spaces alone do not force quotes, and
  // null becomes an empty cell.
  EXPECT_EQ(Ok({"dump", "--format", "csv", "--deleted", table_}),
            "_recno,_deleted,NAME,AMOUNT,COUNT,DAY,FLAG,NOTE\r\n"
            "1,false,Ёлка,-1.50,42,2024-02-29,true,\"Привет, мир\"\r\n"
            "2,true,gone,1.00,1,2000-01-01,false,\r\n"
            "3,false,,,,,,\r\n"
            "4,false,\"a\"\"b\\c,\x01\",0.5,0,,false,\r\n"
            "5,false,  lead,3,,,true,\"Line1\r\nLine2\t\"\"q\"\"\"\r\n");
  const std::string without_deleted = Ok({"dump", "--format=csv", table_});
  EXPECT_TRUE(without_deleted.starts_with("NAME,AMOUNT,COUNT,DAY,FLAG,NOTE\r\nЁлка,"))
      << without_deleted;
  EXPECT_EQ(without_deleted.find("gone"), std::string::npos);
}

TEST_F(TextKindsTable, ReadableTableAlignsColumnsByDisplayWidth) {
  // Four records, since deleted record 2 is left out; lines[2] is the first record.
  const std::vector<std::string> lines = Lines(Ok({"dump", "--format", "table", table_}));
  ASSERT_EQ(lines.size(), 6u);  // header, rule, four records
  EXPECT_NE(lines[2].find("Ёлка"), std::string::npos);
  // Every separator sits in the same display column on every line.
  auto separator_columns = [](const std::string& line) {
    // Counts display columns by code point: UTF-8 continuation bytes (10xxxxxx) add no column, so
    // a two-byte Cyrillic letter takes one column. Positions of '|' and '+' are collected in
    // ascending order, as std::includes needs.
    std::vector<int> columns;
    int column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<uint8_t>(line[i]);
      if ((byte & 0xC0) == 0x80) continue;
      if (line[i] == '|' || line[i] == '+') columns.push_back(column);
      ++column;
    }
    return columns;
  };
  // The rule line holds only the table's own separators: six of them, one between each pair of the
  // seven columns (record number and six fields).
  const std::vector<int> expected = separator_columns(lines[1]);
  EXPECT_EQ(expected.size(), 6u);
  for (const std::string& line : lines) {
    std::vector<int> columns = separator_columns(line);
    // Text in a cell may hold '|' itself; the table's own separators are a superset here.
    EXPECT_TRUE(std::includes(columns.begin(), columns.end(), expected.begin(), expected.end()))
        << line;
  }
}

TEST_F(XdbfTest, ReadableTableCutsLongTextOnCharacterBoundaries) {
  ASSERT_EQ(Ok({"create", "--codepage", "1251", Path("t.dbf"), "NAME:C:60"}), "");
  std::string name;
  // Each "Щука " is 5 characters in 9 bytes (four two-byte letters and a space), so 12 copies give
  // 60 characters in 108 bytes.
  for (int i = 0; i < 12; ++i) name += "Щука ";  // 60 characters, 108 bytes of UTF-8
  Ok({"append", Path("t.dbf")}, json{{"name", name}}.dump() + "\n");
  // The first 39 characters, then the ellipsis, fill the 40 columns of the cell.
  std::string prefix;
  // Copies whole characters: a byte with its high bit set starts a two-byte letter here, and any
  // other byte is one ASCII character. 39 characters are seven full "Щука " (35) plus "Щука" (4),
  // so the prefix ends on a letter, not on a space.
  for (size_t i = 0, characters = 0; characters < 39; ++characters) {
    const size_t length = (static_cast<uint8_t>(name[i]) & 0x80) ? 2 : 1;
    prefix += name.substr(i, length);
    i += length;
  }
  const std::vector<std::string> lines = Lines(Ok({"dump", "--format", "table", Path("t.dbf")}));
  // Header, rule and the one record; the record's row is its number, the separator, then the cut
  // text.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "1 | " + prefix + "…");
}

TEST_F(XdbfTest, BinaryValuesJsonCannotHoldAreNull) {
  // FoxPro doubles (little-endian) and date-times (Julian day, milliseconds).
  auto record = [](uint64_t double_bits, uint32_t julian, uint32_t milliseconds) {
    // 17 bytes: the deletion flag, then the 8-byte B field at offset 1 and the 8-byte T field at
    // offset 9.
    std::string bytes(17, ' ');
    // The double's low 32 bits go at offset 1 and its high 32 at offset 5, which together make the
    // little-endian 8 bytes.
    PutLE(bytes, 1, static_cast<uint32_t>(double_bits), 4);
    PutLE(bytes, 5, static_cast<uint32_t>(double_bits >> 32), 4);
    // T holds a Julian day number and then milliseconds since midnight; 25689000 ms is 7·3600000 +
    // 8·60000 + 9·1000, the 07:08:09 in the expected dump.
    PutLE(bytes, 9, julian, 4);
    PutLE(bytes, 13, milliseconds, 4);
    return bytes;
  };
  const std::string table = Path("fox.dbf");
  // Version 0x30 with the 263-byte backlink. The three bit patterns are the IEEE 754 NaN, positive
  // infinity and 1.5; the first two dump as null. A day number of 0 also makes T null.
  WriteFileBytes(table, TableImage(0x30, 0xC9, {{"B", 'B', 8}, {"T", 'T', 8}},
                                   {record(0x7FF8000000000000, 0, 0),
                                    record(0x7FF0000000000000, 2460437, 25689000),
                                    record(0x3FF8000000000000, 0, 0)},
                                   263));
  EXPECT_EQ(Ok({"dump", table}),
            R"({"_recno":1,"_deleted":false,"B":null,"T":null}
{"_recno":2,"_deleted":false,"B":null,"T":"2024-05-06T07:08:09"}
{"_recno":3,"_deleted":false,"B":1.5,"T":null}
)");
}

TEST_F(XdbfTest, CodePageOptionReadsTextWithoutChangingTheFile) {
  // No language driver in the header: the text is in code page 866 only by agreement.
  const std::string table = Path("plain.dbf");
  // Version 0x03 with language byte 0: the header names no code page, so the reader takes it from
  // --codepage or from the locale, which Start fixes to C.
  WriteFileBytes(table,
                 TableImage(0x03, 0, {{"NAME", 'C', 6}}, {Join({" ", "\xF0\xAB\xAA\xA0  "})}));
  const std::string before = ReadFileBytes(table);

  EXPECT_EQ(Ok({"dump", "--codepage", "866", table}),
            "{\"_recno\":1,\"_deleted\":false,\"NAME\":\"Ёлка\"}\n");
  // Without --codepage, info reports the C locale's default of 1252; --codepage=866 changes only
  // what this one run reports.
  EXPECT_EQ(Info(table)["codepage"], 1252);  // the default of the C locale
  EXPECT_EQ(json::parse(Ok({"info", "--codepage=866", table}))["codepage"], 866);
  // The same bytes read under 1252 give other characters, showing that the option alone decides
  // the decoding.
  EXPECT_EQ(Ok({"dump", "--format", "csv", "--codepage", "1252", table}), "NAME\r\nð«ª\u00A0\r\n");
  Ok({"info", "--format", "text", table});
  Ok({"dump", "--format", "table", "--deleted", table});
  // No read, in any format or code page, may write to the table: its bytes must match the copy
  // taken before.
  EXPECT_EQ(ReadFileBytes(table), before);
}

TEST_F(XdbfTest, InfoJsonEscapesNamesAndReplacesBytesThatAreNotUtf8) {
  // Field names and file names are bytes; JSON needs well-formed UTF-8 with controls escaped.
  const std::string table = Path("t\xFF.dbf");
  // Header length 161 is 32 + 4·32 + 1, and record length 24 is 1+2+3+8+10. Language byte 0x65
  // (101) gives code page 866, and version 0x8B gives level 4. The field names carry an unpaired
  // lead byte, a quote, a backslash and a control byte.
  WriteFileBytes(table, TableImage(0x8B, 0x65,
                                   {{"N\xC3(", 'C', 2},
                                    {"Q\"\\\x01", 'N', 3},
                                    {"\xD0\x81\xE2\x82", 'D', 8},
                                    {"NOTE", 'M', 10}},
                                   {}));
  // A memo file holding only its header block, so the memo entry reports exists: true.
  WriteFileBytes(Path("t\xFF.dbt"), MemoImage({}));
  // '%' stands for U+FFFD, one for each ill-formed sequence; '@' for the folder.
  std::string expected =
      R"({"level":4,"version_byte":139,"language_id":101,"codepage":866,"record_count":0,)"
      R"("header_length":161,"record_length":24,"production_index":false,"fields":[)"
      R"({"name":"N%(","type":"C","length":2,"decimals":0},)"
      R"({"name":"Q\"\\\u0001","type":"N","length":3,"decimals":0},)"
      R"({"name":"Ё%","type":"D","length":8,"decimals":0},)"
      R"({"name":"NOTE","type":"M","length":10,"decimals":0}],)"
      R"("memo":{"file":"@t%.dbt","block_length":512,"exists":true},"tags":[]})"
      "\n";
  // Turns each '%' into the three UTF-8 bytes of U+FFFD, one for every ill-formed input sequence.
  for (size_t at; (at = expected.find('%')) != std::string::npos;)
    expected.replace(at, 1, "\xEF\xBF\xBD");
  // The memo file is reported by its full path, so '@' becomes Path(""), the folder prefix of
  // every path in this test.
  expected.replace(expected.find('@'), 1, Path(""));
  EXPECT_EQ(Ok({"info", table}), expected);

  // Tag names and key expressions are bytes of the index file.
  const std::string tagged = Path("tagged.dbf");
  Ok({"create", tagged, "NAME:C:5"});
  // A tag name holding a byte that is not UTF-8; info must report it with U+FFFD in its place.
  Ok({"index", tagged, "T\xFF", "name"});
  // The key is NAME's 5 bytes plus the 2-byte string constant, hence key_length 7 below. The
  // constant holds a non-UTF-8 byte and a control byte, and the field name is reported
  // upper-cased.
  Ok({"index", tagged, "T2", "name+\"\xFF\x01\""});
  const std::string info = Ok({"info", tagged});
  std::string tags =
      R"("tags":[{"name":"T%","expression":"NAME","filter":null,"key_type":"C","key_length":5,)"
      R"("unique":false,"distinct":false,"descending":false},)"
      R"({"name":"T2","expression":"NAME+\"%\u0001\"","filter":null,"key_type":"C",)"
      R"("key_length":7,"unique":false,"distinct":false,"descending":false}]})"
      "\n";
  // Two replacements: one in the tag name "T%", one inside the second expression.
  tags.replace(tags.find('%'), 1, "\xEF\xBF\xBD");
  tags.replace(tags.find('%'), 1, "\xEF\xBF\xBD");
  ASSERT_NE(info.find("\"tags\":"), std::string::npos) << info;
  // "tags" is the last member of the object, so everything from it to the end must match.
  EXPECT_EQ(info.substr(info.find("\"tags\":")), tags);
}

// One create call: its options, the level, code page and version byte info must report, the
// definitions given and the field list info must echo.
struct CreateCase {
  std::vector<std::string> options;
  int level;
  int code_page;
  int version_byte;
  std::vector<std::string> definitions;
  json fields;
};

TEST_F(XdbfTest, CreatedTablesDescribeThemselves) {
  // Fields every case shares, as info reports them: names are upper-cased, and D gets length 8 and
  // L length 1 though the definitions omit them.
  const json common = json::parse(R"([
    {"name":"NAME","type":"C","length":30,"decimals":0},
    {"name":"NN","type":"N","length":10,"decimals":2},
    {"name":"DATA","type":"D","length":8,"decimals":0},
    {"name":"OK","type":"L","length":1,"decimals":0}])");
  const std::vector<std::string> definitions = {"NAME:C:30", "nn:n:10:2", "DATA:D", "OK:L"};
  // Appends extra definitions and their expected info entries to the shared ones, and returns both
  // as a pair.
  auto with = [&](std::vector<std::string> more_definitions, const std::string& more_fields) {
    std::vector<std::string> all = definitions;
    all.insert(all.end(), more_definitions.begin(), more_definitions.end());
    json fields = common;
    for (const json& field : json::parse(more_fields)) fields.push_back(field);
    return std::make_pair(all, fields);
  };
  const auto plain = with({"NOTE:M"}, R"([{"name":"NOTE","type":"M","length":10,"decimals":0}])");
  const auto level7 = with({"NOTE:M", "I:I", "TS:@"},
                           R"([{"name":"NOTE","type":"M","length":10,"decimals":0},
                               {"name":"I","type":"I","length":4,"decimals":0},
                               {"name":"TS","type":"@","length":8,"decimals":0}])");
  const auto foxpro = with({"NOTE:M"}, R"([{"name":"NOTE","type":"M","length":4,"decimals":0}])");
  // Without --level, a table is level 4, and --language-id 38 alone yields code page 866. Level 3
  // reports 1252 under the C locale, with version 0x83.
  const std::vector<CreateCase> cases = {
      {{"--level", "3"}, 3, 1252, 0x83, plain.first, plain.second},
      {{"--codepage", "866"}, 4, 866, 0x8B, plain.first, plain.second},
      {{"--level", "4", "--codepage", "1251"}, 4, 1251, 0x8B, plain.first, plain.second},
      {{"--level", "7", "--codepage", "866"}, 7, 866, 0x8C, level7.first, level7.second},
      {{"--level", "7", "--codepage", "1251"}, 7, 1251, 0x8C, level7.first, level7.second},
      {{"--level", "25", "--codepage", "866"}, 25, 866, 0xF5, foxpro.first, foxpro.second},
      {{"--level=25", "--codepage=1251"}, 25, 1251, 0xF5, foxpro.first, foxpro.second},
      {{"--language-id", "38"}, 4, 866, 0x8B, plain.first, plain.second},
  };
  int n = 0;
  for (const CreateCase& c : cases) {
    const std::string table = Path("t" + std::to_string(n++) + ".dbf");
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(table);
    args.insert(args.end(), c.definitions.begin(), c.definitions.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    ASSERT_EQ(Ok(args), "");

    const json info = Info(table);
    EXPECT_EQ(info["level"], c.level);
    EXPECT_EQ(info["version_byte"], c.version_byte);
    EXPECT_EQ(info["codepage"], c.code_page);
    // Levels 4 and 25 record the code page through the language byte, so it must map back through
    // the library's table; level 3 writes 0 there.
    if (c.level == 4 || c.level == 25) {
      EXPECT_EQ(dbf::CodePageOfLanguageId(info["language_id"]), c.code_page);
    }
    if (c.level == 3) {
      EXPECT_EQ(info["language_id"], 0);
    }
    EXPECT_EQ(info["record_count"], 0);
    EXPECT_EQ(info["production_index"], false);
    EXPECT_EQ(info["fields"], c.fields);
    // Expected record length is the flag byte plus each width: the plain fields give
    // 1+30+10+8+1+10 = 60.
    int record_length = 1;
    for (const json& field : c.fields) record_length += field["length"].get<int>();
    EXPECT_EQ(info["record_length"], record_length);
    const int field_count = static_cast<int>(c.fields.size());
    // Level 7 headers are 68 bytes plus 48 per field; the others are 32 plus 32 per field, and
    // level 25 adds the 263-byte backlink. With five fields, level 4 gives 193 and level 25 gives
    // 456; level 7's seven fields give 405.
    const int header_length = c.level == 7    ? 68 + 48 * field_count + 1
                              : c.level == 25 ? 32 + 32 * field_count + 1 + 263
                                              : 32 + 32 * field_count + 1;
    EXPECT_EQ(info["header_length"], header_length);
    // The memo file takes the table's name with .fpt at level 25 and .dbt otherwise, and create
    // makes it at once, so exists is true before any append.
    const std::string memo = table.substr(0, table.size() - 4) + (c.level == 25 ? ".fpt" : ".dbt");
    EXPECT_EQ(info["memo"], (json{{"file", memo}, {"block_length", 512}, {"exists", true}}));

    const std::string text = Ok({"info", "--format", "text", table});
    // The text format pads its labels to one width, so the match includes the exact spacing.
    EXPECT_NE(text.find("Level             " + std::to_string(c.level)), std::string::npos) << text;
    EXPECT_NE(text.find("NAME"), std::string::npos);
  }
  // A table without a memo field reports memo as null.
  Ok({"create", Path("m.dbf"), "A:C:1"});
  EXPECT_TRUE(Info(Path("m.dbf"))["memo"].is_null());
}

// One create, append and dump round trip: the options and definitions for create, the JSON lines
// fed to append, the dump expected back, and byte strings that must appear in the table and memo
// files to show how values were stored.
struct RoundTrip {
  std::vector<std::string> options;
  std::vector<std::string> fields;
  std::string input;
  std::string expected;
  std::string table_bytes;  // stored in the table file, in its code page
  std::string memo_bytes;   // stored in the memo file
};

TEST_F(XdbfTest, AppendedRecordsDumpAsTheyWereGiven) {
  const std::vector<std::string> text_fields = {"NAME:C:20", "NN:N:10:0", "AMT:N:10:2",
                                                "DATA:D",    "OK:L",      "NOTE:M"};
  // Keys match field names without regard to case. _recno and _deleted in the input are ignored,
  // so record 2 keeps number 2. The blank line adds nothing, "{}" adds an all-null record, and the
  // CRLF ending is accepted. Under N(10,2), 3.14159 is stored as 3.14 and 1e3 as 1000.00.
  const std::string text_input =
      R"({"name":"Ёлка и ель","nn":-42,"amt":3.14159,"data":"2024-02-29","ok":true,"note":"Привет\nмир"}
{"NAME":"x","Nn":null,"amt":1e3,"data":null,"_recno":7,"_deleted":false}

{})"
      "\r\n";
  const std::string text_expected =
      R"({"_recno":1,"_deleted":false,"NAME":"Ёлка и ель","NN":-42,"AMT":3.14,"DATA":"2024-02-29","OK":true,"NOTE":"Привет\nмир"}
{"_recno":2,"_deleted":false,"NAME":"x","NN":null,"AMT":1000.00,"DATA":null,"OK":null,"NOTE":null}
{"_recno":3,"_deleted":false,"NAME":null,"NN":null,"AMT":null,"DATA":null,"OK":null,"NOTE":null}
)";
  const std::vector<RoundTrip> cases = {
      {{"--codepage", "866"},
       text_fields,
       text_input,
       text_expected,
       "\xF0\xAB\xAA\xA0",
       "\x8F\xE0\xA8\xA2\xA5\xE2"},
      {{"--codepage", "1251"},
       text_fields,
       text_input,
       text_expected,
       "\xA8\xEB\xEA\xE0",
       "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {{"--level", "7", "--codepage", "1251"},
       {"NAME:C:10", "I:I", "O:O", "TS:@", "F:F:12:3", "BLOB:B"},
       R"({"name":"a","i":-5,"o":1.5e300,"ts":"2024-05-06T07:08:09","f":-0.0005,"blob":"AAEC/w=="}
{"i":2147483647,"o":-2.5,"ts":"1800-01-01 12:00:00"}
)",
       R"({"_recno":1,"_deleted":false,"NAME":"a","I":-5,"O":1.5e+300,"TS":"2024-05-06T07:08:09","F":-0.001,"BLOB":"AAEC/w=="}
{"_recno":2,"_deleted":false,"NAME":null,"I":2147483647,"O":-2.5,"TS":"1800-01-01T12:00:00","F":null,"BLOB":null}
)",
       "\x7F\xFF\xFF\xFB",  // -5 as level 7 keeps integers: big-endian, sign bit flipped
       std::string("\x00\x01\x02\xFF", 4)},
      {{"--level", "25", "--codepage", "1251"},
       {"NAME:C:10", "I:I", "Y:Y", "T:T", "B:B", "DATA:D", "NOTE:M", "G:G"},
       R"({"name":"Ёж","i":-5,"y":12.34,"t":"2024-05-06T07:08:09","b":2.5,"data":"2000-01-01","note":"fox memo","g":"TWFu"}
{"y":-0.0001}
)",
       R"({"_recno":1,"_deleted":false,"NAME":"Ёж","I":-5,"Y":12.3400,"T":"2024-05-06T07:08:09","B":2.5,"DATA":"2000-01-01","NOTE":"fox memo","G":"TWFu"}
{"_recno":2,"_deleted":false,"NAME":null,"I":0,"Y":-0.0001,"T":null,"B":0,"DATA":null,"NOTE":null,"G":null}
)",
       "\xA8\xE6",
       "Man"},
  };
  int n = 0;
  for (const RoundTrip& c : cases) {
    const std::string table = Path("r" + std::to_string(n++) + ".dbf");
    SCOPED_TRACE(table);
    std::vector<std::string> args = {"create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(table);
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    ASSERT_EQ(Ok(args), "");

    // Append prints each new record number on a line of its own, one per expected dump line:
    // "1\n2\n3\n" for the text cases.
    const size_t records = Lines(c.expected).size();
    std::string numbers;
    for (size_t i = 1; i <= records; ++i) numbers += std::to_string(i) + "\n";
    EXPECT_EQ(Ok({"append", table}, c.input), numbers);
    EXPECT_EQ(Ok({"dump", table}), c.expected);
    // The encoded text must be found in the file itself, showing that it was converted to the
    // table's code page.
    EXPECT_NE(ReadFileBytes(table).find(c.table_bytes), std::string::npos);
    // Only the level-25 case has "25" as a separate option word, so this picks the .fpt memo name
    // for that case alone.
    const bool foxpro = std::find(c.options.begin(), c.options.end(), "25") != c.options.end();
    const std::string memo = table.substr(0, table.size() - 4) + (foxpro ? ".fpt" : ".dbt");
    EXPECT_NE(ReadFileBytes(memo).find(c.memo_bytes), std::string::npos);
  }
}

TEST_F(XdbfTest, AutoIncrementFieldsNumberTheRecords) {
  const std::string table = Path("auto.dbf");
  // ID:+ is an auto-increment field, created here at level 7.
  Ok({"create", "--level", "7", table, "ID:+", "NAME:C:5"});
  // No value, a record with other values and an explicit null all get a number; the test checks
  // only that the numbers rise by one, not where they start.
  EXPECT_EQ(Ok({"append", table}, "{}\n{\"name\":\"b\"}\n{\"id\":null}\n"), "1\n2\n3\n");
  std::vector<int64_t> ids;
  for (const std::string& line : Lines(Ok({"dump", table})))
    ids.push_back(json::parse(line)["ID"].get<int64_t>());
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);

  // Giving the auto-increment field a value is refused with status 1 and a message naming the
  // field.
  const Result given = Run({"append", table}, "{\"id\":5}\n");
  EXPECT_EQ(given.status, 1);
  EXPECT_NE(given.err.find("field \"ID\""), std::string::npos) << given.err;
}

TEST_F(XdbfTest, AppendRefusesValuesThatDoNotFitAndWritesNothing) {
  const std::string table = Path("t.dbf");
  const std::string memo = Path("t.dbt");
  Ok({"create", "--codepage", "1251", table, "NAME:C:20", "NN:N:10:0", "AMT:N:10:2", "DATA:D",
      "OK:L", "NOTE:M"});
  Ok({"append", table}, R"({"name":"first","note":"first memo"})"
                        "\n");
  // Snapshots taken after one good record, to prove that each refused line leaves the table and
  // the memo untouched.
  const std::string dump_before = Ok({"dump", table});
  const std::string memo_before = ReadFileBytes(memo);

  struct Refusal {
    std::string line;
    std::string message;
  };
  // Each line must be refused. The cases are: text too long in bytes (21 ASCII characters, or 21
  // letters of one byte each in 1251), numbers too wide for N(10,0) or N(10,2), text given for a
  // number, an impossible or wrongly formatted date, a non-logical value, the wrong JSON type, an
  // unknown field, characters 1251 lacks, one field given under two spellings, broken JSON and a
  // non-object.
  const std::vector<Refusal> refusals = {
      {R"({"name":"123456789012345678901"})",
       R"(field "NAME": text of 21 bytes does not fit the field's length 20)"},
      {R"({"name":"ЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁ"})", R"(field "NAME": text of 21 bytes)"},
      {R"({"nn":12345678901})", R"(field "NN": 12345678901 does not fit N(10,0))"},
      {R"({"amt":12345678.5})", R"(field "AMT")"},
      {R"({"nn":"5"})", R"(field "NN": expects a number, not text)"},
      {R"({"data":"2024-02-30"})", R"(field "DATA")"},
      {R"({"data":"01.02.2024"})", R"(field "DATA")"},
      {R"({"ok":"yes"})", R"(field "OK")"},
      {R"({"name":5})", R"(field "NAME": expects text)"},
      {R"({"note":"memo text","ok":1})", R"(field "OK")"},  // the memo comes first
      {R"({"nosuch":1})", R"(no field "nosuch")"},
      {R"({"name":"café"})", R"(field "NAME": "é" cannot be stored in the table's code page 1251)"},
      {R"({"name":"Ж","note":"5₽"})", R"(field "NOTE": "₽" cannot be stored)"},
      {R"({"name":"中文"})", R"(field "NAME": "中" cannot be stored)"},
      {R"({"name":"a","NAME":"b"})", "given twice"},
      {R"({"name":)", "not valid JSON"},
      {R"([1,2])", "expected a JSON object"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.line);
    const Result result = Run({"append", table}, refusal.line + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("xdbf: line 1: ")) << result.err;
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  }
  EXPECT_EQ(Ok({"dump", table}), dump_before);
  EXPECT_EQ(ReadFileBytes(memo), memo_before);

  // Twenty Cyrillic letters are forty bytes of UTF-8 but fit twenty bytes of code page 1251.
  EXPECT_EQ(Ok({"append", table}, R"({"name":"ЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁЁ"})"
                                  "\n"),
            "2\n");
  // A refused line stops the command after the lines before it.
  const Result stopped = Run({"append", table}, "{\"nn\":1}\n{\"nn\":1.5e30}\n{\"nn\":3}\n");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "3\n");
  EXPECT_TRUE(stopped.err.starts_with("xdbf: line 2: field \"NN\"")) << stopped.err;
  EXPECT_EQ(Lines(Ok({"dump", table})).size(), 3u);
}

TEST_F(XdbfTest, UsageErrorsExitWithTwo) {
  const std::string table = Path("t.dbf");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"info"},
      {"info", "--bogus", table},
      {"info", "--format"},
      {"info", "--format", "xml", table},
      {"dump", table, table},
      {"dump", "-x", table},
      {"dump", "--deleted=yes", table},
      {"dump", "--codepage", "99999", table},
      {"dump", "--codepage", "1", table},
      {"dump", "--codepage", "abc", table},
      {"append"},
      {"create", table},
      {"create", table, "NAME"},
      {"create", table, "NAME:Q:5"},
      {"create", table, "NAME:C"},
      {"create", table, "NAME:C:0"},
      {"create", table, "NAME:C:255"},
      {"create", table, "DATA:D:10"},
      {"create", table, "NN:N:5:4"},
      {"create", table, "NN:N:21"},
      {"create", table, "1ABC:C:5"},
      {"create", table, "ABCDEFGHIJK:C:5"},
      {"create", table, "A:C:5", "a:N:3"},
      {"create", table, "I:I"},
      {"create", "--level", "5", table, "A:C:1"},
      {"create", "--codepage", "866", "--language-id", "38", table, "A:C:1"},
      {"create", "--level", "3", "--codepage", "866", table, "A:C:1"},
      {"create", "--language-id", "300", table, "A:C:1"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("xdbf: ")) << result.err;
    EXPECT_NE(result.err.find("Usage: xdbf"), std::string::npos) << result.err;
    // The table file must not exist after any case, so no usage error creates it.
    EXPECT_FALSE(std::ifstream(table).good());
  }
}

TEST_F(XdbfTest, UsageErrorsSayWhatIsWrongAndShowTheUsage) {
  const std::string t = Path("t.dbf");
  // 259 fields of 254 bytes make 65786 bytes, plus the flag byte, beyond the 65535 a 2-byte record
  // length holds.
  std::vector<std::string> long_record = {"create", t};
  for (int i = 0; i < 259; ++i) long_record.push_back("F" + std::to_string(i) + ":C:254");
  // 2047 one-byte fields need a header of 32 + 2047·32 + 1 = 65537 bytes, beyond the 65535 a
  // 2-byte header length holds.
  std::vector<std::string> many_fields = {"create", t};
  for (int i = 0; i < 2047; ++i) many_fields.push_back("F" + std::to_string(i) + ":C:1");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string command;  // whose usage follows; empty for the program's
  };
  const std::vector<Case> cases = {
      {{}, "no command given", ""},
      {{"bogus"}, "unknown command \"bogus\"", ""},
      {{"info"}, "no table given", "info"},
      {{"info", "--bogus", t}, "unknown option \"--bogus\"", "info"},
      {{"info", "-x", t}, "unknown option \"-x\"", "info"},
      {{"info", "--format"}, "option --format needs a value", "info"},
      {{"info", "--format=xml", t}, "unknown format \"xml\"", "info"},
      {{"dump", t, t}, "unexpected argument \"" + t + "\"", "dump"},
      {{"dump", "--deleted=yes", t}, "unknown option \"--deleted=yes\"", "dump"},
      {{"dump", "--codepage", "abc", t},
       "--codepage needs a number from 1 to 65535, not \"abc\"",
       "dump"},
      {{"dump", "--codepage", "1", t}, "code page 1 is not available", "dump"},
      {{"count", "--no-partial", t}, "--no-partial needs --filter", "count"},
      {{"eval", t}, "no expression given", "eval"},
      {{"eval", t, "1", "2"}, "unexpected argument \"2\"", "eval"},
      {{"eval", "--record", "-1", t, "1"}, "--record needs a record number, not \"-1\"", "eval"},
      {{"create", t}, "no fields given", "create"},
      {{"create", "--level", "5", t, "A:C:1"}, "--level is 3, 4, 7 or 25", "create"},
      {{"create", "--codepage", "866", "--language-id", "38", t, "A:C:1"},
       "give --codepage or --language-id, not both",
       "create"},
      {long_record, "the fields make a record longer than 65535 bytes", "create"},
      {many_fields, "too many fields for one table header", "create"},
      {{"append", t, t}, "unexpected argument \"" + t + "\"", "append"},
      {{"set", t}, "no record number given", "set"},
      {{"set", t, "0", "A=1"}, "the record number is a whole number from 1, not \"0\"", "set"},
      {{"set", t, "1"}, "no FIELD=VALUE given", "set"},
      {{"set", t, "1", "=1"}, "expected FIELD=VALUE, not \"=1\"", "set"},
      {{"delete", t, "1", "2"}, "unexpected argument \"2\"", "delete"},
      {{"index", "--unique", "--distinct", t, "A", "A"},
       "give --unique or --distinct, not both",
       "index"},
      {{"index", t}, "no tag name given", "index"},
      {{"index", t, "A"}, "no key expression given", "index"},
      {{"index", t, "A", "A", "B"}, "unexpected argument \"B\"", "index"},
      {{"check", "--index"}, "option --index needs a value", "check"},
      {{"pack"}, "no table given", "pack"},
      {{"reindex", t, t}, "unexpected argument \"" + t + "\"", "reindex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const std::string usage = "Usage: xdbf " + (c.command.empty() ? "COMMAND" : c.command) + " ";
    // The error is a single message line followed at once by the command's usage, or by "Usage:
    // xdbf COMMAND" when no command applies.
    EXPECT_TRUE(result.err.starts_with("xdbf: " + c.message + "\n" + usage)) << result.err;
    // The output ends with a pointer to help: Run "xdbf dump --help" for more., or Run "xdbf
    // --help" for more. when no command applies.
    const std::string more =
        "Run \"xdbf " + c.command + (c.command.empty() ? "" : " ") + "--help\" for more.\n";
    EXPECT_TRUE(result.err.ends_with("\n" + more)) << result.err;
    EXPECT_FALSE(std::ifstream(t).good());
  }
}

TEST_F(XdbfTest, HelpIsThereForEveryCommand) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, "Usage: xdbf COMMAND"},          {{"help"}, "Usage: xdbf COMMAND"},
      {{"help", "dump"}, "Usage: xdbf dump"},       {{"info", "--help"}, "Usage: xdbf info"},
      {{"dump", "-h"}, "Usage: xdbf dump"},         {{"create", "--help"}, "Usage: xdbf create"},
      {{"append", "--help"}, "Usage: xdbf append"},
  };
  // For every command, --help and "help COMMAND" both exit 0 and print the same usage on stdout.
  for (const std::string command : {"info", "dump", "count", "eval", "create", "append", "set",
                                    "delete", "index", "check", "pack", "reindex"}) {
    SCOPED_TRACE(command);
    const Result by_option = Run({command, "--help"});
    EXPECT_EQ(by_option.status, 0);
    EXPECT_TRUE(by_option.out.starts_with("Usage: xdbf " + command + " ")) << by_option.out;
    EXPECT_EQ(Run({"help", command}).out, by_option.out);
  }
  // An unknown help topic is not an error: it prints the program's help and exits 0.
  const Result unknown_topic = Run({"help", "bogus"});
  EXPECT_EQ(unknown_topic.status, 0);
  EXPECT_EQ(unknown_topic.out, Run({"--help"}).out);
  for (const auto& [args, start] : cases) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with(start)) << result.out;
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(XdbfTest, EngineErrorsExitWithOneAndTheEngineMessage) {
  const std::string garbage = Path("garbage.dbf");
  // A text file that is not a table: each command gets the engine's own message, status 1, and
  // nothing on stdout.
  WriteFileBytes(garbage, "This is a letter, not a table. It is long enough to hold a header.");
  const std::string missing = Path("missing.dbf");
  for (const std::string command : {"info", "dump", "append"}) {
    SCOPED_TRACE(command);
    Result result = Run({command, garbage}, "{}\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xdbf: Invalid DBF file.\n");
    EXPECT_EQ(result.out, "");
    result = Run({command, missing}, "{}\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "xdbf: Open: file not found: \"" + missing + "\".\n");
  }
  // Append to a missing table fails without creating it.
  EXPECT_FALSE(std::ifstream(missing).good());
}

TEST_F(XdbfTest, CreateNeverReplacesAFile) {
  const std::string table = Path("t.dbf");
  // A file that is not a table; create must refuse it and leave its bytes as they were.
  WriteFileBytes(table, "precious");
  Result result = Run({"create", table, "A:C:1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "xdbf: " + table + ": the file exists; not replaced\n");
  EXPECT_EQ(ReadFileBytes(table), "precious");

  // Nor a memo file that happens to lie where the new table's would go.
  const std::string other = Path("u.dbf");
  // A stray memo file where u.dbf's memo would go: create refuses, writes no table and leaves the
  // memo as it was.
  WriteFileBytes(Path("u.dbt"), "old memos");
  result = Run({"create", other, "NOTE:M"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("u.dbt: the file exists"), std::string::npos) << result.err;
  EXPECT_FALSE(std::ifstream(other).good());
  EXPECT_EQ(ReadFileBytes(Path("u.dbt")), "old memos");
}

// Two append processes work on one table at once. Every record number they report must be unique,
// and together they must cover exactly 1 to 2000. The header count must agree, and each dumped
// record's WHO must match the process that reported its number, with its memo matching its SEQ.
TEST_F(XdbfTest, ConcurrentAppendsKeepEveryRecord) {
  const std::string table = Path("shared.dbf");
  Ok({"create", table, "WHO:C:1", "SEQ:N:6:0", "NOTE:M"});
  constexpr int kEach = 1000;
  const std::vector<std::string> writers = {"A", "B"};
  std::vector<pid_t> pids;
  for (const std::string& who : writers) {
    std::string input;
    for (int i = 0; i < kEach; ++i) {
      input += json{{"who", who}, {"seq", i}, {"note", who + std::to_string(i)}}.dump() + "\n";
    }
    WriteFileBytes(Path("in" + who), input);
    pids.push_back(
        Start({"append", table}, Path("in" + who), Path("out" + who), Path("err" + who)));
  }
  // Both processes are started before either is waited for, so their appends overlap.
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  std::map<int64_t, std::string> writer_of;
  for (const std::string& who : writers) {
    EXPECT_EQ(ReadFileBytes(Path("err" + who)), "");
    for (const std::string& line : Lines(ReadFileBytes(Path("out" + who))))
      EXPECT_TRUE(writer_of.emplace(std::stoll(line), who).second) << "record " << line;
  }
  ASSERT_EQ(writer_of.size(), 2u * kEach);
  EXPECT_EQ(writer_of.begin()->first, 1);
  EXPECT_EQ(writer_of.rbegin()->first, 2 * kEach);

  const std::string bytes = ReadFileBytes(table);
  // The header's record count, bytes 4 to 7 little-endian. The top byte is widened to uint32
  // before its shift, so a value of 0x80 or more does not land in an int's sign bit.
  const uint32_t header_count = static_cast<uint8_t>(bytes[4]) |
                                static_cast<uint8_t>(bytes[5]) << 8 |
                                static_cast<uint8_t>(bytes[6]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24;
  EXPECT_EQ(header_count, 2u * kEach);
  std::map<std::string, std::set<int>> seqs;
  for (const std::string& line : Lines(Ok({"dump", table}))) {
    const json record = json::parse(line);
    // A record with a null WHO gets the label "(blank)", which matches no writer, so the
    // comparison below fails for it; the skip only avoids reading its SEQ.
    const std::string who = record["WHO"].is_string() ? record["WHO"] : "(blank)";
    EXPECT_EQ(writer_of[record["_recno"].get<int64_t>()], who);
    if (who == "(blank)") continue;
    EXPECT_EQ(record["NOTE"], who + std::to_string(record["SEQ"].get<int>()));
    seqs[who].insert(record["SEQ"].get<int>());
  }
  // Each writer's 1000 sequence numbers must all be present, with none lost or doubled.
  for (const std::string& who : writers) EXPECT_EQ(seqs[who].size(), static_cast<size_t>(kEach));
}

// One kind of damage: a name for the trace, an edit applied to copies of a good table and memo,
// and what info and dump must then do.
struct Hostile {
  std::string name;
  std::function<void(std::string& table, std::string& memo)> damage;
  // Empty: the commands succeed and print well-formed JSON.
  std::string error;
  // When not empty, the memo field's value in the dump.
  std::string note = "";
  // Dump prints what reads soundly, warns of the rest and exits with 3.
  bool dump_warns = false;
};

// Starts from a one-record table with NAME C(10), NOTE M and D D, whose header length is 129 and
// record length 29. Each case damages a copy of it and runs the commands on that copy.
TEST_F(XdbfTest, DamagedFilesGiveAClearErrorOrEmptyValues) {
  const std::string original = Path("good.dbf");
  Ok({"create", original, "NAME:C:10", "NOTE:M", "D:D"});
  Ok({"append", original}, R"({"name":"a","note":"hello","d":"2024-01-02"})"
                           "\n");
  const std::string good_table = ReadFileBytes(original);
  const std::string good_memo = ReadFileBytes(Path("good.dbt"));
  // The header length from bytes 8 and 9 is where record 1 starts: 32 + 3·32 + 1 = 129 here.
  const size_t first_record =
      static_cast<uint8_t>(good_table[8]) | static_cast<uint8_t>(good_table[9]) << 8;
  const std::string invalid = "xdbf: Invalid DBF file.\n";

  // Offset 32+16 is NAME's length byte, set to 200, and 32+11 is its type byte. first_record+11
  // skips the flag byte and NAME's 10 bytes to reach NOTE's block number. Memo offset 516 (block 1
  // plus 4) is that block's length word, and a 515-byte memo ends inside block 1's header. A
  // record length of 30 is one more than 29, and "<missing>" means no memo file is written.
  const std::vector<Hostile> cases = {
      {"truncated header", [](std::string& t, std::string&) { t.resize(20); }, invalid},
      {"empty file", [](std::string& t, std::string&) { t.clear(); }, invalid},
      {"header length past the end", [](std::string& t, std::string&) { PutLE(t, 8, 60000, 2); },
       "", "", true},
      {"header length inside the descriptors",
       [](std::string& t, std::string&) { PutLE(t, 8, 40, 2); }, "", "", true},
      {"header length of the bare header", [](std::string& t, std::string&) { PutLE(t, 8, 32, 2); },
       "", "", true},
      {"record length 65535", [](std::string& t, std::string&) { PutLE(t, 10, 65535, 2); }, "", "",
       true},
      {"record length one byte too long", [](std::string& t, std::string&) { PutLE(t, 10, 30, 2); },
       "", "", true},
      {"record length 0", [](std::string& t, std::string&) { PutLE(t, 10, 0, 2); }, invalid},
      {"field longer than the record", [](std::string& t, std::string&) { t[32 + 16] = '\xC8'; },
       invalid},
      {"date field shorter than its type at the record's end",
       [](std::string& t, std::string&) {
         // Shrinks D's descriptor length to 1 and the record to 22 = 1 + 10 + 10 + 1, so D, a type
         // 8 bytes wide, ends the record with a single byte.
         t[32 + 64 + 16] = 1;
         PutLE(t, 10, 22, 2);
       },
       invalid},
      {"unknown field type", [](std::string& t, std::string&) { t[32 + 11] = 'V'; }, invalid},
      {"memo block past the memo file",
       [&](std::string& t, std::string&) { t.replace(first_record + 11, 10, "   9999999"); }, "",
       "null", true},
      {"memo block number that is not a number",
       [&](std::string& t, std::string&) { t.replace(first_record + 11, 10, "12x4567890"); }, "",
       "null"},
      {"memo length word 2^31",
       [](std::string&, std::string& m) { PutLE(m, 512 + 4, 1u << 31, 4); }, "", "null", true},
      {"memo length word below its header",
       [](std::string&, std::string& m) { PutLE(m, 516, 3, 4); }, "", "null", true},
      {"memo file cut inside the block", [](std::string&, std::string& m) { m.resize(515); }, ""},
      {"memo file missing", [](std::string&, std::string& m) { m = "<missing>"; }, "", "null",
       true},
  };
  // Sizes the descriptors contradict are read best-effort, but no write may trust them: an
  // append or a set through them would land on descriptors or on other records.
  const std::vector<std::string> writes_refused = {
      "date field shorter than its type at the record's end",
      "header length past the end",
      "header length inside the descriptors",
      "header length of the bare header",
      "record length 65535",
      "record length one byte too long"};
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::string table = good_table, memo = good_memo;
    c.damage(table, memo);
    const std::string path = Path("bad.dbf");
    WriteFileBytes(path, table);
    // Removes the previous case's memo, so a missing-memo case finds none.
    std::remove(Path("bad.dbt").c_str());
    if (memo != "<missing>") WriteFileBytes(Path("bad.dbt"), memo);
    // For damage that info and dump tolerate, every writing command must refuse with status 1,
    // leave both files byte for byte, and create no index file.
    if (std::find(writes_refused.begin(), writes_refused.end(), c.name) != writes_refused.end()) {
      for (const std::vector<std::string>& args : {std::vector<std::string>{"append", path},
                                                   {"set", path, "1", "name=x"},
                                                   {"delete", path, "1"},
                                                   {"index", path, "NAME", "name"}}) {
        const Result result = Run(args, "{}\n");
        EXPECT_EQ(result.status, 1) << args[0];
        // The tool names the file and the fault, or the engine refuses the open itself.
        EXPECT_TRUE(result.err == invalid || (result.err.starts_with("xdbf: " + path + ": ") &&
                                              result.err.ends_with("; nothing written\n")))
            << args[0] << ": " << result.err;
        EXPECT_EQ(ReadFileBytes(path), table) << args[0];
        EXPECT_EQ(ReadFileBytes(Path("bad.dbt")), memo == "<missing>" ? "" : memo) << args[0];
        EXPECT_FALSE(std::filesystem::exists(Path("bad.mdx"))) << args[0];
      }
    }
    for (const std::string command : {"info", "dump"}) {
      const Result result = Run({command, path});
      // With dump_warns, dump exits 3 with a warning naming the file, while info still exits 0.
      // Other tolerated cases exit 0 with nothing on stderr, and every stdout line must parse as
      // JSON.
      if (c.error.empty() && command == "dump" && c.dump_warns) {
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_TRUE(result.err.starts_with("xdbf: warning: " + path + ": ")) << result.err;
      } else if (c.error.empty()) {
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.err, "");
      }
      if (c.error.empty()) {
        for (const std::string& line : Lines(result.out))
          EXPECT_TRUE(json::accept(line)) << command << ": " << line;
        // Where note is set, the single record's NOTE must dump as that JSON text, e.g. null for a
        // memo pointer past the end of the file.
        if (command == "dump" && !c.note.empty()) {
          ASSERT_EQ(Lines(result.out).size(), 1u);
          EXPECT_EQ(json::parse(result.out)["NOTE"].dump(), c.note);
        }
      } else {
        // A case with an error needs exactly that message and status 1 from both info and dump.
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(result.err, c.error) << command;
      }
    }
  }
}

}  // namespace
}  // namespace xdbf::tool
