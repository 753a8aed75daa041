/*
 * Tests the text helpers: trimming, ASCII-only case comparison, and conversion between 64-bit
 * integers and strings. Each table of cases runs through every related function, so TrimLeft,
 * TrimRight and Trim are held to one input, and StrToInt and StrToIntDef must agree on what they
 * accept.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/exceptions.h"

namespace xdbf::platform {
namespace {

TEST(TextTest, TrimRemovesOnlyCodesBelow33) {
  struct Case {
    std::string text, left, right, both;
  };
  // Each case gives the left, right and both-sided results for one text; the second shows codes 1
  // and 31 removed while 0x7F (127) stays.
  const Case cases[] = {
      {"  a b \t\n", "a b \t\n", "  a b", "a b"},
      {"\x01\x1F x\x7F", "x\x7F", "\x01\x1F x\x7F", "x\x7F"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a code page's no-break space
      {" Ёж ", "Ёж ", " Ёж", "Ёж"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeft(c.text), c.left);
    EXPECT_EQ(TrimRight(c.text), c.right);
    EXPECT_EQ(Trim(c.text), c.both);
  }
}

TEST(TextTest, AsciiComparisonFoldsOnlyLatinLettersToUpperCase) {
  EXPECT_EQ(CompareTextAscii("Name", "nAME"), 0);
  EXPECT_LT(CompareTextAscii("ab", "ABC"), 0);
  EXPECT_GT(CompareTextAscii("b", "A"), 0);
  // Folding to upper case puts '_' (0x5F) after every letter.
  EXPECT_GT(CompareTextAscii("_", "a"), 0);
  // After folding, 'a' and 'A' match, then '_' (0x5F) is above 'Z' (0x5A), so the result is
  // positive.
  EXPECT_GT(CompareTextAscii("a_", "AZ"), 0);
  EXPECT_TRUE(SameTextAscii("Field_1", "FIELD_1"));
  EXPECT_FALSE(SameTextAscii("ж", "Ж"));
  EXPECT_FALSE(SameTextAscii("ab", "abc"));
}

TEST(TextTest, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The minimum has no positive counterpart in int64_t.
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(TextTest, StrToIntAcceptsTheRunTimeLibrarysForms) {
  // Sixteen hex digits fill all 64 bits and wrap to -1, while the decimal text one past the
  // maximum is rejected below.
  const std::pair<std::string, int64_t> cases[] = {
      {"0", 0},
      {"   42", 42},
      {"-17", -17},
      {"+8", 8},
      {"007", 7},
      {"$FF", 255},
      {"0x1f", 31},
      {"0X1F", 31},
      {"-$10", -16},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"$FFFFFFFFFFFFFFFF", -1},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(StrToInt(text), value) << text;
    EXPECT_EQ(StrToIntDef(text, 99), value) << text;
  }
}

TEST(TextTest, StrToIntRejectsEverythingElse) {
  const std::string cases[] = {
      "",
      " ",
      "12 ",
      "1a",
      "--1",
      "- 1",
      "$",
      "0x",
      "1.5",
      "\t5",
      "$G",
      "9223372036854775808",
      "-9223372036854775809",
      "$1FFFFFFFFFFFFFFFF",
  };
  // Leading spaces are accepted but a leading tab is not.
  for (const std::string& text : cases) {
    EXPECT_THROW(StrToInt(text), EConvertError) << text;
    EXPECT_EQ(StrToIntDef(text, -5), -5) << text;
  }
}

TEST(TextTest, StrToIntErrorQuotesTheText) {
  try {
    StrToInt("12ab");
    FAIL() << "no exception";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'12ab' is not a valid integer value");
  }
}

}  // namespace
}  // namespace xdbf::platform
