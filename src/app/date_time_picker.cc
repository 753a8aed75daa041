#include "app/date_time_picker.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <cmath>

namespace xdbf::app {

namespace {

const QDate kDayZero(1899, 12, 30);

}  // namespace

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateEdit(parent) {
  setCalendarPopup(true);
  setDisplayFormat("dd.MM.yyyy");
  setMinimumDate(NullMarker());
  setMaximumDate(QDate(9999, 12, 31));
  setSpecialValueText("NULL");
}

QDate TDateTimePicker::NullMarker() {
  return QDate(1752, 9, 30);
}

QDate TDateTimePicker::ToQDate(platform::TDateTime value) {
  if (!std::isfinite(value)) return QDate();
  return kDayZero.addDays(static_cast<qint64>(std::trunc(value)));
}

platform::TDateTime TDateTimePicker::FromQDate(QDate date) {
  return static_cast<platform::TDateTime>(kDayZero.daysTo(date));
}

platform::TDateTime TDateTimePicker::Date() const {
  return IsNull() ? 0 : FromQDate(date());
}

void TDateTimePicker::SetDate(platform::TDateTime value) {
  const QDate day = ToQDate(value);
  if (day.isValid() && day > NullMarker() && day <= maximumDate())
    setDate(day);
  else
    SetNull();
}

bool TDateTimePicker::IsNull() const {
  return date() == NullMarker();
}

void TDateTimePicker::SetNull() {
  setDate(NullMarker());
}

void TDateTimePicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    SetNull();
    return;
  }
  // Typing into an empty picker starts from today rather than from the marker.
  if (IsNull() && !event->text().isEmpty() && event->text().at(0).isDigit())
    setDate(QDate::currentDate());
  QDateEdit::keyPressEvent(event);
}

void TDateTimePicker::mousePressEvent(QMouseEvent* event) {
  // The calendar of an empty picker opens on the current month.
  if (IsNull() && calendarWidget() != nullptr)
    calendarWidget()->setSelectedDate(QDate::currentDate());
  QDateEdit::mousePressEvent(event);
}

}  // namespace xdbf::app
