/*
 * Converts between the date-time double (days since 1899-12-30, time as the fraction) and calendar
 * fields with the std::chrono civil calendar, and formats it. Encoding checks the fields, counts
 * days from kEpoch and adds the time as a fraction of a day. Every decode goes through Split,
 * which rounds to milliseconds once so that date and time come from the same count. Now and Date
 * encode the program's local clock, and the text functions decode and print in fixed layouts.
 */
#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/exceptions.h"
#include "platform/system_facts.h"

namespace xdbf::platform {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

constexpr int64_t kMillisecondsPerDay = 86'400'000;
// Day 0: encoding this date gives 0.0 and the day after it gives 1.0.
constexpr sys_days kEpoch = sys_days(year(1899) / 12 / 30);
// Beyond this many days the millisecond count no longer fits comfortably in 64 bits; every
// valid date is far inside it.
constexpr double kLargestDecodedDays = 1e9;

struct Decoded {
  bool date_valid = false;
  int year = 0, month = 0, day = 0;
  int64_t time_ms = 0;
};

// The run-time library's split: round to milliseconds, whole days toward zero, time from the
// absolute remainder.
Decoded Split(TDateTime value) {
  Decoded result;
  // NaN, infinities and magnitudes past the limit keep the defaults: date fields 0 and time 0.
  if (!std::isfinite(value) || std::fabs(value) > kLargestDecodedDays) return result;
  // For -1.25 the total is -108,000,000 ms; division truncates toward zero to -1 whole day, and
  // the absolute remainder 21,600,000 is 06:00.
  const auto total = static_cast<int64_t>(std::llround(value * kMillisecondsPerDay));
  const int64_t whole_days = total / kMillisecondsPerDay;
  result.time_ms = (total < 0 ? -total : total) % kMillisecondsPerDay;
  const year_month_day date(kEpoch + days(whole_days));
  const int y = static_cast<int>(date.year());
  // Years outside 1..9999 leave year, month and day at 0.
  if (y >= 1 && y <= 9999) {
    result.date_valid = true;
    result.year = y;
    result.month = static_cast<int>(static_cast<unsigned>(date.month()));
    result.day = static_cast<int>(static_cast<unsigned>(date.day()));
  }
  return result;
}

}  // namespace

bool IsLeapYear(int y) {
  return year(y).is_leap();
}

bool TryEncodeDate(int y, int m, int d, TDateTime& out) {
  // Checked before the chrono types are built, so a negative value is never cast to unsigned; ok()
  // then rejects day 30 of month 2.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  const year_month_day date(year(y), month(static_cast<unsigned>(m)),
                            day(static_cast<unsigned>(d)));
  if (!date.ok()) return false;
  out = static_cast<TDateTime>((sys_days(date) - kEpoch).count());
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime result;
  if (!TryEncodeDate(y, m, d, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  const int64_t total = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  // 12:00:00.000 is 43,200,000 ms, so the result is 0.5.
  out = static_cast<TDateTime>(total) / kMillisecondsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, millisecond, result))
    throw EConvertError("Invalid argument to time encode");
  return result;
}

void DecodeDate(TDateTime value, int& y, int& m, int& d) {
  const Decoded decoded = Split(value);
  y = decoded.year;
  m = decoded.month;
  d = decoded.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const int64_t ms = Split(value).time_ms;
  // Split keeps the time below 86,400,000 ms, so the hour stays in 0..23.
  hour = static_cast<int>(ms / 3'600'000);
  minute = static_cast<int>(ms / 60'000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

TDateTime Now() {
  const SystemTime now = LocalTime();
  // A failed encode leaves its part at 0, so Now never throws.
  TDateTime date = 0, time = 0;
  TryEncodeDate(now.year, now.month, now.day, date);
  // A leap second reads as the last ordinary one.
  TryEncodeTime(now.hour, now.minute, now.second > 59 ? 59 : now.second, now.millisecond, time);
  return date + time;
}

TDateTime Date() {
  const SystemTime now = LocalTime();
  TDateTime date = 0;
  TryEncodeDate(now.year, now.month, now.day, date);
  return date;
}

std::string DateToStr(TDateTime value) {
  int y, m, d;
  DecodeDate(value, y, m, d);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", d, m, y);
  return text;
}

std::string TimeToStr(TDateTime value) {
  int hour, minute, second, millisecond;
  DecodeTime(value, hour, minute, second, millisecond);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

std::string DateTimeToStr(TDateTime value) {
  int hour, minute, second, millisecond;
  DecodeTime(value, hour, minute, second, millisecond);
  // Milliseconds are ignored here, so a time under one second prints the date alone.
  if (hour == 0 && minute == 0 && second == 0) return DateToStr(value);
  return DateToStr(value) + " " + TimeToStr(value);
}

}  // namespace xdbf::platform
