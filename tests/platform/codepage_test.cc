/*
 * Checks the conversions between UTF-8 and code-page bytes in both directions. Known letters and
 * whole sentences must come back unchanged, and every defined byte of the single-byte tables must
 * round-trip. Anything a page cannot hold must become one '?' per character, and that is the same
 * character FirstUnstorableCharacter reports beforehand. Invalid input on either side, zero or
 * unknown code pages, the appending forms, conversion between two pages, the installed list and
 * tables built by several threads at once are each checked on their own.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace xdbf::platform {
namespace {

struct KnownLetter {
  int code_page;
  std::string utf8;
  std::string bytes;
};

TEST(CodePageTest, KnownLettersConvertBothWays) {
  const KnownLetter cases[] = {
      {1251, "Ж", "\xC6"},
      {866, "Ж", "\x86"},
      {1251, "А", "\xC0"},
      {866, "А", "\x80"},
      {1251, "я", "\xFF"},
      {866, "я", "\xEF"},
      {1251, "ё", "\xB8"},
      {866, "ё", "\xF1"},
      {1251, "№", "\xB9"},
      {866, "№", "\xFC"},
      {1251, "€", "\x88"},
      {1252, "é", "\xE9"},
      {10007, "Ж", "\x86"},
      {10000, "é", "\x8E"},
      {437, "─", "\xC4"},
      {20866, "Ж", "\xF6"},
      {932, "日本語", "\x93\xFA\x96\x7B\x8C\xEA"},
      {936, "中文", "\xD6\xD0\xCE\xC4"},
      {949, "한국어", "\xC7\xD1\xB1\xB9\xBE\xEE"},
      {950, "中文", "\xA4\xA4\xA4\xE5"},
  };
  // Each pair is checked both ways, so in that page the letter and its bytes map only onto each
  // other.
  for (const KnownLetter& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(Utf8ToCodePage(c.code_page, c.utf8), c.bytes);
    EXPECT_EQ(CodePageToUtf8(c.code_page, c.bytes), c.utf8);
  }
}

TEST(CodePageTest, SentencesRoundTrip) {
  const std::string sentence = "Съешь же ещё этих мягких французских булок, да выпей чаю! 123";
  // Big5 has no Cyrillic letters; the other multi-byte tables do.
  for (int code_page : {866, 1251, 20866, 10007, 932, 936, 949}) {
    SCOPED_TRACE(code_page);
    const std::string encoded = Utf8ToCodePage(code_page, sentence);
    // The sentence is mostly Cyrillic, so an unchanged result would mean nothing was converted; it
    // holds no '?', so any '?' in the result marks a lost character.
    EXPECT_NE(encoded, sentence);
    EXPECT_EQ(encoded.find('?'), std::string::npos);
    EXPECT_EQ(CodePageToUtf8(code_page, encoded), sentence);
  }
  const std::pair<int, std::string> native[] = {
      {932, "東京の天気は晴れ、気温ｶﾀｶﾅ 25度"},
      {936, "北京今天天气很好，气温二十五度"},
      {950, "臺北今天天氣很好，氣溫二十五度"},
      {949, "서울의 날씨는 맑음, 기온 25도"},
  };
  for (const auto& [code_page, text] : native) {
    const std::string encoded = Utf8ToCodePage(code_page, text);
    // These characters take three bytes of UTF-8 but fewer in the page, so an encoding that kept
    // them all comes out shorter.
    EXPECT_LT(encoded.size(), text.size()) << code_page;
    EXPECT_EQ(encoded.find('?'), std::string::npos) << code_page;
    EXPECT_EQ(CodePageToUtf8(code_page, encoded), text) << code_page;
  }
}

TEST(CodePageTest, EveryDefinedByteRoundTrips) {
  const std::string replacement = "\xEF\xBF\xBD";
  for (int code_page : {437, 850, 852, 866, 1250, 1251, 1252, 1253, 10007}) {
    SCOPED_TRACE(code_page);
    int defined = 0;
    for (int byte = 0; byte < 256; ++byte) {
      const std::string one(1, static_cast<char>(byte));
      const std::string utf8 = CodePageToUtf8(code_page, one);
      // A byte read as the replacement character has no character of its own and is skipped; every
      // other byte must be written back as itself.
      if (utf8 == replacement) continue;
      ++defined;
      EXPECT_EQ(Utf8ToCodePage(code_page, utf8), one) << "byte " << byte;
    }
    // At least 250 of the 256 bytes must have a character, so a table that reads most bytes as
    // replacements fails here.
    EXPECT_GE(defined, 250);
  }
}

TEST(CodePageTest, ControlBytesStayThemselvesInDosTables) {
  // ICU's IBM tables swap these three; text files do not.
  const std::string controls = "\x1A\x1C\x7F";
  for (int code_page : {437, 850, 866}) {
    EXPECT_EQ(CodePageToUtf8(code_page, controls), controls);
    EXPECT_EQ(Utf8ToCodePage(code_page, controls), controls);
  }
}

TEST(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
  struct Case {
    int code_page;
    std::string utf8;
    std::string bytes;
  };
  const Case cases[] = {
      {1251, "Жé日", "\xC6??"}, {866, "€x", "?x"},        {1252, "Ж", "?"},
      {932, "한a", "?a"},       {949, "Ωי", "\xA5\xD8?"}, {1251, "😀", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(Utf8ToCodePage(c.code_page, c.utf8), c.bytes);
  }
}

// Whatever would be stored as '?' is found before converting, so a writer can refuse it.
TEST(CodePageTest, FirstUnstorableCharacterIsTheOneThatWouldBecomeAQuestionMark) {
  struct Case {
    int code_page;
    std::string utf8;
    std::optional<std::string> unstorable;
  };
  // FirstUnstorableCharacter gives nothing when every character can be stored, and otherwise the
  // UTF-8 text of the first one that cannot; a cut sequence is reported as the replacement
  // character, and code page 0 holds everything.
  const Case cases[] = {
      {1251, "Жук и ёж?", std::nullopt},
      {1251, "Жé日", "é"},
      {1251, "цена 5₽", "₽"},
      {1251, "中", "中"},
      {1251, "ok😀", "😀"},
      {1252, "é€", std::nullopt},
      {1252, "aЖ", "Ж"},
      {866, "€x", "€"},
      {932, "日本a", std::nullopt},
      {932, "한a", "한"},
      {949, "Ωי", "י"},
      {1251, "a\xC3", "\xEF\xBF\xBD"},  // cut UTF-8
      {1251, "", std::nullopt},
      {0, "é中", std::nullopt},  // no code page: copied as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code_page) + " " + c.utf8);
    EXPECT_EQ(FirstUnstorableCharacter(c.code_page, c.utf8), c.unstorable);
    // It agrees with the conversion: text with nothing unstorable keeps every character.
    if (!c.unstorable && c.code_page != 0) {
      // Code page 0 is left out of this check because it copies bytes instead of converting them.
      EXPECT_EQ(CodePageToUtf8(c.code_page, Utf8ToCodePage(c.code_page, c.utf8)), c.utf8);
    }
  }
}

TEST(CodePageTest, UndefinedByteReadsAsReplacementAndWritesAsQuestionMark) {
  // 0xD2 has no character in the Windows Greek table.
  const std::string utf8 = CodePageToUtf8(1253, "a\xD2");
  EXPECT_EQ(utf8, "a\xEF\xBF\xBD");
  // The replacement character has no byte in the page, so writing it back gives '?', not the byte
  // that was read.
  EXPECT_EQ(Utf8ToCodePage(1253, utf8), "a?");
}

TEST(CodePageTest, InvalidUtf8BecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string bytes;
  };
  // A sequence cut short gives one mark for the whole of it, while overlong, surrogate and
  // too-large forms and stray trail bytes give one mark per byte.
  const Case cases[] = {
      {"\xFF", "?"},
      {"a\xD0", "a?"},  // truncated at the end
      {"\xD0"
       "a",
       "?a"},                        // lead without its trail
      {"\xE2\x82", "?"},             // one truncated sequence, one mark
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // an encoded surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"\x80\x80Ж", "??Ж"},
  };
  for (const Case& c : cases) {
    // Single-byte and multi-byte paths agree; "Ж" is written in each code page's own way.
    for (int code_page : {1251, 932}) {
      SCOPED_TRACE(code_page);
      std::string expected = c.bytes;
      const std::string letter = Utf8ToCodePage(code_page, "Ж");
      // The expected bytes hold "Ж" in UTF-8; it is swapped for the page's own bytes, taken from
      // the conversion itself.
      if (size_t at = expected.find("Ж"); at != std::string::npos)
        expected.replace(at, std::string("Ж").size(), letter);
      EXPECT_EQ(Utf8ToCodePage(code_page, c.utf8), expected);
    }
  }
}

TEST(CodePageTest, InvalidMultiByteInputReadsAsReplacement) {
  const std::string utf8 = CodePageToUtf8(932,
                                          "a\x85\x40"
                                          "b");
  EXPECT_EQ(utf8.front(), 'a');
  EXPECT_EQ(utf8.back(), 'b');
  EXPECT_NE(utf8.find("\xEF\xBF\xBD"), std::string::npos);
  // The bad pair must read as the replacement character, not as a 0x1A substitute byte.
  EXPECT_EQ(utf8.find('\x1A'), std::string::npos);
}

TEST(CodePageTest, ZeroOrMissingCodePageCopiesBytes) {
  const std::string bytes = "\xC6\x86 \xFF\xD0 plain";
  // Zero, negative and unknown numbers all mean no conversion: bytes, even invalid UTF-8, are
  // copied unchanged, and ConvertCodePage also copies when either side is such a number.
  for (int code_page : {0, -1, 12345}) {
    SCOPED_TRACE(code_page);
    EXPECT_EQ(CodePageToUtf8(code_page, bytes), bytes);
    EXPECT_EQ(Utf8ToCodePage(code_page, bytes), bytes);
    EXPECT_EQ(ConvertCodePage(code_page, 1251, bytes), bytes);
    EXPECT_EQ(ConvertCodePage(866, code_page, bytes), bytes);
  }
}

TEST(CodePageTest, AppendFormsKeepWhatIsThere) {
  std::string out = "pre:";
  // The append forms add to the end of what the string already holds; code page 0 appends the byte
  // unchanged.
  AppendCodePageToUtf8(1251, "\xC6", out);
  AppendCodePageToUtf8(932, "\x93\xFA", out);
  AppendCodePageToUtf8(0, "\xC6", out);
  EXPECT_EQ(out, "pre:Ж日\xC6");
  std::string bytes = "pre:";
  AppendUtf8ToCodePage(866, "Ж", bytes);
  AppendUtf8ToCodePage(936, "中", bytes);
  EXPECT_EQ(bytes, "pre:\x86\xD6\xD0");
}

TEST(CodePageTest, ConvertsBetweenCodePages) {
  EXPECT_EQ(ConvertCodePage(866, 1251, "\x86\x80 x"), "\xC6\xC0 x");
  EXPECT_EQ(ConvertCodePage(1251, 866, "\xC6\xB9"), "\x86\xFC");
  // Conversion goes through characters, so a character the target page lacks becomes '?', as here
  // and in the 932 line below.
  EXPECT_EQ(ConvertCodePage(1251, 1252, "\xC6"), "?");
  EXPECT_EQ(ConvertCodePage(1251, 932, "\xC6"), "\x84\x47");
  EXPECT_EQ(ConvertCodePage(932, 866, "\x84\x47\x93\xFA"), "\x86?");
  // With the same page on both sides, the bytes come back exactly as they were.
  EXPECT_EQ(ConvertCodePage(1251, 1251, "\x98\xFF"), "\x98\xFF");
}

TEST(CodePageTest, InstalledCodePages) {
  for (int code_page :
       {437, 850, 866, 874, 932, 936, 949, 950, 1250, 1251, 1252, 1257, 10000, 10006, 10007, 10029})
    EXPECT_TRUE(IsCodePageInstalled(code_page)) << code_page;
  for (int code_page : {0, -1, 12345}) EXPECT_FALSE(IsCodePageInstalled(code_page)) << code_page;

  const std::vector<int>& installed = InstalledCodePages();
  // The list must be sorted and free of duplicates, and every entry must report itself installed.
  EXPECT_TRUE(std::is_sorted(installed.begin(), installed.end()));
  EXPECT_EQ(std::adjacent_find(installed.begin(), installed.end()), installed.end());
  for (int code_page : {437, 866, 1251, 932, 10007})
    EXPECT_NE(std::find(installed.begin(), installed.end(), code_page), installed.end());
  for (int code_page : installed) EXPECT_TRUE(IsCodePageInstalled(code_page)) << code_page;
}

TEST(CodePageTest, ThreadsBuildingTablesAtOnceAgree) {
  // Code pages no other test touches, so their tables are built while the threads race.
  const std::string sentence = "Ђорђе čita Ω ü";
  const int code_pages[] = {855, 1250, 28595, 949};
  std::vector<std::string> expected;
  // Each of eight threads converts the same sentence through all four pages; a single-thread run
  // after the join gives the results they must all match.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results)
    threads.emplace_back([&result, &code_pages, &sentence] {
      for (int code_page : code_pages)
        result.push_back(CodePageToUtf8(code_page, Utf8ToCodePage(code_page, sentence)));
    });
  for (std::thread& thread : threads) thread.join();
  for (int code_page : code_pages)
    expected.push_back(CodePageToUtf8(code_page, Utf8ToCodePage(code_page, sentence)));
  // Every thread must match the single-thread run. In page 1250 the five Cyrillic letters and Ω
  // each become one '?', while č and ü are kept.
  for (const auto& result : results) EXPECT_EQ(result, expected);
  EXPECT_EQ(expected[1], "????? čita ? ü");  // Central European has no Cyrillic
}

}  // namespace
}  // namespace xdbf::platform
