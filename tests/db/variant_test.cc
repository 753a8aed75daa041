/*
 * Checks the variant value and its text helpers. It covers equality across value kinds, and
 * conversions that either give a value or raise the platform convert error. It also covers float
 * text shown to at most fifteen significant digits, and date text read as day, month and year with
 * an optional time.
 */
#include "db/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/date_time.h"
#include "platform/exceptions.h"

namespace xdbf::db {
namespace {

TEST(Variant, ComparesAsTheLookupComparisonNeeds) {
  struct Case {
    TVariant a, b;
    bool equal;
  };
  // Each row pairs two values with the expected equality: numbers match across integer, float and
  // numeric text; text matches exactly, so case and a trailing space count; a null differs from 0
  // and from empty text; true equals -1; a date equals its day number; arrays match only arrays
  // with equal elements.
  const Case cases[] = {
      {TVariant(), TVariant(), true},
      {TVariant(), TVariant(0), false},
      {TVariant(""), TVariant(), false},
      {TVariant(3), TVariant(3.0), true},
      {TVariant(3), TVariant("3"), true},
      {TVariant("3.50"), TVariant(3.5), true},
      {TVariant("abc"), TVariant(0), false},
      {TVariant("abc"), TVariant("ABC"), false},
      {TVariant("abc "), TVariant("abc"), false},
      {TVariant(true), TVariant(-1), true},
      {TVariant::DateTime(45000), TVariant(45000), true},
      {TVariant(std::vector<TVariant>{1, "x"}), TVariant(std::vector<TVariant>{1, "x"}), true},
      {TVariant(std::vector<TVariant>{1, "x"}), TVariant(std::vector<TVariant>{1, "y"}), false},
      {TVariant(std::vector<TVariant>{1}), TVariant(1), false},
  };
  for (const Case& c : cases) {
    // Both sides are shown as text in the failure message, so a failing row can be found without
    // an index.
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.AsString() << " vs " << c.b.AsString();
  }
}

TEST(Variant, ConvertsOrRefuses) {
  EXPECT_EQ(TVariant("12").AsInteger(), 12);
  // Text with a fraction goes through a float and rounds, so 2.5 gives 3 rather than the 2 a
  // truncation would give.
  EXPECT_EQ(TVariant("2.5").AsInteger(), 3);
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  EXPECT_EQ(TVariant().AsString(), "");
  EXPECT_EQ(TVariant(false).AsString(), "False");
  // A date shows as day.month.year, with day and month zero-padded to two digits.
  EXPECT_EQ(TVariant::DateTime(platform::EncodeDate(2024, 1, 31)).AsString(), "31.01.2024");
  EXPECT_THROW(TVariant("x").AsFloat(), platform::EConvertError);
  // An array has no text form, so it raises instead of returning empty text.
  EXPECT_THROW(TVariant(std::vector<TVariant>{1}).AsString(), platform::EConvertError);
}

TEST(FloatText, ShowsUpToFifteenSignificantDigits) {
  // 0.1 + 0.2 is 0.30000000000000004 in binary, and fifteen significant digits round it to 0.3.
  EXPECT_EQ(FloatToText(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToText(100), "100");
  EXPECT_EQ(FloatToText(-1.5e-7), "-1.5E-7");
  // Eighteen digits exceed fifteen, so exponent form is used and the last kept digit rounds:
  // ...345678 becomes ...346E17.
  EXPECT_EQ(FloatToText(123456789012345678.0), "1.23456789012346E17");
  EXPECT_EQ(TextToFloatStrict(" -2.25 "), -2.25);
  EXPECT_THROW(TextToFloatStrict("1.2.3"), platform::EConvertError);
  EXPECT_THROW(TextToFloatStrict(""), platform::EConvertError);
}

// Missing parts, a day past the month's end, trailing characters, an hour past 23 and non-digits
// all raise the convert error.
TEST(DateText, ReadsTheShortDateFormatWithAnOptionalTime) {
  EXPECT_EQ(TextToDateTime("30.12.1899"), 0);
  // Day 0 is 30.12.1899, so 01.01.1900 is day 2, and noon adds half a day: 2.5.
  EXPECT_EQ(TextToDateTime("01.01.1900 12:00"), 2.5);
  // Dashes also separate the parts, the two-digit year 00 reads as 2000, and 06:00 adds a quarter
  // day.
  EXPECT_DOUBLE_EQ(TextToDateTime("1-1-00 06:00:00"), platform::EncodeDate(2000, 1, 1) + 0.25);
  for (const char* bad : {"", "1.1", "32.01.2000", "01.01.2000x", "01.01.2000 25:00", "a.b.c"})
    EXPECT_THROW(TextToDateTime(bad), platform::EConvertError) << bad;
}

}  // namespace
}  // namespace xdbf::db
