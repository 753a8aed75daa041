// A date editor with a drop-down calendar holding a date-time value (days since 1899-12-30)
// and an empty state shown as an empty field. Dates from 1 October 1752 to 31 December 9999
// are accepted, shown as dd.mm.yyyy.
#pragma once

#include <QDateEdit>

#include "platform/date_time.h"

namespace xdbf::app {

class TDateTimePicker : public QDateEdit {
 public:
  explicit TDateTimePicker(QWidget* parent = nullptr);

  // The date at midnight; 0 while the picker is empty.
  platform::TDateTime Date() const;
  // Shows the date part of the value.
  void SetDate(platform::TDateTime value);
  bool IsNull() const;
  void SetNull();
  // Takes text as typed keys (digits and separators enter a date, also into an empty picker).
  void TypeText(const QString& text);

  // A whole date typed from the start of the day, with or without its dots ("25.12.2026",
  // "25122026", "7.9.1999"): the date it spells, or an invalid date when it spells none yet.
  static QDate TypedDate(const QString& typed);

  static QDate ToQDate(platform::TDateTime value);
  static platform::TDateTime FromQDate(QDate date);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The empty state is shown, and read back, as an empty text.
  QString textFromDateTime(const QDateTime& value) const override;
  QDateTime dateTimeFromText(const QString& text) const override;
  QValidator::State validate(QString& input, int& pos) const override;

 private:
  // The day before the first accepted date stands for "no date".
  static QDate NullMarker();

  // Whether the keys typed now start a date at its day.
  bool AtDayStart();

  // The last key was a digit that completed a part and moved on to the next one.
  bool advanced_ = false;
  // The digits and separators typed since a date was begun at its day. The editor checks each
  // part against the others as they are typed (31 in a month of 30 days, 29 February of a year
  // not yet typed): the whole date typed is set at its end, as it was typed.
  QString typed_;
  bool typing_date_ = false;
  // The focus came with a click: once the click has placed the cursor, the day is selected.
  bool select_day_after_click_ = false;
};

}  // namespace xdbf::app
