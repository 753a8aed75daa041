// The vocabulary: lookup rules, the order of overload candidates, word ownership, constants,
// and the buffer handle's growth rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/expr_functions.h"
#include "expr/expr_words.h"
#include "test_parser.h"

namespace xdbf::expr {
namespace {

using testing::TestParser;

// The signatures of every word of this name, in list order, starting at Find's position.
std::string Candidates(const TExpressList& words, const std::string& name) {
  // Find places position on the first word of this name; the loop then walks forward while the
  // keys compare equal and joins each word's argument letters with spaces, so "NOT" gives "B".
  int position = 0;
  if (!words.Find(name, position)) return "absent";
  std::string out;
  for (; position < words.Count() && CompareWordKeys(words.Items(position)->Name(), name) == 0;
       ++position) {
    if (!out.empty()) out += ' ';
    out += words.Items(position)->ArgTypes();
  }
  return out;
}

// Lookup folds only ASCII letters: three spellings of DTOS reach one word, but the bytes of "é"
// are never folded, so a word name followed by them is not found.
TEST(Words, LookupFoldsAsciiLettersOnly) {
  const TExpressList& words = GeneralWords();
  int upper = -1, lower = -1, mixed = -1;
  ASSERT_TRUE(words.Find("DTOS", upper));
  ASSERT_TRUE(words.Find("dtos", lower));
  ASSERT_TRUE(words.Find("DtOs", mixed));
  EXPECT_EQ(words.Items(upper), words.Items(lower));
  EXPECT_EQ(words.Items(upper), words.Items(mixed));
  EXPECT_TRUE(words.Find("and", upper));
  int position = 0;
  EXPECT_FALSE(words.Find("DTOS\xC3\xA9", position));
  // a/A fold to equal and both lead bytes are 0xC3, so the result is the raw difference of the
  // next bytes: 0xA9 - 0x89 = 32.
  EXPECT_EQ(CompareWordKeys("a\xC3\xA9", "A\xC3\x89"), 0xA9 - 0x89);
  // A key that is a prefix of another sorts first.
  EXPECT_LT(CompareWordKeys("AB", "ABC"), 0);
  // '_' sorts after the letters, as a byte order on upper-cased text gives.
  EXPECT_GT(CompareWordKeys("a_", "AZ"), 0);
}

// An alias finds the word whose Name is the full function name. A mere prefix such as "UPP" is not
// an alias and is not found.
TEST(Words, AliasesFindTheirFunction) {
  const TExpressList& words = GeneralWords();
  for (const auto& [alias, name] : std::vector<std::pair<std::string, std::string>>{
           {"SUBS", "SUBSTR"}, {"upper", "UPPERCASE"}, {"Lower", "LOWERCASE"}}) {
    int position = -1;
    ASSERT_TRUE(words.Find(alias, position)) << alias;
    EXPECT_EQ(words.Items(position)->Name(), name);
  }
  int position = -1;
  EXPECT_FALSE(words.Find("UPP", position));
}

// The candidates of a parser's list appear in the order they were registered, which is the order
// overload resolution sees them in.
TEST(Words, AParserListsOverloadsInRegistrationOrder) {
  TestParser p;
  const TExpressList& words = p.Words();
  EXPECT_EQ(Candidates(words, "+"), "SS FF FI IF II FL IL LF LL LI");
  for (const char* op : {"-", "*", "/"}) {
    EXPECT_EQ(Candidates(words, op), "FF FI IF II FL IL LF LL LI") << op;
  }
  for (const char* op : {"=", "<", ">", "<=", ">=", "<>"}) {
    EXPECT_EQ(Candidates(words, op), "SS FF FI II IF LL LF LI FL IL") << op;
  }
  EXPECT_EQ(Candidates(words, "STR"), "FII III LII");
  EXPECT_EQ(Candidates(words, "substr"), "SII");
  EXPECT_EQ(Candidates(words, "NOT"), "B");
  // A global list alone holds its namesakes in reverse registration order.
  EXPECT_EQ(Candidates(GeneralWords(), "STR"), "LII III FII");
}

// In each of the four combinations, the first "=" candidate is the text routine for that mode and
// the next is not another text row. "<" depends only on letter case, not on patterns.
TEST(Words, EachParserSeesOneTextRowPerComparison) {
  struct Mode {
    bool insensitive;
    bool patterns;
    TExprFunc equals;
    TExprFunc less;
  };
  for (const Mode& m :
       {Mode{true, true, FuncStrIP_EQ, FuncStrI_LT}, Mode{true, false, FuncStrI_EQ, FuncStrI_LT},
        Mode{false, true, FuncStrP_EQ, FuncStr_LT}, Mode{false, false, FuncStr_EQ, FuncStr_LT}}) {
    TestParser p(m.insensitive, m.patterns);
    int position = 0;
    ASSERT_TRUE(p.Words().Find("=", position));
    EXPECT_EQ(p.Words().Items(position)->Evaluator(), m.equals);
    EXPECT_NE(p.Words().Items(position + 1)->ArgTypes(), "SS");
    ASSERT_TRUE(p.Words().Find("<", position));
    EXPECT_EQ(p.Words().Items(position)->Evaluator(), m.less);
  }
}

// The last node of the compiled program is the top-level operator. Its routine must match the
// operand kinds in order: "big <> f" is LargeInt then Float, so the "LF" row is used.
TEST(Words, OverloadResolutionPicksTheRowOfTheOperandKinds) {
  TestParser p;
  p.big = 1;
  p.f = 1.5;
  struct Pick {
    const char* text;
    TExprFunc routine;
  };
  for (const Pick& c :
       {Pick{"big <> f", NumericCompareFunc("<>", "LF")},
        Pick{"f <> big", NumericCompareFunc("<>", "FL")},
        Pick{"a + big", ArithmeticFunc("+", "IL")}, Pick{"big - a", ArithmeticFunc("-", "LI")},
        Pick{"a * a", ArithmeticFunc("*", "II")}, Pick{"x = y", FuncStr_EQ}}) {
    p.ClearCompiled();
    p.Compile(c.text);
    const TExprNode* last = p.ProgramHead();
    while (last->Next) last = last->Next;
    EXPECT_EQ(last->Evaluator, c.routine) << c.text;
  }
}

// The built-in list holds one reference per word and each parser adds one, so two parsers give 3.
// Compiling leaves no extra reference once the parsers are gone, and the word survives with its
// name.
TEST(Words, BuiltInWordsOutliveParsers) {
  int position = 0;
  ASSERT_TRUE(GeneralWords().Find("SUBSTR", position));
  const TExprWord* substr = GeneralWords().Items(position);
  ASSERT_TRUE(SensitiveExactEquals().Find("=", position));
  const TExprWord* text_equals = SensitiveExactEquals().Items(position);
  EXPECT_EQ(substr->RefCount(), 1u);
  {
    TestParser first;
    TestParser second;
    EXPECT_EQ(substr->RefCount(), 3u);
    EXPECT_EQ(text_equals->RefCount(), 3u);
    first.Compile("SUBSTR('abc', 1, 1) = 'a'");
  }
  EXPECT_EQ(substr->RefCount(), 1u);
  EXPECT_EQ(text_equals->RefCount(), 1u);
  EXPECT_EQ(substr->Name(), "SUBSTR");
}

// The names "'one'" and "'ONE'" fold to the same key, so the second Add goes before its namesake.
// RefCount counts list holdings: Release drops it to 0, and AddReplace swaps out the namesake,
// releasing other.
TEST(Words, ListsReleaseAndReplaceByIdentity) {
  TExpressList list;
  auto one = std::make_shared<TStringConstant>("'one'");
  auto other = std::make_shared<TStringConstant>("'ONE'");
  list.Add(one);
  list.Add(other);
  EXPECT_EQ(list.IndexOf(other.get()), 0);  // inserted before its namesake
  EXPECT_EQ(list.IndexOf(one.get()), 1);
  EXPECT_EQ(one->RefCount(), 1u);
  list.Release(one.get());
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(one->RefCount(), 0u);
  EXPECT_EQ(list.IndexOf(one.get()), -1);
  list.AddReplace(one);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), one.get());
  EXPECT_EQ(other->RefCount(), 0u);
}

// A function takes at most six type letters, and a seventh throws "Too many arguments". An
// operator is also a function word, with exactly two arguments.
TEST(Words, FunctionsTakeAtMostSixArguments) {
  EXPECT_NO_THROW(TFunction("F", "", "SSSSSS", 0, TExprType::xtString, FuncUppercase));
  try {
    TFunction("F", "", "SSSSSSS", 0, TExprType::xtString, FuncUppercase);
    FAIL() << "seven type letters accepted";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
  auto op = TFunction::CreateOperator("<~>", "IF", TExprType::xtBoolean, nullptr, 80);
  EXPECT_TRUE(op->IsOperatorWord());
  EXPECT_TRUE(op->IsFunctionWord());
  EXPECT_EQ(op->MinArgs(), 2);
  EXPECT_EQ(op->MaxArgs(), 2);
}

// Quotes are stripped only when the first and last characters are the same quote and the token is
// at least two long, so "'" and "'abc\"" stay whole. Name always keeps the token.
TEST(Words, StringConstantsStripOnlyMatchingQuotes) {
  struct Quote {
    const char* token;
    const char* value;
  };
  for (const Quote& c : {Quote{"'abc'", "abc"}, Quote{"\"abc\"", "abc"}, Quote{"'abc\"", "'abc\""},
                         Quote{"'abc", "'abc"}, Quote{"'", "'"}, Quote{"''", ""},
                         Quote{"\"it's\"", "it's"}, Quote{"abc", "abc"}}) {
    TStringConstant constant(c.token);
    EXPECT_EQ(constant.Value(), c.value) << c.token;
    EXPECT_EQ(constant.Name(), c.token);
    EXPECT_TRUE(constant.IsValueWord());
  }
}

// Only upper-case letters map to kinds. A lower-case or unknown letter gives xtUnknown.
TEST(Words, TypeLettersAreCaseSensitive) {
  EXPECT_EQ(ExprTypeOfLetter('S'), TExprType::xtString);
  EXPECT_EQ(ExprTypeOfLetter('L'), TExprType::xtLargeInt);
  EXPECT_EQ(ExprTypeOfLetter('D'), TExprType::xtDateTime);
  EXPECT_EQ(ExprTypeOfLetter('s'), TExprType::xtUnknown);
  EXPECT_EQ(ExprTypeOfLetter('X'), TExprType::xtUnknown);
}

// A fresh 32-byte slot, as linearization makes them.
struct Slot {
  std::unique_ptr<char[]> storage = std::make_unique<char[]>(32);
  char* memory = storage.get();
  char* position = memory;
  int32_t capacity = 32;
  // The handle works on the four members above, and the tests observe its growth through them. It
  // is declared last so that it is initialised after them.
  TDynamicType handle{storage, memory, position, capacity};
};

// Growth takes the need (bytes held plus the new data plus 4) and rounds up to the next multiple
// of 32 strictly above it. So 44 becomes 64, and Reserve(64) becomes 96.
TEST(DynamicType, GrowsToTheNextMultipleOf32AboveTheNeed) {
  const std::string forty(40, 'x');
  Slot a;
  a.handle.Append(forty.data(), forty.size());  // need 40 + 4
  EXPECT_EQ(a.capacity, 64);
  EXPECT_EQ(a.memory, a.storage.get());
  EXPECT_EQ(std::string(a.memory), forty);
  EXPECT_EQ(a.position - a.memory, 40);

  Slot b;
  b.handle.Reserve(64);
  EXPECT_EQ(b.capacity, 96);

  Slot c;
  c.handle.Append(forty.data(), 40);
  // Rewind moves the write position back to the start but keeps the 64-byte capacity.
  c.handle.Rewind();
  c.handle.Append(forty.data(), 20);
  c.handle.Append(forty.data(), 40);  // need 20 + 40 + 4: fits the 64 of the first growth
  EXPECT_EQ(c.capacity, 64);
  c.handle.Append("y", 1);  // need 65: grows, keeping what was written
  EXPECT_EQ(c.capacity, 96);
  // The grown buffer keeps the 60 bytes written since the rewind, then appends "y".
  EXPECT_EQ(std::string(c.memory), std::string(60, 'x') + "y");
  // Resize sets the capacity to the given size even when that is smaller.
  c.handle.Resize(64, true);
  EXPECT_EQ(c.capacity, 64);
}

}  // namespace
}  // namespace xdbf::expr
