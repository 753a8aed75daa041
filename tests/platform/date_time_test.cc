/*
 * Checks the day-serial calendar, where whole days count from 1899-12-30 as 0, the fraction is the
 * time of day, and dates run from 0001-01-01 to 9999-12-31. Two small aggregates with defaulted
 * equality and PrintTo overloads let decoded parts be compared whole and printed on failure. Two
 * wrappers turn the out-parameter decoders into return values. The tests cover known serials,
 * refused dates and times, rounding, values outside the calendar, text forms and the local clock.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/exceptions.h"
#include "platform/system_facts.h"

namespace xdbf::platform {
namespace {

struct Ymd {
  int year, month, day;
  bool operator==(const Ymd&) const = default;
};

struct Hnsm {
  int hour, minute, second, millisecond;
  bool operator==(const Hnsm&) const = default;
};

// Zero-initialised, so a comparison never reads indeterminate fields, whatever DecodeDate writes.
Ymd DecodedDate(TDateTime value) {
  Ymd date{};
  DecodeDate(value, date.year, date.month, date.day);
  return date;
}

Hnsm DecodedTime(TDateTime value) {
  Hnsm time{};
  DecodeTime(value, time.hour, time.minute, time.second, time.millisecond);
  return time;
}

// gtest finds these overloads by argument-dependent lookup in this namespace and uses them to
// print mismatched values.
void PrintTo(const Ymd& d, std::ostream* os) {
  *os << d.year << "-" << d.month << "-" << d.day;
}
void PrintTo(const Hnsm& t, std::ostream* os) {
  *os << t.hour << ":" << t.minute << ":" << t.second << "." << t.millisecond;
}

TEST(DateTimeTest, KnownDatesEncodeAndDecode) {
  // Serials 60 and 61 are the consecutive days 1900-02-28 and 1900-03-01, so the calendar has no
  // 1900-02-29. The values -693593 and 2958465 are the first and last serials allowed.
  const std::pair<TDateTime, Ymd> cases[] = {
      {0, {1899, 12, 30}},   {1, {1899, 12, 31}},       {2, {1900, 1, 1}},
      {-1, {1899, 12, 29}},  {60, {1900, 2, 28}},       {61, {1900, 3, 1}},
      {36526, {2000, 1, 1}}, {45000, {2023, 3, 15}},    {45351, {2024, 2, 29}},
      {-693593, {1, 1, 1}},  {2958465, {9999, 12, 31}},
  };
  for (const auto& [serial, date] : cases) {
    EXPECT_EQ(EncodeDate(date.year, date.month, date.day), serial);
    EXPECT_EQ(DecodedDate(serial), date) << serial;
  }
}

TEST(DateTimeTest, InvalidDatesAreRefused) {
  const Ymd cases[] = {{1900, 2, 29}, {2023, 2, 29}, {2000, 2, 30}, {2023, 4, 31}, {2023, 13, 1},
                       {2023, 0, 1},  {2023, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const Ymd& d : cases) {
    // Seeded with 123, so the check below proves that a refused encode leaves the output
    // untouched.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(d.year, d.month, d.day, out)) << d.year << "-" << d.month;
    EXPECT_EQ(out, 123);
    try {
      EncodeDate(d.year, d.month, d.day);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& error) {
      EXPECT_STREQ(error.what(), "Invalid argument to date encode");
    }
  }
  // 2000 is divisible by 400, so it is a leap year: 36526 (2000-01-01) plus 31 January days plus
  // 28 gives 36585.
  TDateTime out = 0;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  EXPECT_EQ(out, 36585);
}

TEST(DateTimeTest, LeapYears) {
  for (int year : {2000, 2024, 1600, 4}) EXPECT_TRUE(IsLeapYear(year)) << year;
  for (int year : {1900, 2023, 2100, 1}) EXPECT_FALSE(IsLeapYear(year)) << year;
}

TEST(DateTimeTest, TimesEncodeAndDecode) {
  // Exact equality holds because 0.5 and 0.25 are exact doubles.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0);
  const Hnsm cases[] = {{0, 0, 0, 1}, {10, 20, 30, 456}, {23, 59, 59, 999}, {12, 0, 0, 0}};
  for (const Hnsm& t : cases) {
    const TDateTime value = EncodeTime(t.hour, t.minute, t.second, t.millisecond);
    EXPECT_EQ(DecodedTime(value), t);
    // Adding serial 45000 checks that the time survives next to a date and that the date part is
    // unaffected.
    EXPECT_EQ(DecodedTime(45000 + value), t);
    EXPECT_EQ(DecodedDate(45000 + value), (Ymd{2023, 3, 15}));
  }
}

TEST(DateTimeTest, InvalidTimesAreRefused) {
  const Hnsm cases[] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const Hnsm& t : cases) {
    TDateTime out = 0;
    EXPECT_FALSE(TryEncodeTime(t.hour, t.minute, t.second, t.millisecond, out));
    EXPECT_THROW(EncodeTime(t.hour, t.minute, t.second, t.millisecond), EConvertError);
  }
}

TEST(DateTimeTest, DecodingRoundsToTheMillisecondAndTruncatesNegativeDays) {
  struct Case {
    TDateTime value;
    Ymd date;
    Hnsm time;
  };
  // This is 0.9 ms as a fraction of a day, so 12:00:00.0009 rounds up to 12:00:00.001.
  const double almost_a_ms = 0.9 / 86'400'000;
  // For negative values the date part truncates toward zero and the time comes from the fraction's
  // magnitude: -1.25 gives day -1 (1899-12-29) at 06:00, and -2.75 gives day -2 at 18:00.
  const Case cases[] = {
      {0.5, {1899, 12, 30}, {12, 0, 0, 0}},
      {-1.25, {1899, 12, 29}, {6, 0, 0, 0}},
      {-0.5, {1899, 12, 30}, {12, 0, 0, 0}},  // the date part of -0.5 is 0
      {-2.75, {1899, 12, 28}, {18, 0, 0, 0}},
      {0.5 + almost_a_ms, {1899, 12, 30}, {12, 0, 0, 1}},
      // Rounding to the next millisecond can carry into the next day.
      {2 - 1e-10, {1900, 1, 1}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodedDate(c.value), c.date) << c.value;
    EXPECT_EQ(DecodedTime(c.value), c.time) << c.value;
  }
}

TEST(DateTimeTest, ValuesOutsideTheCalendarDecodeAsZero) {
  // Serials 2958466 and -693594 are one day past each end of the calendar; they, like non-finite
  // and huge values, decode to 0-0-0 and print as zeros.
  const TDateTime cases[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             1e300,
                             -1e300,
                             2958466,
                             -693594};
  for (TDateTime value : cases) {
    EXPECT_EQ(DecodedDate(value), (Ymd{0, 0, 0})) << value;
    EXPECT_EQ(DateToStr(value), "00.00.0000") << value;
  }
  // Only NaN, positive infinity and 1e300 are checked for a zero time of day.
  for (TDateTime value : {cases[0], cases[1], cases[3]})
    EXPECT_EQ(DecodedTime(value), (Hnsm{0, 0, 0, 0})) << value;
  // Outside the calendar but small enough: the time of day is still there.
  EXPECT_EQ(DecodedTime(2958466.5), (Hnsm{12, 0, 0, 0}));
}

TEST(DateTimeTest, TextForms) {
  // This is 2024-03-05; dates print as day.month.year with zero padding and a four-digit year.
  const TDateTime day = EncodeDate(2024, 3, 5);
  EXPECT_EQ(DateToStr(day), "05.03.2024");
  EXPECT_EQ(DateToStr(EncodeDate(1, 1, 1)), "01.01.0001");
  EXPECT_EQ(DateToStr(day + EncodeTime(23, 59, 59, 0)), "05.03.2024");
  EXPECT_EQ(TimeToStr(EncodeTime(7, 5, 9, 999)), "07:05:09");  // not rounded up
  EXPECT_EQ(TimeToStr(day), "00:00:00");
  // DateTimeToStr leaves the time out when its hours, minutes and seconds are all zero, even with
  // 500 ms left over, as the half-second case below shows.
  EXPECT_EQ(DateTimeToStr(day), "05.03.2024");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(13, 4, 0, 0)), "05.03.2024 13:04:00");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 1, 0)), "05.03.2024 00:00:01");
  EXPECT_EQ(DateTimeToStr(day + EncodeTime(0, 0, 0, 500)), "05.03.2024");
  EXPECT_EQ(DateTimeToStr(0.5), "30.12.1899 12:00:00");
}

TEST(DateTimeTest, NowAndDateAreTheLocalClock) {
  // Retried once in case the test runs across midnight.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const SystemTime clock = LocalTime();
    const TDateTime today = Date();
    const TDateTime now = Now();
    // If midnight passed between the reads, the first attempt is dropped; the second attempt
    // checks regardless.
    if (DecodedDate(now) != DecodedDate(today) && attempt == 0) continue;
    EXPECT_EQ(today, EncodeDate(clock.year, clock.month, clock.day));
    EXPECT_EQ(today, std::floor(today));
    EXPECT_GE(now, today);
    EXPECT_LT(now, today + 1);
    const Hnsm time = DecodedTime(now);
    // Compared in seconds of the day with a two-second margin, since the two clocks are read at
    // different moments.
    EXPECT_NEAR(time.hour * 3600 + time.minute * 60 + time.second,
                clock.hour * 3600 + clock.minute * 60 + clock.second, 2);
    break;
  }
}

}  // namespace
}  // namespace xdbf::platform
