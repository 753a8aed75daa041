/*
 * Turns typed text into a date the register can store, or says whether it is no date or still
 * incomplete. ReadTypedDate trims the text and tries anchored patterns built on kDayAndMonth.
 * MatchedDate strips the separators from each captured part and builds a QDate from them. Spelled
 * accepts only a valid date inside the storable range. While typing goes on, text that partly
 * matches the four-digit-year pattern stays incomplete; once typing has finished, a two-digit year
 * gets 2000 added.
 */
#include "app/typed_date.h"

#include <QRegularExpression>

namespace xdbf::app {

namespace {

// A day and a month of two digits each, or of one or two closed by a separator, then the year.
const QString kDayAndMonth = R"(([0-9]{2}|[0-9]{1,2}[./-])([0-9]{2}|[0-9]{1,2}[./-]))";

// Removes the separator that closes a short part, so "1." reads as 1 and "05" reads as 5.
int PartNumber(const QRegularExpressionMatch& match, int part) {
  static const QRegularExpression kSeparator("[./-]");
  QString digits = match.captured(part);
  digits.remove(kSeparator);
  return digits.toInt();
}

// Captures are day, month and year, in that order. With century 2000 a captured "27" gives 2027;
// with 0 a four-digit year stays as typed. "31.02.2026" builds an invalid QDate, which Spelled
// turns into kNoDate.
QDate MatchedDate(const QRegularExpressionMatch& match, int century) {
  return QDate(century + PartNumber(match, 3), PartNumber(match, 2), PartNumber(match, 1));
}

bool Storable(QDate date) {
  return date.isValid() && date >= FirstStorableDate() && date <= LastStorableDate();
}

TTypedDate Spelled(QDate date) {
  if (Storable(date)) return {TTypedDate::TKind::kDate, date};
  return {TTypedDate::TKind::kNoDate, {}};
}

}  // namespace

TTypedDate ReadTypedDate(const QString& typed, bool finished) {
  static const QRegularExpression kFourDigitYear("^" + kDayAndMonth + "([0-9]{4})$");
  static const QRegularExpression kTwoDigitYear("^" + kDayAndMonth + "([0-9]{2})$");
  const QString text = typed.trimmed();
  const QRegularExpressionMatch four = kFourDigitYear.match(text);
  // A four-digit year ends a date even while typing goes on, so "25122026" is read at once as 25
  // December 2026.
  if (four.hasMatch()) return Spelled(MatchedDate(four, 0));
  if (finished) {
    const QRegularExpressionMatch two = kTwoDigitYear.match(text);
    // Once typing has finished, "1/2/27" gives 1 February 2027.
    if (two.hasMatch()) return Spelled(MatchedDate(two, 2000));
    static const QRegularExpression kWithoutYear("^" + kDayAndMonth + "$");
    // A day and month with no year, or a prefix of one, keeps the default kind kIncomplete rather
    // than kNoDate.
    if (kWithoutYear.match(text, 0, QRegularExpression::PartialPreferCompleteMatch)
            .hasPartialMatch() ||
        kWithoutYear.match(text).hasMatch())
      return {};
    return {TTypedDate::TKind::kNoDate, {}};
  }
  // What more keys could still make a whole date is not yet one.
  if (kFourDigitYear.match(text, 0, QRegularExpression::PartialPreferCompleteMatch)
          .hasPartialMatch())
    return {};
  // Text that no further keys could turn into a date is final.
  return {TTypedDate::TKind::kNoDate, {}};
}

QString NotADateMessage(const QString& typed) {
  return QString("«%1» — не дата. Введите дату в виде дд.мм.гггг.").arg(typed.trimmed());
}

}  // namespace xdbf::app
