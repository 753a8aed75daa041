/*
 * Keeps a process-wide stack of fixed clocks linked through outer_, with innermost at the top, all
 * guarded by one mutex. A constructor pushes its clock, and a destructor unlinks it wherever it
 * sits. FixedLocalTime copies the top clock's moment under the lock and decodes it after releasing
 * the lock.
 */
#include "platform/clock.h"

#include <chrono>
#include <mutex>

namespace xdbf::platform {
namespace {

std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}

TFixedClock* innermost = nullptr;

SystemTime AsSystemTime(TDateTime moment) {
  SystemTime time{};
  DecodeDate(moment, time.year, time.month, time.day);
  DecodeTime(moment, time.hour, time.minute, time.second, time.millisecond);
  const std::chrono::year_month_day date(std::chrono::year(time.year),
                                         std::chrono::month(static_cast<unsigned>(time.month)),
                                         std::chrono::day(static_cast<unsigned>(time.day)));
  // The C encoding counts Sunday as 0 through Saturday as 6; a date that is not ok gives 0.
  time.day_of_week =
      date.ok() ? static_cast<int>(std::chrono::weekday(std::chrono::sys_days(date)).c_encoding())
                : 0;
  return time;
}

}  // namespace

TFixedClock::TFixedClock(TDateTime moment) : moment_(moment) {
  const std::lock_guard<std::mutex> lock(ClockMutex());
  outer_ = innermost;
  innermost = this;
}

TFixedClock::~TFixedClock() {
  const std::lock_guard<std::mutex> lock(ClockMutex());
  // Unlinked wherever it is, so a clock outliving an inner one cannot leave a dangling link.
  TFixedClock** link = &innermost;
  while (*link != nullptr && *link != this) link = &(*link)->outer_;
  // For example, with A made before B and A destroyed first, the walk goes from B to B's outer_
  // and sets that link to A's outer_.
  if (*link == this) *link = outer_;
}

void TFixedClock::Set(TDateTime moment) {
  const std::lock_guard<std::mutex> lock(ClockMutex());
  moment_ = moment;
}

std::optional<SystemTime> FixedLocalTime() {
  TDateTime moment;
  {
    const std::lock_guard<std::mutex> lock(ClockMutex());
    if (innermost == nullptr) return std::nullopt;
    moment = innermost->moment_;
  }
  return AsSystemTime(moment);
}

}  // namespace xdbf::platform
