// The language end to end on caller-owned variables: how text becomes a program and what the
// program computes, as tables of expression and expected value or error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expr/expr_functions.h"
#include "platform/date_time.h"
#include "test_parser.h"

namespace xdbf::expr {
namespace {

using testing::Outcome;
using testing::TestParser;

// One row of a table: the text to compile and the expected outcome, either a kind letter and value
// such as "I:14", "L:6000000000", "F:1.5", "S:abc", "B:1", or an exception class followed by its
// message.
struct Case {
  const char* text;
  std::string expected;
};

// Gives every caller-owned variable a known value that the rows below depend on. big is
// 3'000'000'000, above INT32_MAX (2'147'483'647), so arithmetic on it yields 64-bit "L:" results.
// d is the encoded date 2019-07-15, and flag = 1 is true.
void SetVariables(TestParser& p) {
  p.a = 7;
  p.b = 2;
  p.big = 3'000'000'000;
  p.f = 2.5;
  p.d = platform::EncodeDate(2019, 7, 15);
  p.flag = 1;
  p.x = "abc";
  p.y = "XyZ";
}

// All rows share one parser. Each row's text is streamed into the failure message so that a
// failing row names itself.
void ExpectCases(TestParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Outcome(parser, c.text), c.expected) << c.text;
}

// Worked groupings: "10 - 2 - 3" is 10 - (2 - 3) = 11, "2 * 3 + 4" is 2 * (3 + 4) = 14, and "100 /
// 10 / 5" is 100 / (10 / 5) = 50. NOT binds looser than '=', so "NOT 1 = 2" negates false and
// gives true.
TEST(Compiler, PrecedenceGroupingAndBrackets) {
  TestParser p;
  SetVariables(p);
  ExpectCases(p, {
                     // One level for + - * /, split at the leftmost: groups to the right.
                     {"2 * 3 + 4", "I:14"},
                     {"10 - 2 - 3", "I:11"},
                     {"(2 * 3) + 4", "I:10"},
                     {"2 + 3 * 4", "I:14"},
                     {"100 / 10 / 5", "I:50"},
                     {"((a))", "I:7"},
                     {"(a)+(b)", "I:9"},
                     {"((a)+(b))*2", "I:18"},
                     {"NOT 1 = 2", "B:1"},
                     {"1 = 1 and 2 = 3 or 4 = 4", "B:1"},
                     {"1 = 1 and (2 = 3 or 4 = 5)", "B:0"},
                     {"not flag", "B:0"},
                     {"a<>b", "B:1"},
                     {"a<=b", "B:0"},
                     {"a >= 7 AND a < 8", "B:1"},
                 });
}

// $ starts a hexadecimal integer, and $FFFFFFFF keeps its 32 bits read as signed, giving -1.
// Integer division truncates (7 / 2 = 3). There is no unary minus, so a leading '-' lacks a left
// operand. 2147483647 + 1 wraps to INT32_MIN. Constants must fit 32 bits even though 64-bit
// variables exist, and a point is needed before an exponent makes a float.
TEST(Compiler, NumbersAndTheirKinds) {
  TestParser p;
  SetVariables(p);
  ExpectCases(p, {
                     {"$1F", "I:31"},
                     {"$1f + 1", "I:32"},
                     {"$FFFFFFFF", "I:-1"},
                     {"1.5e3", "F:1500"},
                     {"1.5e-1", "F:0.15"},
                     {".5 + 1", "F:1.5"},
                     {"7 / 2", "I:3"},
                     {"-7 + 0", "EParserException: Function or operand has too few arguments"},
                     {"0 - 7 / 2", "I:-3"},
                     {"7.0 / 2", "F:3.5"},
                     {"2147483647 + 1", "I:-2147483648"},
                     // 64-bit rows use all bits; an integer operand is sign-extended.
                     {"big + big", "L:6000000000"},
                     {"big + (0 - 1)", "L:2999999999"},
                     {"(0 - 1) * big", "L:-3000000000"},
                     {"big <> 1.5", "B:1"},
                     {"big > 2999999999.5", "B:1"},
                     {"f * 2", "F:5"},
                     {"1e5", "EConvertError: '1e5' is not a valid integer value"},
                     {"9999999999", "EConvertError: '9999999999' is not a valid integer value"},
                     {"$123456789", "EConvertError: '$123456789' is not a valid integer value"},
                     {"1.5e", "EConvertError: '1.5e' is not a valid floating point value"},
                     // 'E' ends a number: E3 is then an identifier.
                     {"1.5E3", "EParserException: Unknown variable 'E3' found."},
                     {"$", "EParserException: Unknown variable '$' found."},
                     {"$g", "EParserException: Unknown variable '$g' found."},
                 });
}

// Either quote character delimits text, and the other one inside it is kept literally. A text with
// no matching closing quote is kept whole, including its opening quote ('abc gives 'abc). Inner
// runs of spaces are preserved.
TEST(Compiler, TextConstantsAndConcatenation) {
  TestParser p;
  SetVariables(p);
  ExpectCases(p, {
                     {"'ab' + 'cd' + 'ef'", "S:abcdef"},
                     {"x + '-' + y", "S:abc-XyZ"},
                     {"UPPER('ab' + 'cd')", "S:ABCD"},
                     {"UPPER(x) + LOWER(y)", "S:ABCxyz"},
                     {"\"it's\"", "S:it's"},
                     {"'say \"hi\"'", "S:say \"hi\""},
                     {"'mixed\"", "S:'mixed\""},
                     {"'abc", "S:'abc"},
                     {"''", "S:"},
                     {"'a  b'", "S:a  b"},
                 });
}

// STR right-aligns in the given width; when the width is too narrow the rows show "345" for 12345
// and "-45" for -12345. Floats with no decimals round half away from zero (2.5 to "3", -2.5 to
// "-3"). 1.005 gives "1.00" because its binary value lies just below the midpoint. SUBSTR
// positions start at 1, and a start of 0 behaves like 1. A start past the end or a negative length
// gives empty text.
TEST(Compiler, Functions) {
  TestParser p;
  SetVariables(p);
  ExpectCases(p, {
                     {"STR(42)", "S:42"},
                     {"STR(0 - 42)", "S:-42"},
                     {"STR(42, 5)", "S:   42"},
                     {"STR(12345, 3)", "S:345"},
                     {"STR(0 - 12345, 3)", "S:-45"},
                     {"STR(7, 3, 2)", "S:  7.00"},
                     {"STR(7, 3, 0)", "S:  7."},
                     {"STR(1,,2)", "S:1"},
                     {"STR(big)", "S:3000000000"},
                     {"STR(big, 4)", "S:0000"},
                     {"STR(2.5)", "S:3"},
                     {"STR(0 - 2.5)", "S:-3"},
                     {"STR(0.125, 5, 2)", "S: 0.13"},
                     {"STR(1.005, 4, 2)", "S:1.00"},
                     {"STR(3.14159, 8, 2)", "S:    3.14"},
                     {"STR(123.456, 4, 2)", "S:123."},
                     {"STR(1234567890123456789.0)", "S:123456789012345676"},
                     {"STR(f, 6, 1)", "S:   2.5"},
                     {"STR(a, 0)", "S:7"},
                     {"DTOS(d)", "S:20190715"},
                     {"SUBSTR('abcdef', 3, 2)", "S:cd"},
                     {"SUBS('abcdef', 3, 2)", "S:cd"},
                     {"SUBSTR('abc', 2, 10)", "S:bc"},
                     {"SUBSTR('abc', 4, 1)", "S:"},
                     {"SUBSTR('abc', 9, 1)", "S:"},
                     {"SUBSTR('abc', 0, 2)", "S:ab"},
                     {"SUBSTR('abc', 2, 0 - 1)", "S:"},
                     {"SUBSTR(x, a - 6, b)", "S:ab"},
                     {"UPPERCASE(x)", "S:ABC"},
                     {"lower(y)", "S:xyz"},
                     {"UPPER('ёлка straße')", "S:ЁЛКА STRASSE"},
                     {"LOWER('ÀÉÎ ЖУК')", "S:àéî жук"},
                     // A second call after a call's closing bracket is not examined.
                     {"UPPER(x) UPPER(y)", "S:ABC"},
                 });
}

// Operand texts are quoted as the parser sees them: a hex constant appears in decimal ("$1F" as
// '31'). Symbol runs outside the operator set, such as "==" or "=>", become a single unknown
// identifier. A lone UTF-8 lead byte is reported as that one byte.
TEST(Compiler, CompileErrors) {
  TestParser p;
  SetVariables(p);
  // Prefix shared by every expected message in this table.
  const std::string parser = "EParserException: ";
  ExpectCases(p, {
                     {"(1", parser + "Unequal brackets"},
                     {"a b", parser + "Missing operator between 'a' and 'b'"},
                     {"'x' 'y'", parser + "Missing operator between ''x'' and ''y''"},
                     {"$1F 2", parser + "Missing operator between '31' and '2'"},
                     {") + (", parser + "Missing closing bracket"},
                     {"(1)(2)", parser + "Missing operator between )("},
                     {"(1) 2", parser + "Missing operator between ) and constant/variable"},
                     {"1 (2)", parser + "Missing operator between constant/variable and ("},
                     {"1 , 2", parser + "Operator/function missing"},
                     {"zzz", parser + "Unknown variable 'zzz' found."},
                     {"a==b", parser + "Unknown variable '==' found."},
                     {"a=>b", parser + "Unknown variable '=>' found."},
                     {"\xD0\x96 = 1", parser + "Unknown variable '\xD0' found."},
                     {"STR(1,2,3,4)", parser + "Function or operand has too many arguments"},
                     {"STR(1,2,3,4,5,6,7)", parser + "Function or operand has too many arguments"},
                     {"SUBSTR('abc',1)", parser + "Function or operand has too few arguments"},
                     {"SUBSTR('abc',,2)", parser + "Function or operand has too few arguments"},
                     {"STR()", parser + "Function or operand has too few arguments"},
                     {"STR('x')", parser + "Argument type mismatch"},
                     {"DTOS('x')", parser + "Argument type mismatch"},
                     {"'abc' = 5", parser + "Argument type mismatch"},
                     {"x + 1", parser + "Argument type mismatch"},
                     {"a and b", parser + "Argument type mismatch"},
                     {"-5", parser + "Function or operand has too few arguments"},
                     {"a = -5", parser + "Function or operand has too few arguments"},
                     {"5 - -3", parser + "Function or operand has too few arguments"},
                     {"a(1)", parser + "Missing operator between constant/variable and ("},
                     {"STR", parser + "No function with this name, remove brackets for variable"},
                     {"()", parser + "Empty expression"},
                     {"(())", parser + "Empty expression"},
                 });
}

// Empty and all-blank texts compile to no steps and leave the result type unknown. Evaluate on
// that empty program must not throw.
TEST(Compiler, EmptyTextHasNoProgram) {
  for (const char* text : {"", "   "}) {
    TestParser p;
    p.Compile(text);
    EXPECT_EQ(p.ProgramHead(), nullptr);
    EXPECT_EQ(p.ResultType(), TExprType::xtUnknown);
    p.Evaluate();  // does nothing
  }
}

// The parser's hook receives the name of a function word written without brackets. UPPER reaches
// the hook as UPPERCASE, the same function the Functions rows call under both names. hook_calls
// records the names in call order.
TEST(Compiler, FunctionWordsWithoutBracketsAskTheHookByTheirFullName) {
  TestParser p;
  EXPECT_EQ(Outcome(p, "UPPER"),
            "EParserException: No function with this name, remove brackets "
            "for variable");
  EXPECT_EQ(Outcome(p, "STR + 'x'"),
            "EParserException: No function with this name, remove "
            "brackets for variable");
  EXPECT_EQ(p.hook_calls, (std::vector<std::string>{"UPPERCASE", "STR"}));
}

// When no operator row fits the operand types, the hook is asked with the operator's symbol: "="
// for text compared with an integer, and "-" for a minus that has no left operand.
TEST(Compiler, OperatorsWithoutFittingRowAskTheHookWithTheirSymbol) {
  TestParser p;
  Outcome(p, "'abc' = 5");
  Outcome(p, "-5");
  EXPECT_EQ(p.hook_calls, (std::vector<std::string>{"=", "-"}));
}

// "--" is read as two minus tokens, so the spaced and unspaced forms fail in the same way.
TEST(Compiler, DoubledSignsAreTwoTokens) {
  TestParser p;
  EXPECT_EQ(Outcome(p, "5 - - 3"), Outcome(p, "5 --3"));
  EXPECT_EQ(Outcome(p, "5 --3"), "EParserException: Function or operand has too few arguments");
}

// Covers every pairing of 32-bit and 64-bit dividend and divisor, with big - 5 making a 64-bit
// zero.
TEST(Compiler, IntegerDivisionByZeroEndsTheEvaluation) {
  TestParser p;
  p.a = 7;
  p.b = 0;
  p.big = 5;
  for (const char* text : {"a / b", "big / b", "a / (big - 5)", "big / (big - 5)"}) {
    // One parser is reused, so each text is compiled after clearing the previous program.
    p.ClearCompiled();
    p.Compile(text);
    EXPECT_THROW(
        {
          try {
            p.Evaluate();
          } catch (const EDivByZero& e) {
            EXPECT_STREQ(e.what(), "Division by zero");
            throw;
          }
        },
        EDivByZero)
        << text;
  }
  // The quotient that does not fit wraps like every other overflow.
  p.a = INT32_MIN;
  p.b = -1;
  // INT32_MIN / -1 would be 2147483648, which does not fit, so it wraps back to -2147483648
  // instead of throwing.
  EXPECT_EQ(Outcome(p, "a / b"), "I:-2147483648");
  // Floating point follows IEEE.
  EXPECT_EQ(Outcome(p, "1.0 / 0"), "F:inf");
}

// Brackets around a single operand add no steps: "((a))" becomes one step that reads variable a.
TEST(Compiler, RedundantBracketsLeaveOneStep) {
  TestParser p;
  p.Compile("((a))");
  ASSERT_NE(p.ProgramHead(), nullptr);
  EXPECT_EQ(p.ProgramHead()->Next, nullptr);
  EXPECT_EQ(p.ProgramHead()->Word->Name(), "a");
}

// Step counts with folding on. Integer constants are not folded ("a + (1 + 2)" keeps 5 steps), but
// STR of them produces text, so "STR(1 + 2)" collapses to one constant step.
TEST(Compiler, ConstantSubTreesOfTextBooleanAndFloatAreFolded) {
  struct Fold {
    const char* text;
    int steps;
  };
  for (const Fold& c : {Fold{"SUBSTR('abc', 1, 2) + x", 2}, Fold{"1 > 2 or flag", 3},
                        Fold{"f + 1.5 * 2", 3}, Fold{"a + (1 + 2)", 5}, Fold{"STR(1 + 2)", 1}}) {
    TestParser p;
    p.Compile(c.text);
    int steps = 0;
    for (const TExprNode* step = p.ProgramHead(); step; step = step->Next) ++steps;
    EXPECT_EQ(steps, c.steps) << c.text;
  }
  TestParser p;
  // With folding off, the first step of a SUBSTR over a literal is the routine that appends a text
  // constant.
  p.SetFoldConstantsEnabled(false);
  p.Compile("SUBSTR('abc', 1, 2)");
  EXPECT_EQ(p.ProgramHead()->Evaluator, FuncStrConstAppend);
}

// The constructor's first argument selects case-insensitive comparison and its second enables '*'
// patterns. A star matches at either end of the pattern, but in the middle ('a*c') it matches only
// a literal star.
TEST(Compiler, CaseModesAndPatternsOfTextComparison) {
  struct ModeCase {
    const char* text;
    const char* sensitive;
    const char* insensitive;
  };
  // Left: the text compared; right operand: the pattern.
  const ModeCase cases[] = {
      {"'abc' = 'ab*'", "B:1", "B:1"},    {"'ab' = 'ab*'", "B:1", "B:1"},
      {"'xab' = 'ab*'", "B:0", "B:0"},    {"'xab' = '*ab'", "B:1", "B:1"},
      {"'abc' = '*b*'", "B:1", "B:1"},    {"'ABC' = '*b*'", "B:0", "B:1"},
      {"'a*c' = 'a*c'", "B:1", "B:1"},    {"'abc' = 'a*c'", "B:0", "B:0"},
      {"'anything' = '*'", "B:1", "B:0"}, {"'' = '*'", "B:1", "B:0"},
      {"'' = ''", "B:1", "B:1"},          {"'x' = ''", "B:0", "B:0"},
      {"'ABC' = 'ab*'", "B:0", "B:1"},    {"'Жук' = 'ж*'", "B:0", "B:1"},
      {"'ЁЛКА' = '*лк*'", "B:0", "B:1"},
  };
  TestParser sensitive(false, true);
  TestParser insensitive(true, true);
  for (const ModeCase& c : cases) {
    EXPECT_EQ(Outcome(sensitive, c.text), c.sensitive) << c.text;
    EXPECT_EQ(Outcome(insensitive, c.text), c.insensitive) << c.text;
  }
}

// Patterns are off here, so '*' is an ordinary character. Case-sensitive order follows byte values
// ('B' < 'a', 'z' > 'Z'). Insensitive order ignores case, Cyrillic letters included.
TEST(Compiler, ExactTextComparisonInBothCaseModes) {
  struct ModeCase {
    const char* text;
    const char* sensitive;
    const char* insensitive;
  };
  const ModeCase cases[] = {
      {"'abc' = 'ABC'", "B:0", "B:1"},  {"'abc' = 'ab*'", "B:0", "B:0"},
      {"'ab' < 'abc'", "B:1", "B:1"},   {"'B' < 'a'", "B:1", "B:0"},
      {"'abc' <> 'ABC'", "B:1", "B:0"}, {"'Иванов' = 'иванов'", "B:0", "B:1"},
      {"'а' >= 'Я'", "B:1", "B:0"},     {"'z' > 'Z'", "B:1", "B:0"},
  };
  TestParser sensitive(false, false);
  TestParser insensitive(true, false);
  for (const ModeCase& c : cases) {
    EXPECT_EQ(Outcome(sensitive, c.text), c.sensitive) << c.text;
    EXPECT_EQ(Outcome(insensitive, c.text), c.insensitive) << c.text;
  }
}

// Date value 0 is 1899-12-30, so an empty date field sorts before any real date in DTOS
// comparisons. The time fraction (.75) does not change the day.
TEST(Compiler, DateToText) {
  TestParser p;
  p.d = 0;  // an empty date field
  EXPECT_EQ(Outcome(p, "DTOS(d)"), "S:18991230");
  EXPECT_EQ(Outcome(p, "DTOS(d) >= '20190701'"), "B:0");
  p.d = platform::EncodeDate(2019, 7, 31) + 0.75;
  EXPECT_EQ(Outcome(p, "DTOS(d)"), "S:20190731");
  EXPECT_EQ(Outcome(p, "DTOS(d) >= \"20190701\" and DTOS(d) <= \"20190731\""), "B:1");
}

// The program is compiled once, and every Evaluate reads the variables' current values. The result
// buffer holds texts longer than 32 bytes. STR(a, 3) pads to three characters ("  5", "-12").
TEST(Compiler, StepsReadTheirVariablesAtEveryEvaluation) {
  TestParser p;
  p.Compile("UPPER(x) + STR(a, 3)");
  p.x = "ab";
  p.a = 5;
  p.Evaluate();
  EXPECT_STREQ(p.ResultBuffer(), "AB  5");
  p.x = "a much longer text than thirty-two bytes of buffer";
  p.a = -12;
  p.Evaluate();
  EXPECT_STREQ(p.ResultBuffer(), "A MUCH LONGER TEXT THAN THIRTY-TWO BYTES OF BUFFER-12");
  p.x = "";
  p.a = 1;
  p.Evaluate();
  EXPECT_STREQ(p.ResultBuffer(), "  1");
}

// Ten thousand redundant brackets still compile, but ten thousand nested operations or calls are
// refused instead of overflowing the stack. The last row shows that STR's width and decimals are
// capped: 2 ("S:") + 4096 width + 1 point + 255 decimals.
TEST(Compiler, HostileTextsGiveAResultOrAnError) {
  TestParser p;
  const std::string open(10'000, '(');
  const std::string close(10'000, ')');
  EXPECT_EQ(Outcome(p, open + "1" + close), "I:1");
  EXPECT_EQ(Outcome(p, open + "1" + close + " + " + open + "2" + close), "I:3");

  std::string nested;
  for (int i = 0; i < 10'000; ++i) nested += "(1+";
  nested += "1" + close;
  EXPECT_EQ(Outcome(p, nested), "EParserException: Expression nested too deeply");

  std::string calls;
  for (int i = 0; i < 10'000; ++i) calls += "UPPER(";
  calls += "'a'" + close;
  EXPECT_EQ(Outcome(p, calls), "EParserException: Expression nested too deeply");

  EXPECT_EQ(Outcome(p, open + close), "EParserException: Empty expression");
  EXPECT_EQ(Outcome(p, open + "1"), "EParserException: Unequal brackets");

  const std::string long_text(100'000, 'x');
  EXPECT_EQ(Outcome(p, "'" + long_text + "'"), "S:" + long_text);
  EXPECT_EQ(Outcome(p, "UPPER('" + long_text + "') = '" + long_text + "'"), "B:0");
  EXPECT_EQ(Outcome(p, "'" + long_text), "S:'" + long_text);
  EXPECT_EQ(Outcome(p, std::string(100'000, '9')).rfind("EConvertError", 0), 0u);

  std::string sum = "1";
  std::string text_sum = "'a'";
  std::string ors = "a = 0";
  for (int i = 1; i < 1000; ++i) {
    sum += "+1";
    text_sum += "+'a'";
    ors += " or a = " + std::to_string(i);
  }
  EXPECT_EQ(Outcome(p, sum), "I:1000");
  EXPECT_EQ(Outcome(p, text_sum), "S:" + std::string(1000, 'a'));
  p.a = 999;
  EXPECT_EQ(Outcome(p, ors), "B:1");
  EXPECT_EQ(Outcome(p, "STR(1, 2000000000, 2000000000)").size(), 2u + 4096 + 1 + 255);
}

}  // namespace
}  // namespace xdbf::expr
