// A fixed clock is what every "now" and "today" of the program answers, and the running clock
// returns when it goes.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace xdbf::platform {
namespace {

// Checks that while a TFixedClock lives, Now, Date and LocalTime all answer its moment, that a
// newer clock hides an older one until it goes, and that the running clock answers again once
// every fixed clock is gone. Moment puts a date and a time of day together into one value.
// SystemToday reads today from the C library without going through the clocks, so it shows what
// the running clock should say.
TDateTime Moment(int year, int month, int day, int hour, int minute, int second, int ms) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, ms);
}

// Today from the C library, for checking that the running clock is back.
TDateTime SystemToday() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

TEST(ClockTest, AFixedClockIsWhatNowDateAndLocalTimeAnswer) {
  const TDateTime moment = Moment(2024, 2, 29, 13, 4, 5, 678);
  const TFixedClock clock(moment);
  EXPECT_DOUBLE_EQ(Now(), moment);
  EXPECT_EQ(Date(), EncodeDate(2024, 2, 29));
  const SystemTime local = LocalTime();
  EXPECT_EQ(local.year, 2024);
  EXPECT_EQ(local.month, 2);
  EXPECT_EQ(local.day, 29);
  EXPECT_EQ(local.day_of_week, 4);  // a Thursday
  EXPECT_EQ(local.hour, 13);
  EXPECT_EQ(local.minute, 4);
  EXPECT_EQ(local.second, 5);
  EXPECT_EQ(local.millisecond, 678);
}

TEST(ClockTest, WeekdaysFollowTheFixedDate) {
  struct Case {
    int year, month, day, weekday;
  };
  const Case cases[] = {
      {1899, 12, 30, 6}, {1, 1, 1, 1}, {2000, 1, 1, 6}, {2026, 12, 13, 0}, {9999, 12, 31, 5}};
  for (const Case& c : cases) {
    const TFixedClock clock(EncodeDate(c.year, c.month, c.day));
    // Weekdays count from 0 for Sunday, so 2000-01-01, a Saturday, must give 6.
    EXPECT_EQ(LocalTime().day_of_week, c.weekday) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(ClockTest, ClocksNestAndTheRunningClockReturns) {
  const TDateTime outer_moment = Moment(2001, 5, 6, 7, 8, 9, 0);
  {
    TFixedClock outer(outer_moment);
    {
      // The inner clock answers while it lives; when it goes, the outer one answers again, not the
      // running clock.
      const TFixedClock inner(Moment(2030, 1, 2, 0, 0, 0, 0));
      EXPECT_EQ(Date(), EncodeDate(2030, 1, 2));
    }
    EXPECT_DOUBLE_EQ(Now(), outer_moment);
    // One millisecond past 23:59:59.999 is midnight, so the date turns to the 7th.
    outer.Set(Moment(2001, 5, 6, 23, 59, 59, 999) + EncodeTime(0, 0, 0, 1));
    EXPECT_EQ(Date(), EncodeDate(2001, 5, 7)) << "a clock moved past midnight shows the next day";
  }
  // Retried once in case the test runs across midnight.
  const TDateTime today = Date();
  EXPECT_TRUE(today == SystemToday() || Date() == SystemToday());
}

TEST(ClockTest, AClockOutlivingOneMadeAfterItIsUnlinkedCleanly) {
  auto first = std::make_unique<TFixedClock>(EncodeDate(2010, 1, 1));
  auto second = std::make_unique<TFixedClock>(EncodeDate(2020, 1, 1));
  // Destroying the older clock first must leave the newer one answering, and once both are gone
  // neither date remains.
  first.reset();
  EXPECT_EQ(Date(), EncodeDate(2020, 1, 1));
  second.reset();
  EXPECT_NE(Date(), EncodeDate(2010, 1, 1));
  EXPECT_NE(Date(), EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace xdbf::platform
