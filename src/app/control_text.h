// How the register window reads its controls: a text as the register stores it (trimmed of
// surrounding blanks), the text of a panel control whichever kind it is, and the date a panel
// picker shows.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <string>

#include "app/date_time_picker.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace xdbf::app {

inline QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

inline std::string Text(const QLineEdit* edit) {
  return platform::Trim(edit->text().toStdString());
}
inline std::string Text(const QPlainTextEdit* memo) {
  return platform::Trim(memo->toPlainText().toStdString());
}
inline std::string Text(const QComboBox* box) {
  return platform::Trim(box->currentText().toStdString());
}

// The text of a line edit or a plain text edit.
inline QString ControlText(const QWidget* control) {
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control)) return memo->toPlainText();
  if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  return {};
}
inline void SetControlText(QWidget* control, const QString& text) {
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
    memo->setPlainText(text);
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    edit->setText(text);
}

// 0 when the picker shows none: hidden, or emptied.
inline platform::TDateTime ShownDate(const TDateTimePicker* picker) {
  return picker->isHidden() || picker->IsNull() ? 0 : picker->Date();
}

}  // namespace xdbf::app
