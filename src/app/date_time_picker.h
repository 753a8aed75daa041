// A date editor with a drop-down calendar holding a date-time value (days since 1899-12-30)
// and an empty state shown as "NULL". Dates from 1 October 1752 to 31 December 9999 are
// accepted, shown as dd.mm.yyyy.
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

  static QDate ToQDate(platform::TDateTime value);
  static platform::TDateTime FromQDate(QDate date);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // The day before the first accepted date stands for "no date".
  static QDate NullMarker();

  // The last key was a digit that completed a part and moved on to the next one.
  bool advanced_ = false;
};

}  // namespace xdbf::app
