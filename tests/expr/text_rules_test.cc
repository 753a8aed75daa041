// Case mapping and case-blind comparison of the two kinds of text an expression meets: UTF-8
// and raw table text in its own code page.
#include "expr/text_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace xdbf::expr {
namespace {

std::string Upper(TExprTextRules& rules, const std::string& text) {
  return std::string(rules.MapCase(text, true));
}
std::string Lower(TExprTextRules& rules, const std::string& text) {
  return std::string(rules.MapCase(text, false));
}

TEST(TextRules, Utf8IsMappedByWholeCharacters) {
  TExprTextRules rules;
  EXPECT_EQ(Upper(rules, "ёлка straße ǆ"), "ЁЛКА STRASSE Ǆ");
  EXPECT_EQ(Lower(rules, "ÀÉÎ ЖУК İ"), "àéî жук i̇");
  // Bytes that are not UTF-8 pass through; nothing around them is lost.
  EXPECT_EQ(Upper(rules, "a\xFF\xD0z"), "A\xFF\xD0Z");
  EXPECT_EQ(Upper(rules, ""), "");
  EXPECT_EQ(rules.CompareIgnoreCase("Иванов", "иванов"), 0);
  EXPECT_LT(rules.CompareIgnoreCase("абв", "АБГ"), 0);
  EXPECT_TRUE(rules.ContainsIgnoreCase("Общество «Ромашка»", "РОМАШ"));
  EXPECT_FALSE(rules.ContainsIgnoreCase("Общество", "ромашка"));
}

TEST(TextRules, SingleByteTextUsesItsCodePagesLetters) {
  for (int code_page : {1251, 866}) {
    ASSERT_TRUE(platform::IsCodePageInstalled(code_page));
    TExprTextRules rules;
    rules.SetCodePage(code_page);
    const auto raw = [code_page](const char* utf8) {
      return platform::Utf8ToCodePage(code_page, utf8);
    };
    EXPECT_EQ(Upper(rules, raw("ёж Ivan 42")), raw("ЁЖ IVAN 42")) << code_page;
    EXPECT_EQ(Lower(rules, raw("ЁЖ IVAN 42")), raw("ёж ivan 42")) << code_page;
    EXPECT_EQ(rules.CompareIgnoreCase(raw("ИВАНОВ"), raw("иванов")), 0) << code_page;
    EXPECT_GT(rules.CompareIgnoreCase(raw("Петров"), raw("иванов")), 0) << code_page;
    EXPECT_TRUE(rules.ContainsIgnoreCase(raw("входящий"), raw("ВХОД"))) << code_page;
  }
}

TEST(TextRules, MultiByteTextKeepsItsTrailBytes) {
  if (!platform::IsCodePageInstalled(932)) GTEST_SKIP() << "no Shift-JIS converter";
  TExprTextRules rules;
  rules.SetCodePage(932);
  // Katakana "ヂ" is 0x83 0x61: its trail byte is the ASCII code of 'a'.
  const std::string katakana = platform::Utf8ToCodePage(932, "ヂ");
  ASSERT_EQ(katakana, "\x83\x61");
  EXPECT_EQ(Upper(rules, katakana + "abc"), katakana + "ABC");
  EXPECT_EQ(Lower(rules, katakana + "ABC"), katakana + "abc");
}

TEST(TextRules, CodePagesThatConvertNothingAreTreatedAsUtf8) {
  for (int code_page : {0, 65001, 99999}) {
    TExprTextRules rules;
    rules.SetCodePage(code_page);
    EXPECT_EQ(rules.CodePage(), 0);
    EXPECT_EQ(Upper(rules, "жук"), "ЖУК") << code_page;
  }
}

}  // namespace
}  // namespace xdbf::expr
