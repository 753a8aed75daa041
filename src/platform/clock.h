// The program's clock: the system's wall clock, or a moment a test fixes in advance.
//
// Everything that asks for the time of day, LocalTime(), Now() and Date(), and so the dates
// written into table and index headers, reads it here. While a TFixedClock lives the clock
// stands at its moment, so that a test knows "today" before it runs and does not fail across
// midnight.
#pragma once

#include <optional>

#include "platform/date_time.h"
#include "platform/system_facts.h"

namespace xdbf::platform {

// Stops the clock at a local date-time (a valid date, 0001..9999) for its lifetime. Clocks
// nest: the one made last is read until it goes, and then the one before it again. Making,
// moving, destroying and reading clocks are safe from any thread.
class TFixedClock {
 public:
  explicit TFixedClock(TDateTime moment);
  ~TFixedClock();
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;

  // Moves this clock to another moment, as time passing would.
  void Set(TDateTime moment);

 private:
  TDateTime moment_;
  TFixedClock* outer_;

  friend std::optional<SystemTime> FixedLocalTime();
};

// The moment the innermost fixed clock stands at, as the system would give local time; none
// while the clock runs.
std::optional<SystemTime> FixedLocalTime();

}  // namespace xdbf::platform
