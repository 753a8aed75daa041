// Date-times as the run-time library keeps them: days since 1899-12-30 with the time of day
// as the fraction.
//
// Decoding follows the run-time library: the value is rounded to the nearest millisecond
// first; the date is then the whole days truncated toward zero and the time is the absolute
// remainder, so -1.25 is 1899-12-29 06:00. A value that is not finite, or whose date falls
// outside 0001-01-01..9999-12-31, decodes as year, month and day 0 (shown as "00.00.0000");
// a value that is not finite, or too large to hold in milliseconds, decodes as time 0.
#pragma once

#include <string>

namespace xdbf::platform {

using TDateTime = double;

bool IsLeapYear(int year);

// Years 1..9999 and a day that exists in the month.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Raises EConvertError "Invalid argument to date encode" where TryEncodeDate fails.
TDateTime EncodeDate(int year, int month, int day);

// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Raises EConvertError "Invalid argument to time encode" where TryEncodeTime fails.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// The local date and time now, and today at midnight, from the program's clock (which tests
// can fix: platform/clock.h).
TDateTime Now();
TDateTime Date();

// "dd.mm.yyyy" and "hh:nn:ss" whatever the locale; seconds are not rounded up by milliseconds.
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// The date, followed by " " and the time unless the time is 00:00:00.
std::string DateTimeToStr(TDateTime value);

}  // namespace xdbf::platform
