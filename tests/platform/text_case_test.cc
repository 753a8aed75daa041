#include "platform/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace xdbf::platform {
namespace {

TEST(TextCaseTest, UpperCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"ёлка", "ЁЛКА"},
      {"straße", "STRASSE"},  // one letter becomes two
      {"Hello, Мир! 42", "HELLO, МИР! 42"},
      {"plain ascii_z", "PLAIN ASCII_Z"},
      {"", ""},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(Utf8UpperCase(text), upper) << text;
}

// Stored names keep their length and their non-ASCII bytes, whatever encoding those are in.
TEST(TextCaseTest, LowerCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"ЁЛКА", "ёлка"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΟΔΟΣ", "οδος"},  // final sigma depends on its place in the word
      {"MiXeD Ёж", "mixed ёж"},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(Utf8LowerCase(text), lower) << text;
}

TEST(TextCaseTest, IllFormedBytesPassThroughUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFFб", "A\xFFБ"},
      {"ж\xD0", "Ж\xD0"},  // a character cut in half at the end
      {"\xC0\xAFx", "\xC0\xAFX"},
  };
  for (const auto& [text, upper] : cases) {
    EXPECT_EQ(Utf8UpperCase(text), upper);
    EXPECT_EQ(Utf8LowerCase(upper), Utf8LowerCase(text));
  }
}

TEST(TextCaseTest, SameTextIgnoreCase) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"ёлка", "ЁЛКА", true}, {"Straße", "STRASSE", true}, {"Name", "nAME", true},
      {"", "", true},         {"ёлка", "елка", false},     {"abc", "abd", false},
      {"abc", "abcd", false}, {"é", "e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameTextIgnoreCase(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TextCaseTest, CompareTextIgnoreCaseOrdersLikeAnAlphabet) {
  EXPECT_EQ(CompareTextIgnoreCase("ёлка", "ЁЛКА"), 0);
  EXPECT_EQ(CompareTextIgnoreCase("Apple", "aPPLE"), 0);
  // Byte order would put every capital before every small letter; an alphabet does not.
  EXPECT_LT(CompareTextIgnoreCase("a", "B"), 0);
  EXPECT_GT(CompareTextIgnoreCase("B", "a"), 0);
  EXPECT_LT(CompareTextIgnoreCase("арбуз", "Яблоко"), 0);
  EXPECT_LT(CompareTextIgnoreCase("Ель", "жук"), 0);
  EXPECT_LT(CompareTextIgnoreCase("abc", "ABCD"), 0);
  // Accents still count.
  EXPECT_NE(CompareTextIgnoreCase("e", "é"), 0);
  EXPECT_NE(CompareTextIgnoreCase("a\xFF", "a"), 0);
}

TEST(TextCaseTest, IsAsciiFindsAHighByteAnywhere) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii("plain text of more than eight bytes \x7F"));
  // A high byte inside the word-sized steps and inside the tail after them.
  const std::string base = "0123456789abcdefghi";
  for (size_t at = 0; at < base.size(); ++at) {
    std::string text = base;
    text[at] = '\x80';
    EXPECT_FALSE(IsAscii(text)) << at;
  }
  EXPECT_FALSE(IsAscii("ж"));
}

TEST(TextCaseTest, AsciiUpperCaseMapsOnlyAsciiLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"_recno", "_RECNO"},
      {"az AZ 09_{}`@", "AZ AZ 09_{}`@"},
      {"ёлка", "ёлка"},
      {"ıd", "ıD"},  // dotless i would become ASCII "I" under full mapping
      {"a\xFF-z", "A\xFF-Z"},
      {"straße", "STRAßE"},  // full mapping would give "STRASSE"
      {"", ""},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(AsciiUpperCase(text), upper) << text;
}

}  // namespace
}  // namespace xdbf::platform
