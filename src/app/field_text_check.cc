/*
 * Decides whether typed text can be stored in the table and, when it cannot, builds the message
 * the user reads. TextRefusal checks the characters first and then, for string fields only, the
 * stored byte length against the field size. The direction helpers match typed text against the
 * two direction constants.
 */
#include "app/field_text_check.h"

#include <QList>
#include <string>

#include "app/register_layout.h"
#include "dataset/table_dataset.h"
#include "db/fields.h"
#include "dbf/dbf_file.h"
#include "platform/text.h"

namespace xdbf::app {

namespace {

// The first character that does not come back unchanged from the table's code page.
std::optional<QString> UnstorableCharacter(dataset::TxDbf& table, const QString& text) {
  std::string stored, back;
  // Each code point is translated to stored bytes and back on its own. The first one that does not
  // return unchanged is the character the message names.
  for (const char32_t code : text.toUcs4()) {
    const QString character = QString::fromUcs4(&code, 1);
    const std::string utf8 = character.toStdString();
    table.Translate(utf8, stored, true);
    table.Translate(stored, back, false);
    if (back != utf8) return character;
  }
  return std::nullopt;
}

int CodePage(const dataset::TxDbf& table) {
  // Gives 0 for the message when the table has no file open.
  return table.DbfFile() != nullptr ? table.DbfFile()->UseCodePage() : 0;
}

}  // namespace

std::optional<QString> TextRefusal(dataset::TxDbf& table, const db::TField* field,
                                   const QString& text, const QString& caption) {
  if (const std::optional<QString> character = UnstorableCharacter(table, text))
    return QString(
               "Символ «%1» в поле «%2» нельзя сохранить: в кодовой странице таблицы (%3) его "
               "нет. Документ не сохранён.")
        .arg(*character, caption)
        .arg(CodePage(table));
  // For a null field or a non-string field only the character check applies.
  if (field == nullptr || field->DataType() != db::TFieldType::ftString) return std::nullopt;
  std::string stored;
  // The text is trimmed and measured in stored bytes, not characters. With a field size of 10, a
  // text of 11 bytes is refused.
  table.Translate(platform::Trim(text.toStdString()), stored, true);
  if (static_cast<int>(stored.size()) <= field->Size()) return std::nullopt;
  return QString(
             "Текст в поле «%1» длиннее, чем поле может хранить (%2 байт). Документ не "
             "сохранён.")
      .arg(caption)
      .arg(field->Size());
}

std::optional<QString> TypedDirection(const QString& text) {
  // Trimmed and lowercased, so the returned text is the normalised form.
  const QString typed = text.trimmed().toLower();
  for (const char* direction : {kIncoming, kOutgoing})
    if (typed == QString::fromUtf8(direction)) return typed;
  return std::nullopt;
}

QString DirectionRefusal(const QString& caption) {
  return QString("В поле «%1» можно ввести только «%2» или «%3». Документ не сохранён.")
      .arg(caption, QString::fromUtf8(kIncoming), QString::fromUtf8(kOutgoing));
}

}  // namespace xdbf::app
