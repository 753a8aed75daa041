// A date editor with a drop-down calendar holding a date-time value (days since 1899-12-30)
// and an empty state shown as an empty field. Dates from 1 October 1752 to 31 December 9999
// are accepted, shown as dd.mm.yyyy.
//
// A whole date typed from its day is read as the grid reads it (typed_date.h): a four-digit
// year ends it at once, a two-digit year when the typing ends (Enter, leaving the field). A
// typed date that does not exist is refused: the picker shows again what it showed before the
// typing, and DateRefused says why.
#pragma once

#include <QDateEdit>

#include "platform/date_time.h"

namespace xdbf::app {

class TDateTimePicker : public QDateEdit {
  Q_OBJECT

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

  // Ends a date being typed, as leaving the field does: what was typed becomes the date, or is
  // refused. A command that reads the date while the picker has the focus calls this first.
  void FinishTyping();

  static QDate ToQDate(platform::TDateTime value);
  static platform::TDateTime FromQDate(QDate date);

 signals:
  // A typed date was refused: what the user is told, in Russian.
  void DateRefused(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;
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
  void StartTyping(const QString& first_key);
  // Sets the date typed so far when it is a whole one (`finished`: a two-digit year is whole).
  void TakeTypedDate(bool finished);
  void RefuseTypedDate();

  // The last key was a digit that completed a part and moved on to the next one.
  bool advanced_ = false;
  // The digits and separators typed since a date was begun at its day. The editor checks each
  // part against the others as they are typed (31 in a month of 30 days, 29 February of a year
  // not yet typed): the whole date typed is set at its end, as it was typed.
  QString typed_;
  bool typing_date_ = false;
  // What the picker showed before the typing began, shown again when the typing is refused.
  QDate before_typing_;
  // The focus came with a click: once the click has placed the cursor, the day is selected.
  bool select_day_after_click_ = false;
};

}  // namespace xdbf::app
