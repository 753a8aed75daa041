// Expressions over real tables: field binding, the three text modes, the register's filters,
// and the engine's messages.
#include "expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf_errors.h"
#include "expr/expr_functions.h"
#include "platform/codepage.h"
#include "register_table.h"
#include "test_parser.h"

namespace xdbf::expr {
namespace {

using testing::FieldLayout;
using testing::kRegisterFields;
using testing::Render;
using testing::TestTable;

// The dataset filter's settings with the register's empty filter options.
void UseFilterSettings(TDbfParser& parser) {
  // Converted and trimmed text, '*' patterns on, and case-sensitive comparison, the combination
  // the register filters are written for.
  parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);
  parser.SetPartialCompare(true);
  parser.SetCaseInsensitive(false);
}

// Renders the record's result according to the result type fixed by the last Prepare.
std::string Evaluate(TDbfParser& parser, const std::vector<uint8_t>& record) {
  return Render(parser.ResultType(), parser.EvaluateRecord(record.data()));
}

// Turns a Prepare failure into its class name and message, or "prepared" on success. Exceptions of
// other classes still propagate to the test.
std::string PrepareError(TDbfParser& parser, const std::string& text) {
  try {
    parser.Prepare(text);
  } catch (const dbf::EDbfError& e) {
    return std::string("EDbfError: ") + e.what();
  } catch (const EParserException& e) {
    return std::string("EParserException: ") + e.what();
  }
  return "prepared";
}

// Traced against the documents: row 2 (lower-case name) and row 5 (upper-case FOTO4) fail because
// comparison is case-sensitive. Row 6's "42 " matches '42' only because trailing blanks are
// trimmed, while its leading space keeps it out of 'Иванов*'. Row 4's empty date reads as
// 18991230, which is outside July 2019.
TEST(DbfParser, RegisterFiltersSelectTheIntendedDocuments) {
  TestTable table(kRegisterFields);
  struct Document {
    const char* name;
    const char* family;
    const char* foto4;
    int year, month, day;  // year 0: empty date
  };
  const Document documents[] = {
      {"Иванов", "42", "входящий", 2019, 7, 15},     // 0
      {"Иванов", "43", "исходящий", 2019, 8, 1},     // 1
      {"иванов", "42", "исходящий", 2019, 7, 1},     // 2
      {"Петров", "42", "входящий", 2019, 7, 31},     // 3
      {"Иванова", "7", "входящий", 0, 0, 0},         // 4
      {"Иванов", "142", "ВХОДЯЩИЙ", 2019, 6, 30},    // 5
      {" Иванов", "42 ", "исходящий", 2019, 8, 31},  // 6
  };
  std::vector<std::vector<uint8_t>> records;
  for (const Document& d : documents) {
    std::vector<uint8_t> record = table.NewRecord();
    table.SetText(record, "NAME", d.name);
    table.SetText(record, "FAMILY", d.family);
    table.SetText(record, "FOTO4", d.foto4);
    // Year 0 leaves the DATA field as NewRecord made it, which reads as an empty date.
    if (d.year) table.SetDate(record, "DATA", d.year, d.month, d.day);
    records.push_back(record);
  }

  struct Filter {
    const char* text;
    std::vector<int> selected;
  };
  const Filter filters[] = {
      {"name='Иванов' and foto4='входящий'", {0}},
      {"family='42' and foto4='исходящий'", {2, 6}},
      {"dtos(data)>=\"20190701\" and dtos(data)<=\"20190731\"", {0, 2, 3}},
      {"foto4='входящий'", {0, 3, 4}},
      {"name='Иванов*'", {0, 1, 4, 5}},
  };
  TDbfParser parser(table.File());
  UseFilterSettings(parser);
  for (const Filter& filter : filters) {
    parser.Prepare(filter.text);
    ASSERT_EQ(parser.ResultType(), TExprType::xtBoolean) << filter.text;
    std::vector<int> selected;
    for (size_t i = 0; i < records.size(); ++i) {
      // A boolean result is nonzero in its first byte when the record matches.
      if (parser.EvaluateRecord(records[i].data())[0] != 0) selected.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(selected, filter.selected) << filter.text;
  }
}

// A text that is exactly a field name (in any case) compiles no program, and the result points
// straight into the record at the field's offset.
TEST(DbfParser, ASingleFieldNameSkipsTheProgram) {
  TestTable table({{"NAME", 'C', 10}, {"NN", 'N', 6}, {"PRICE", 'N', 8, 2}});
  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, "NAME", "Жук");
  table.SetNumber(record, "NN", 1234);
  table.SetFloat(record, "PRICE", 12.5);
  const int name_offset = table.File().FindField("NAME")->Offset();

  TDbfParser parser(table.File());
  parser.Prepare("name");
  EXPECT_FALSE(parser.IsCompiled());
  EXPECT_EQ(parser.ProgramHead(), nullptr);
  EXPECT_EQ(parser.ResultType(), TExprType::xtString);
  EXPECT_EQ(parser.ResultLength(), 10);
  EXPECT_EQ(parser.EvaluateRecord(record.data()),
            reinterpret_cast<const char*>(record.data()) + name_offset);

  // Switching to trimmed text gives the converted, trimmed copy instead of the raw field, and the
  // length becomes -1 (not fixed).
  parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);
  EXPECT_EQ(parser.ResultLength(), -1);
  EXPECT_STREQ(parser.EvaluateRecord(record.data()), "Жук");

  parser.Prepare("NN");
  // An N field of width 6 yields a 4-byte integer, while PRICE with decimals keeps its width of 8.
  EXPECT_EQ(parser.ResultLength(), 4);
  EXPECT_EQ(Evaluate(parser, record), "I:1234");
  parser.Prepare("Price");
  EXPECT_EQ(parser.ResultLength(), 8);
  EXPECT_EQ(Evaluate(parser, record), "F:12.5");
  // Not a field name as it stands: compiled.
  parser.Prepare(" nn");
  EXPECT_TRUE(parser.IsCompiled());
  EXPECT_EQ(Evaluate(parser, record), "I:1234");
}

// Field names match in any case, and each field is bound once no matter how often it appears.
// FieldVar order is the order of first appearance.
TEST(DbfParser, AnIdentifierBindsItsFieldOnce) {
  TestTable table({{"NAME", 'C', 10}, {"NN", 'N', 4}});
  TDbfParser parser(table.File());
  parser.Prepare("Name = 'x' and NAME = 'y' or name <> 'z' and nn > 0");
  EXPECT_EQ(parser.FieldVarCount(), 2);
  EXPECT_EQ(parser.FieldVar(0).FieldName(), "NAME");
  EXPECT_EQ(parser.FieldVar(1).FieldName(), "NN");
}

// With a table attached, unknown identifiers, operators with no fitting row and bracketless
// function words are all reported as "Index based on unknown field" naming the token. A memo ('M')
// field is refused with the name as typed. Other syntax errors keep their EParserException.
TEST(DbfParser, Messages) {
  TestTable table({{"NAME", 'C', 10}, {"NOTE", 'M', 10}, {"FOTO4", 'C', 20}, {"NN", 'N', 3}});
  TDbfParser parser(table.File());
  const std::string unknown = "EDbfError: Index based on unknown field ";
  struct Message {
    const char* text;
    std::string message;
  };
  const Message cases[] = {
      {"zzz = 'a'", unknown + "\"zzz\"."},
      {"name = zzz", unknown + "\"zzz\"."},
      {"foto4 = 5", unknown + "\"=\"."},
      {"0 - -nn", unknown + "\"-\"."},
      {"nn + 'a'", unknown + "\"+\"."},
      {"UPPER", unknown + "\"UPPERCASE\"."},
      {"STR", unknown + "\"STR\"."},
      {"\xD0\x96", unknown + "\"\xD0\"."},
      {"note", "EDbfError: Field \"note\" is an invalid field type to base index on."},
      {"UPPER(Note)", "EDbfError: Field \"Note\" is an invalid field type to base index on."},
      {"STR(name)", "EParserException: Argument type mismatch"},
      {"name name", "EParserException: Missing operator between 'name' and 'name'"},
      {"()", "EParserException: Empty expression"},
  };
  for (const Message& c : cases) EXPECT_EQ(PrepareError(parser, c.text), c.message) << c.text;
}

// Each bad text follows a good Prepare and must wipe it completely: no text, unknown type, length
// -1, no bound fields and no program. EvaluateRecord then has nothing to run.
TEST(DbfParser, AFailedPrepareLeavesNothing) {
  TestTable table({{"NAME", 'C', 10}, {"NOTE", 'M', 10}});
  std::vector<uint8_t> record = table.NewRecord();
  TDbfParser parser(table.File());
  for (const char* bad : {"name = zzz", "note", "name +"}) {
    parser.Prepare("UPPER(name)");
    EXPECT_THROW(parser.Prepare(bad), platform::Exception);
    EXPECT_EQ(parser.ExpressionText(), "");
    EXPECT_EQ(parser.ResultType(), TExprType::xtUnknown);
    EXPECT_EQ(parser.ResultLength(), -1);
    EXPECT_EQ(parser.FieldVarCount(), 0);
    EXPECT_EQ(parser.ProgramHead(), nullptr);
    parser.EvaluateRecord(record.data());  // evaluates nothing
  }
}

// Without brackets STR names the field (value 42); with brackets it is the function. In the
// default text mode NAME keeps its padding, so UPPER(name) is "ABC" plus seven blanks before "42".
TEST(DbfParser, AFieldNamedLikeAFunction) {
  TestTable table({{"STR", 'N', 5}, {"NAME", 'C', 10}});
  std::vector<uint8_t> record = table.NewRecord();
  table.SetNumber(record, "STR", 42);
  table.SetText(record, "NAME", "abc");
  TDbfParser parser(table.File());
  struct Case {
    const char* text;
    const char* value;
  };
  for (const Case& c : {Case{"STR + 1", "I:43"}, Case{"STR(STR, 6)", "S:    42"},
                        Case{"str = 42 and STR(str) = '42'", "B:1"}, Case{"STR", "I:42"},
                        Case{"UPPER(name) + STR(STR)", "S:ABC       42"}}) {
    parser.Prepare(c.text);
    EXPECT_EQ(Evaluate(parser, record), c.value) << c.text;
  }
}

// The spellings dBase users type: dotted operators and logical constants in any case, and
// RECNO(), the number of the record being evaluated.
TEST(DbfParser, DottedWordsAndTheRecordNumber) {
  TestTable table({{"NAME", 'C', 10}, {"NN", 'N', 5}, {"OK", 'L', 1}});
  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, "NAME", "abc");
  table.SetNumber(record, "NN", 42);
  TDbfParser parser(table.File());
  UseFilterSettings(parser);
  // The record number is set before Prepare here, and RECNO() still reads it at evaluation time,
  // as shown below.
  parser.SetRecordNumber(7);
  struct Case {
    const char* text;
    const char* value;
  };
  for (const Case& c : {
           Case{"nn = 42 .AND. name = 'abc'", "B:1"},
           Case{"nn = 41 .and. name = 'abc'", "B:0"},
           Case{"nn = 41 .Or. name = 'abc'", "B:1"},
           Case{".NOT. nn = 42", "B:0"},
           Case{".not.(nn = 41)", "B:1"},
           Case{"nn=42.AND.name='abc'", "B:1"},
           Case{".T.", "B:1"},
           Case{".f.", "B:0"},
           Case{".T. .AND. .NOT. .F.", "B:1"},
           Case{"nn > 41 .and. .t.", "B:1"},
           Case{"nn = 42 .and. 1.5 > .5", "B:1"},  // numbers with points are still numbers
           Case{"RECNO()", "I:7"},
           Case{"recno() = 7 .AND. nn = 42", "B:1"},
           Case{"RECNO() + 1", "I:8"},
           Case{"STR(RECNO(), 3)", "S:  7"},
       }) {
    // Names the failing row in every assertion inside this iteration.
    SCOPED_TRACE(c.text);
    // ASSERT stops this row if Prepare failed, so Evaluate never runs against a stale program.
    ASSERT_EQ(PrepareError(parser, c.text), "prepared");
    EXPECT_EQ(Evaluate(parser, record), c.value);
  }
  // The number is read when the record is evaluated, not when the text is compiled.
  parser.Prepare("RECNO()");
  // Changed after Prepare: the result must follow it without recompiling.
  parser.SetRecordNumber(123);
  EXPECT_EQ(Evaluate(parser, record), "I:123");
  // Words that only look dotted stay errors.
  for (const char* bad : {".AN.", "nn .AND", ".X."})
    EXPECT_THROW(parser.Prepare(bad), platform::Exception) << bad;

  // A field of that name is still the field.
  TestTable named({{"RECNO", 'N', 5}});
  std::vector<uint8_t> named_record = named.NewRecord();
  named.SetNumber(named_record, "RECNO", 5);
  TDbfParser named_parser(named.File());
  named_parser.SetRecordNumber(9);
  // The field RECNO holds 5, so 6 proves that the field wins over the record number 9.
  named_parser.Prepare("RECNO + 1");
  EXPECT_EQ(Evaluate(named_parser, named_record), "I:6");
}

// N fields narrow enough for 32 bits enter as integers; BIG (width 12) enters as 64-bit, so big +
// big gives "L:". Fields with decimals enter as floats, and a blank field reads as 0. small4: -999
// * 2 = -1998.
TEST(DbfParser, NumericFieldsEnterWithTheirTrueValue) {
  TestTable table({{"SMALL", 'N', 3},
                   {"SMALL4", 'N', 4},
                   {"MID", 'N', 9},
                   {"BIG", 'N', 12},
                   {"PRICE", 'N', 8, 2},
                   {"EMPTY", 'N', 4},
                   {"FLAG", 'L', 1}});
  std::vector<uint8_t> record = table.NewRecord();
  table.SetNumber(record, "SMALL", -5);
  table.SetNumber(record, "SMALL4", -999);
  table.SetNumber(record, "MID", -12345678);
  table.SetNumber(record, "BIG", 3'000'000'000);
  table.SetFloat(record, "PRICE", -1.25);
  table.SetBool(record, "FLAG", true);
  TDbfParser parser(table.File());
  struct Case {
    const char* text;
    const char* value;
  };
  for (const Case& c :
       {Case{"small", "I:-5"}, Case{"small + 0", "I:-5"}, Case{"small < 0", "B:1"},
        Case{"small4 * 2", "I:-1998"}, Case{"mid", "I:-12345678"},
        Case{"big + big", "L:6000000000"}, Case{"big - small", "L:3000000005"},
        Case{"price * 2", "F:-2.5"}, Case{"empty", "I:0"}, Case{"flag and small < 0", "B:1"},
        Case{"not flag", "B:0"}, Case{"STR(small, 4)", "S:  -5"}}) {
    parser.Prepare(c.text);
    EXPECT_EQ(Evaluate(parser, record), c.value) << c.text;
  }
}

// Raw and converted text keep the ten-character padding, so "abc" differs from 'abc' until
// trimmed. Raw text is code-page bytes, so a Cyrillic UTF-8 constant never matches it. Converted
// keeps ten characters: "Иванов" is six letters plus four blanks.
TEST(DbfParser, TextModesDecideHowTheNextRecordIsRead) {
  TestTable table({{"NAME", 'C', 10}});
  std::vector<uint8_t> abc = table.NewRecord();
  table.SetText(abc, "NAME", "abc");
  std::vector<uint8_t> cyrillic = table.NewRecord();
  table.SetText(cyrillic, "NAME", "Иванов");
  struct Case {
    const char* text;
    const std::vector<uint8_t>* record;
    const char* raw;
    const char* converted;
    const char* trimmed;
  };
  const Case cases[] = {
      {"name = 'abc'", &abc, "B:0", "B:0", "B:1"},
      {"SUBSTR(name, 1, 3) = 'abc'", &abc, "B:1", "B:1", "B:1"},
      {"name + '|'", &abc, "S:abc       |", "S:abc       |", "S:abc|"},
      {"name = 'Иванов'", &cyrillic, "B:0", "B:0", "B:1"},
      // Converted but untrimmed: all ten characters of the field, not its first ten bytes of
      // UTF-8 (five letters).
      {"name = 'Ивано'", &cyrillic, "B:0", "B:0", "B:0"},
      {"name = 'Иванов    '", &cyrillic, "B:0", "B:1", "B:0"},
  };
  TDbfParser parser(table.File());
  for (const Case& c : cases) {
    parser.SetTextFieldMode(TextFieldMode::tfRaw);
    parser.Prepare(c.text);
    EXPECT_EQ(Evaluate(parser, *c.record), c.raw) << c.text;
    // No new Prepare: the bound field reads the next record the new way.
    parser.SetTextFieldMode(TextFieldMode::tfConverted);
    EXPECT_EQ(Evaluate(parser, *c.record), c.converted) << c.text;
    parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);
    EXPECT_EQ(Evaluate(parser, *c.record), c.trimmed) << c.text;
    // Mode changes keep the prepared text.
    EXPECT_EQ(parser.ExpressionText(), c.text);
  }
}

// Under code page 1251 the converted field is UTF-8, yet SUBSTR counts characters: position 4 for
// six characters is "Москва". The address has 30 characters in a 40-wide field, so from 31 only
// ten blanks remain, and from 41 nothing.
TEST(DbfParser, PositionsInConvertedTextCountCharacters) {
  TestTable table({{"ADRESS", 'C', 40}}, testing::kLang1251);
  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, "ADRESS", "г. Москва, ул. Тверская, дом 1");
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"SUBSTR(adress, 1, 20)", "S:г. Москва, ул. Тверс"},
      {"SUBSTR(adress, 4, 6) + '|'", "S:Москва|"},
      {"SUBSTR(adress, 31, 20) + '|'", "S:          |"},
      {"SUBSTR(adress, 41, 2) + '|'", "S:|"},
      {"SUBSTR(UPPER(adress), 16, 8)", "S:ТВЕРСКАЯ"},
      {"SUBSTR('ёжик', 2, 2)", "S:жи"},
      {"SUBSTR('ёжик', 0, 1)", "S:ё"},
  };
  TDbfParser parser(table.File());
  for (const TextFieldMode mode : {TextFieldMode::tfConverted, TextFieldMode::tfConvertedTrimmed}) {
    parser.SetTextFieldMode(mode);
    for (const Case& c : cases) {
      if (mode == TextFieldMode::tfConvertedTrimmed &&
          std::string(c.text).find("31") != std::string::npos)
        continue;  // the trimmed text has no padding to cut
      parser.Prepare(c.text);
      EXPECT_EQ(Evaluate(parser, record), c.value) << c.text;
    }
  }
  // Raw text has one byte a character already.
  parser.SetTextFieldMode(TextFieldMode::tfRaw);
  // In raw mode the same positions count bytes, and the result is the 1251 bytes of "Москва".
  parser.Prepare("SUBSTR(adress, 4, 6)");
  EXPECT_EQ(std::string(parser.EvaluateRecord(record.data())),
            platform::Utf8ToCodePage(1251, "Москва"));
}

// Defaults are case-insensitive without patterns. Each option setter recompiles the current text,
// and FieldVarCount stays 1, so recompiling does not bind the field twice.
TEST(DbfParser, CaseAndPatternOptionsRecompileTheCurrentText) {
  TestTable table({{"NAME", 'C', 20}});
  std::vector<uint8_t> record = table.NewRecord();
  table.SetText(record, "NAME", "Иванов");
  TDbfParser parser(table.File());
  EXPECT_TRUE(parser.CaseInsensitive());
  EXPECT_FALSE(parser.PartialCompare());
  parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);

  parser.Prepare("name = 'иванов'");
  EXPECT_EQ(Evaluate(parser, record), "B:1");
  parser.SetCaseInsensitive(false);
  EXPECT_EQ(parser.ExpressionText(), "name = 'иванов'");
  EXPECT_EQ(Evaluate(parser, record), "B:0");

  parser.Prepare("name = 'Ив*'");
  EXPECT_EQ(Evaluate(parser, record), "B:0");
  parser.SetPartialCompare(true);
  EXPECT_EQ(Evaluate(parser, record), "B:1");
  EXPECT_EQ(parser.FieldVarCount(), 1);

  parser.Prepare("name = '*ВАН*'");
  EXPECT_EQ(Evaluate(parser, record), "B:0");
  parser.SetCaseInsensitive(true);
  EXPECT_EQ(Evaluate(parser, record), "B:1");
  // A lone '*' matches only in case-sensitive mode, as in the CaseModesAndPatternsOfTextComparison
  // rows.
  parser.Prepare("name = '*'");
  EXPECT_EQ(Evaluate(parser, record), "B:0");
  parser.SetCaseInsensitive(false);
  EXPECT_EQ(Evaluate(parser, record), "B:1");
}

TEST(DbfParser, CaseMappingFollowsTheTextItIsGiven) {
  // Converted text is UTF-8; raw text is mapped with its own code page's letters.
  for (const uint8_t lang : {testing::kLang1251, uint8_t{38} /* 866 */}) {
    TestTable table({{"NAME", 'C', 8}}, lang);
    const int code_page = table.File().UseCodePage();
    ASSERT_TRUE(code_page == 1251 || code_page == 866);
    std::vector<uint8_t> record = table.NewRecord();
    table.SetText(record, "NAME", "Ёж Ivan");
    TDbfParser parser(table.File());

    parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);
    parser.Prepare("UPPER(name) + LOWER(name)");
    // Trimmed UTF-8: "Ёж Ivan" is upper-cased and then lower-cased, giving "ЁЖ IVAN" followed by
    // "ёж ivan".
    EXPECT_STREQ(parser.EvaluateRecord(record.data()), "ЁЖ IVANёж ivan") << code_page;

    parser.SetTextFieldMode(TextFieldMode::tfRaw);
    // Raw mode keeps the eighth padding byte and maps case with the table's own code page, so the
    // expected value is compared as code-page bytes.
    const std::string expected = platform::Utf8ToCodePage(code_page, "ЁЖ IVAN ёж ivan ");
    EXPECT_EQ(std::string(parser.EvaluateRecord(record.data())), expected) << code_page;
  }
}

// An empty D field reads as date value 0, so DTOS gives 18991230. The bare field keeps its 8-byte
// width as the result length.
TEST(DbfParser, EmptyDatesReadAsTheStartOfTheCalendar) {
  TestTable table({{"DATA", 'D', 8}});
  std::vector<uint8_t> empty = table.NewRecord();
  std::vector<uint8_t> dated = table.NewRecord();
  table.SetDate(dated, "DATA", 2019, 7, 1);
  TDbfParser parser(table.File());
  parser.Prepare("DTOS(data)");
  EXPECT_EQ(Evaluate(parser, empty), "S:18991230");
  EXPECT_EQ(Evaluate(parser, dated), "S:20190701");
  parser.Prepare("data");
  EXPECT_EQ(Evaluate(parser, empty), "D:0");
  EXPECT_EQ(parser.ResultLength(), 8);
}

// ResultLength is the fixed width of the result, or -1 when the result has none: trimmed text,
// function results, a 64-bit field, DTOS and an empty text. nn + 1 keeps nn's 4-byte integer
// width.
TEST(DbfParser, ResultLengthByKind) {
  TestTable table({{"S", 'C', 12},
                   {"NN", 'N', 5},
                   {"BIG", 'N', 12},
                   {"F", 'N', 8, 2},
                   {"D", 'D', 8},
                   {"L", 'L', 1}});
  struct Case {
    const char* text;
    TextFieldMode mode;
    int length;
  };
  const Case cases[] = {
      {"s", TextFieldMode::tfRaw, 12},
      {"s", TextFieldMode::tfConverted, 12},
      {"s", TextFieldMode::tfConvertedTrimmed, -1},
      {"UPPER(s)", TextFieldMode::tfRaw, -1},
      {"nn", TextFieldMode::tfRaw, 4},
      {"nn + 1", TextFieldMode::tfRaw, 4},
      {"big", TextFieldMode::tfRaw, -1},
      {"f", TextFieldMode::tfRaw, 8},
      {"d", TextFieldMode::tfRaw, 8},
      {"DTOS(d)", TextFieldMode::tfRaw, -1},
      {"l", TextFieldMode::tfRaw, 1},
      {"", TextFieldMode::tfRaw, -1},
  };
  TDbfParser parser(table.File());
  for (const Case& c : cases) {
    parser.SetTextFieldMode(c.mode);
    parser.Prepare(c.text);
    EXPECT_EQ(parser.ResultLength(), c.length) << c.text;
  }
}

// Steps run in postfix order: each comparison's left operand, its right operand, then the
// comparison, with the and last. A field reference becomes a variable-append step, and a date
// field becomes a copy followed by DTOS's conversion.
TEST(DbfParser, StepsCanBeRecognisedByTheirRoutines) {
  TestTable table({{"NAME", 'C', 10}, {"DATA", 'D', 8}});
  TDbfParser parser(table.File());
  parser.Prepare("UPPER(name) = 'X' and DTOS(data) > '2019'");
  std::vector<TExprFunc> routines;
  for (const TExprNode* step = parser.ProgramHead(); step; step = step->Next) {
    routines.push_back(step->Evaluator);
  }
  const std::vector<TExprFunc> expected = {FuncStrVarAppend,   FuncUppercase,    FuncStrConstAppend,
                                           FuncStrI_EQ,        FuncDateTimeCopy, FuncDateToStr,
                                           FuncStrConstAppend, FuncStrI_GT,      FuncAnd};
  EXPECT_EQ(routines, expected);
}

}  // namespace
}  // namespace xdbf::expr
