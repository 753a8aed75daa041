// Dates as users type them, read the same way by the panel's date pickers and by the grid: a
// day, a month and a year, with dots, slashes or dashes between them or as bare digits
// ("25.12.2026", "1/2/27", "25122026", "150227"). A two-digit year is a year of this century
// (27 is 2027); a date that does not exist (31 February) is no date, never a nearby one.
#pragma once

#include <QDate>
#include <QString>

namespace xdbf::app {

// The dates the register can hold.
inline constexpr int kFirstDateYear = 1752;  // from 1 October
inline QDate FirstStorableDate() {
  return QDate(kFirstDateYear, 10, 1);
}
inline QDate LastStorableDate() {
  return QDate(9999, 12, 31);
}

struct TTypedDate {
  enum class TKind {
    kIncomplete,  // may still become a date as the typing goes on; once it has ended, a day
                  // or a month without a year
    kDate,        // spells `date`
    kNoDate,      // spells no date, whatever is typed after it
  };
  TKind kind = TKind::kIncomplete;
  QDate date;

  bool IsDate() const { return kind == TKind::kDate; }
  bool IsNoDate() const { return kind == TKind::kNoDate; }
};

// Reads the typed text. While the typing goes on (`finished` false) a two-digit year may still
// be the start of a four-digit one, so only a four-digit year ends a date; once it has ended,
// a two-digit year does too. Only kDate is a date to store.
TTypedDate ReadTypedDate(const QString& typed, bool finished);

// What the user is told when the typed text is no date.
QString NotADateMessage(const QString& typed);

}  // namespace xdbf::app
