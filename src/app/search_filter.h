// Filter texts of the register's direction box and search: the direction alone, a field equal
// to a search text or containing it, a date field within a range, or the overdue documents.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace xdbf::app {

// Items of the direction box.
enum TDirection { drIncoming = 0, drOutgoing = 1, drAll = 2 };

struct TSearchMode {
  std::string_view caption;  // the item of the search box
  bool date_range;
  // A text mode compares prefix + text + "'"; a date mode is prefix + from + middle + to + "\"".
  std::string_view prefix;
  std::string_view middle;
  // Shows the overdue documents; takes neither a text nor dates.
  bool overdue = false;
};

// The search box's items, in order.
std::span<const TSearchMode> SearchModes();
// The mode whose caption is the text, or nullptr.
const TSearchMode* FindSearchMode(std::string_view caption);

// The filter of a direction alone; empty for drAll (which filters nothing).
std::string DirectionFilter(int direction);

// Whether a text search matches the whole field or any part of it.
enum class TTextMatch { tmWhole, tmPart };

// field = text (field = '*text*' for a part), and the direction. A text holding a single quote
// is enclosed in double quotes (the expression language has no escape but takes either quote);
// nothing when the text holds both kinds, which no filter can express. The filter of a part
// is meant to be compiled ignoring case.
std::optional<std::string> TextSearchFilter(const TSearchMode& mode, std::string_view text,
                                            int direction, TTextMatch match = TTextMatch::tmWhole);
// The message for a search text holding both kinds of quote.
extern const std::string_view kBothQuotesMessage;

// The date field within [from, to] (as DTOS texts), and the direction.
std::string DateRangeFilter(const TSearchMode& mode, platform::TDateTime from,
                            platform::TDateTime to, int direction);

// A document is overdue when its control date is before today and it has no execution date.
std::string OverdueCondition(platform::TDateTime today);
// The overdue documents, and the direction.
std::string OverdueFilter(platform::TDateTime today, int direction);

// The condition with the direction's filter joined to it.
std::string WithDirection(std::string_view condition, int direction);
// The search a filter made by this file holds, without its direction: nothing for a filter of
// the direction alone (or none). A direction is only ever joined at the end, and no search
// condition ends as a direction's does, so the end tells it.
std::optional<std::string> SearchCondition(std::string_view filter);

// The message for a date range whose first day is after its last.
extern const std::string_view kReversedRangeMessage;

// yyyymmdd of the date, as DTOS gives it.
std::string EightDigitDate(platform::TDateTime value);

}  // namespace xdbf::app
