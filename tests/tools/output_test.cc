/*
 * Tests the tool's output helpers: a buffered writer over a stdio stream, JSON and CSV field
 * writers that replace ill-formed UTF-8, number normalising, currency text, Base64, and measuring
 * and cutting text by terminal columns. Written binds an OutputBuffer to an open_memstream stream,
 * runs the body, flushes and closes, so each test compares the exact bytes written.
 */
#include "tools/xdbf/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace xdbf::tool {
namespace {

// Runs the writer into a memory file and answers what it wrote.
template <typename Body>
std::string Written(Body body) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  {
    OutputBuffer out(file);
    body(out);
    // The buffer is flushed and goes out of scope before fclose, and data and size are read only
    // after fclose, because a memstream sets them on flush or close; the caller then owns data and
    // frees it.
    out.Flush();
  }
  std::fclose(file);
  std::string text(data, size);
  std::free(data);
  return text;
}

std::string Json(std::string_view text) {
  return Written([&](OutputBuffer& out) { WriteJsonString(out, text); });
}

std::string Csv(std::string_view text) {
  return Written([&](OutputBuffer& out) { WriteCsvField(out, text); });
}

TEST(WriteJsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(Json("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(Json(std::string("\n\r\t\b\f\x01\x1f", 7)), R"("\n\r\t\b\f\u0001\u001f")");
  // The explicit length keeps the embedded NUL, which a plain string literal would end at.
  EXPECT_EQ(Json(std::string("x\0y", 3)), R"("x\u0000y")");
  // DEL and slash pass through: only bytes below 0x20, quote and backslash are escaped.
  EXPECT_EQ(Json("\x7f/"), "\"\x7f/\"");
}

TEST(WriteJsonString, KeepsValidUtf8AndReplacesIllFormedBytes) {
  EXPECT_EQ(Json("Привет €𝄞"), "\"Привет €𝄞\"");
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    std::string expected;
  };
  // A lead byte with a valid but cut-short tail gives one replacement, while bytes that can never
  // start or continue a valid character (C0, ED A0, F4 90) give one each.
  const Case cases[] = {
      {"a\xFF"
       "b",
       "a" + fffd + "b"},                    // byte that never starts a character
      {"\xC3", fffd},                        // truncated at the end
      {"\xC0\xAF", fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"\xE2\x82"
       "A",
       fffd + "A"},                                     // one replacement for the cut prefix
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.input), "\"" + c.expected + "\"") << c.input;
}

// Quoting happens only for comma, quote, CR or LF, with inner quotes doubled; ill-formed bytes are
// replaced even in an unquoted field.
TEST(WriteCsvField, QuotesOnlyWhereNeeded) {
  EXPECT_EQ(Csv("plain text"), "plain text");
  EXPECT_EQ(Csv("a,b"), "\"a,b\"");
  EXPECT_EQ(Csv("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(Csv("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(Csv("cr\r"), "\"cr\r\"");
  EXPECT_EQ(Csv("bad\xFF"), "bad\xEF\xBF\xBD");
}

// MaybeFlush after each line drains the buffer mid-run, and the text must still come out whole and
// in order.
TEST(OutputBuffer, LargeOutputArrivesWholeAndInOrder) {
  std::string expected;
  const std::string text = Written([&](OutputBuffer& out) {
    for (int i = 0; i < 50000; ++i) {
      out.AppendInt(i);
      out.Put('\n');
      out.MaybeFlush();
      expected += std::to_string(i) + "\n";
    }
    out.Append(std::string(300000, 'x'));  // one piece larger than the buffer
    expected += std::string(300000, 'x');
  });
  EXPECT_EQ(text, expected);
}

// NormalizeNumber returns the length written to out, zero meaning rejected: "+3" loses its plus,
// ".5" gains a zero, "-0.00" loses its minus, "007" becomes "7", and an exponent stays as written.
TEST(NormalizeNumber, GivesJsonNumbers) {
  struct Case {
    const char* input;
    const char* expected;  // empty: not a number
  };
  const Case cases[] = {
      {"42", "42"},  {"-1.50", "-1.50"}, {"+3", "3"},    {"1.", "1"},
      {".5", "0.5"}, {"-.5", "-0.5"},    {"-0", "0"},    {"-0.00", "0.00"},
      {"007", "7"},  {"000", "0"},       {"1e5", "1e5"}, {"-2.5E-3", "-2.5E-3"},
      {"", ""},      {"-", ""},          {".", ""},      {"1.2.3", ""},
      {"1e", ""},    {"***", ""},        {"1,5", ""},    {"12 3", ""},
      {"0x10", ""},  {"inf", ""},        {"nan", ""},    {"--1", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    const std::string input = c.input;
    const size_t length = NormalizeNumber(input, out);
    EXPECT_EQ(std::string(out, length), c.expected) << "input \"" << c.input << "\"";
  }
}

// The value carries four implied decimals, so 123400 is 12.3400; INT64_MIN checks that its
// magnitude prints without overflow.
TEST(CurrencyText, HasFourDecimalsAndTheSign) {
  char out[32];
  EXPECT_EQ(std::string(out, CurrencyText(123400, out)), "12.3400");
  EXPECT_EQ(std::string(out, CurrencyText(-5, out)), "-0.0005");
  EXPECT_EQ(std::string(out, CurrencyText(0, out)), "0.0000");
  EXPECT_EQ(std::string(out, CurrencyText(INT64_MIN, out)), "-922337203685477.5808");
}

// Lengths 0 to 4 cover every remainder modulo 3; "TW!u" has a character outside the alphabet and
// "TWFuT" a stray fifth character.
TEST(Base64, RoundTripsEveryRemainder) {
  for (std::string bytes : {std::string(), std::string("\x00", 1), std::string("\xFF\x01"),
                            std::string("abc"), std::string("\x80\x00\x7F\xFE", 4)}) {
    std::string encoded, decoded;
    AppendBase64(bytes, encoded);
    ASSERT_TRUE(DecodeBase64(encoded, decoded)) << encoded;
    EXPECT_EQ(decoded, bytes);
  }
  std::string encoded;
  AppendBase64("Man", encoded);
  EXPECT_EQ(encoded, "TWFu");
  std::string ignored;
  EXPECT_FALSE(DecodeBase64("TW!u", ignored));
  EXPECT_FALSE(DecodeBase64("TWFuT", ignored));
}

// Cyrillic letters take one column for two bytes, CJK characters two, and a combining mark none.
TEST(DisplayWidth, CountsColumnsNotBytes) {
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("Привет"), 6);
  EXPECT_EQ(DisplayWidth("日本"), 4);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1);  // e + combining acute
}

// The return is the columns used: five letters plus the ellipsis make 6, and 日 plus the ellipsis
// make 3 because 本 would need two more; a tab becomes one space.
TEST(AppendCutToWidth, CutsWholeCharactersWithAnEllipsis) {
  std::string out;
  EXPECT_EQ(AppendCutToWidth("Привет мир", 6, out), 6);
  EXPECT_EQ(out, "Приве…");
  out.clear();
  EXPECT_EQ(AppendCutToWidth("日本語", 4, out), 3);  // a wide character does not fit in one column
  EXPECT_EQ(out, "日…");
  out.clear();
  EXPECT_EQ(AppendCutToWidth("a\tb", 5, out), 3);
  EXPECT_EQ(out, "a b");
}

}  // namespace
}  // namespace xdbf::tool
