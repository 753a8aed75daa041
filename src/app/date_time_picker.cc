#include "app/date_time_picker.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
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
  lineEdit()->installEventFilter(this);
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

bool TDateTimePicker::AtDayStart() {
  if (currentSection() != QDateTimeEdit::DaySection) return false;
  const QLineEdit* edit = lineEdit();
  return edit->cursorPosition() == 0 || (edit->hasSelectedText() && edit->selectionStart() == 0);
}

QDate TDateTimePicker::TypedDate(const QString& typed) {
  // A day and a month of two digits each, or of one or two closed by a separator, then the year.
  static const QRegularExpression kWholeDate(
      R"(^([0-9]{2}|[0-9]{1,2}[./-])([0-9]{2}|[0-9]{1,2}[./-])([0-9]{4})$)");
  const QRegularExpressionMatch match = kWholeDate.match(typed);
  if (!match.hasMatch()) return QDate();
  auto number = [&](int part) {
    QString digits = match.captured(part);
    digits.remove(QRegularExpression("[./-]"));
    return digits.toInt();
  };
  return QDate(number(3), number(2), number(1));
}

void TDateTimePicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    typing_date_ = false;
    SetNull();
    return;
  }
  const QString text = event->text();
  const bool digit = text.size() == 1 && text.at(0) >= '0' && text.at(0) <= '9';
  const bool separator = text == "." || text == "/" || text == "-";
  const bool modifier_only = event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control ||
                             event->key() == Qt::Key_Alt || event->key() == Qt::Key_AltGr ||
                             event->key() == Qt::Key_Meta;
  // Any other key (a move, an erase) ends a date being typed: what follows edits a part.
  if (!digit && !separator && !modifier_only) typing_date_ = false;
  if (typing_date_ && (digit || separator)) typed_ += text;
  // A full day or month moves on to the next part by itself: the separator typed after it
  // must not skip another part ("17.04.2021" typed as a person writes it).
  if (separator && advanced_) {
    advanced_ = false;
    return;
  }
  // Typing into an empty picker starts from today rather than from the marker, with the day
  // selected so that the typed digits replace it.
  if (IsNull() && digit) {
    setDate(ToQDate(platform::Date()));
    setSelectedSection(QDateTimeEdit::DaySection);
  }
  if (digit && !typing_date_ && AtDayStart()) {
    typing_date_ = true;
    typed_ = text;
  }
  const int section = currentSectionIndex();
  QDateEdit::keyPressEvent(event);
  advanced_ = digit && currentSectionIndex() != section;
  if (!typing_date_) return;
  const QDate whole = TypedDate(typed_);
  if (whole.isValid() && whole > NullMarker() && whole <= maximumDate()) {
    typing_date_ = false;
    advanced_ = false;
    if (whole != date()) setDate(whole);
    setSelectedSection(QDateTimeEdit::YearSection);
  } else if (typed_.size() >= 10) {
    typing_date_ = false;  // no date: what was typed stays as the editor took it
  }
}

void TDateTimePicker::focusInEvent(QFocusEvent* event) {
  QDateEdit::focusInEvent(event);
  typing_date_ = false;
  advanced_ = false;
  // Whichever way the focus came, a date typed at once starts at its day.
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      setSelectedSection(QDateTimeEdit::DaySection);
      break;
    case Qt::MouseFocusReason:
      select_day_after_click_ = true;
      break;
    default:
      break;
  }
}

void TDateTimePicker::focusOutEvent(QFocusEvent* event) {
  typing_date_ = false;
  advanced_ = false;
  select_day_after_click_ = false;
  QDateEdit::focusOutEvent(event);
}

bool TDateTimePicker::eventFilter(QObject* watched, QEvent* event) {
  // The click that brought the focus has placed the cursor where it landed; unless it
  // selected text by dragging, the day is selected instead, ready to be typed over.
  if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
      select_day_after_click_) {
    select_day_after_click_ = false;
    const bool handled = QDateEdit::eventFilter(watched, event);
    if (!lineEdit()->hasSelectedText()) setSelectedSection(QDateTimeEdit::DaySection);
    return handled;
  }
  return QDateEdit::eventFilter(watched, event);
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

QString TDateTimePicker::textFromDateTime(const QDateTime& value) const {
  if (value.date() == NullMarker()) return QString();
  return QDateEdit::textFromDateTime(value);
}

QDateTime TDateTimePicker::dateTimeFromText(const QString& text) const {
  if (text.trimmed().isEmpty()) return QDateTime(NullMarker(), QTime(0, 0));
  return QDateEdit::dateTimeFromText(text);
}

QValidator::State TDateTimePicker::validate(QString& input, int& pos) const {
  // Erasing the whole date empties the picker, as Delete does.
  if (input.trimmed().isEmpty()) return QValidator::Acceptable;
  return QDateEdit::validate(input, pos);
}

void TDateTimePicker::mousePressEvent(QMouseEvent* event) {
  // The calendar of an empty picker opens on the current month.
  if (IsNull() && calendarWidget() != nullptr)
    calendarWidget()->setSelectedDate(ToQDate(platform::Date()));
  QDateEdit::mousePressEvent(event);
}

}  // namespace xdbf::app
