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
  const QString text = event->text();
  const bool digit = !text.isEmpty() && text.at(0).isDigit();
  const bool separator = text == "." || text == "/" || text == "-";
  // A full day or month moves on to the next part by itself: the separator typed after it
  // must not skip another part ("17.04.2021" typed as a person writes it).
  if (separator && advanced_) {
    advanced_ = false;
    return;
  }
  // Typing into an empty picker starts from today rather than from the marker, with the day
  // selected so that the typed digits replace it.
  if (IsNull() && digit) {
    setDate(QDate::currentDate());
    setSelectedSection(QDateTimeEdit::DaySection);
  }
  const int section = currentSectionIndex();
  QDateEdit::keyPressEvent(event);
  advanced_ = digit && currentSectionIndex() != section;
}

void TDateTimePicker::TypeText(const QString& text) {
  for (const QChar ch : text) {
    int key = Qt::Key_unknown;
    if (ch.isDigit())
      key = Qt::Key_0 + ch.digitValue();
    else if (ch == '.')
      key = Qt::Key_Period;
    else if (ch == '/')
      key = Qt::Key_Slash;
    else if (ch == '-')
      key = Qt::Key_Minus;
    else if (ch == ' ')
      key = Qt::Key_Space;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    keyPressEvent(&press);
  }
}

void TDateTimePicker::mousePressEvent(QMouseEvent* event) {
  // The calendar of an empty picker opens on the current month.
  if (IsNull() && calendarWidget() != nullptr)
    calendarWidget()->setSelectedDate(QDate::currentDate());
  QDateEdit::mousePressEvent(event);
}

}  // namespace xdbf::app
