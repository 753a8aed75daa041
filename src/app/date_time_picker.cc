#include "app/date_time_picker.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <cmath>

#include "app/typed_date.h"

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

void TDateTimePicker::StartTyping(const QString& first_key) {
  typing_date_ = true;
  typed_ = first_key;
}

void TDateTimePicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    typing_date_ = false;
    SetNull();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) FinishTyping();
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
  if (digit && !typing_date_) before_typing_ = date();
  // Typing into an empty picker starts from today rather than from the marker, with the day
  // selected so that the typed digits replace it.
  if (IsNull() && digit) {
    setDate(ToQDate(platform::Date()));
    setSelectedSection(QDateTimeEdit::DaySection);
  }
  if (digit && !typing_date_ && AtDayStart()) StartTyping(text);
  const int section = currentSectionIndex();
  QDateEdit::keyPressEvent(event);
  advanced_ = digit && currentSectionIndex() != section;
  if (typing_date_) TakeTypedDate(false);
}

void TDateTimePicker::TakeTypedDate(bool finished) {
  const TTypedDate typed = ReadTypedDate(typed_, finished);
  if (typed.IsNoDate()) {
    RefuseTypedDate();
  } else if (typed.IsDate()) {
    typing_date_ = false;
    advanced_ = false;
    if (typed.date != date()) setDate(typed.date);
    setSelectedSection(QDateTimeEdit::YearSection);
  } else if (finished) {
    typing_date_ = false;  // a day or a month typed alone: the editor took it as a part
  }
}

void TDateTimePicker::RefuseTypedDate() {
  const QString refused = typed_;
  typing_date_ = false;
  advanced_ = false;
  setDate(before_typing_.isValid() ? before_typing_ : NullMarker());
  setSelectedSection(QDateTimeEdit::DaySection);
  // Told once the key or the focus change that ended the typing is done with.
  QMetaObject::invokeMethod(
      this, [this, refused] { emit DateRefused(NotADateMessage(refused)); }, Qt::QueuedConnection);
}

void TDateTimePicker::FinishTyping() {
  if (typing_date_) TakeTypedDate(true);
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
  // The date is taken before the editor fixes up its text for the parts it holds.
  FinishTyping();
  typing_date_ = false;
  advanced_ = false;
  select_day_after_click_ = false;
  QDateEdit::focusOutEvent(event);
}

bool TDateTimePicker::event(QEvent* event) {
  // A shortcut (Ctrl+S saves) may read the date while it is being typed: it is taken first.
  if (event->type() == QEvent::ShortcutOverride) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) FinishTyping();
  }
  return QDateEdit::event(event);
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
