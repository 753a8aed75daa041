/*
 * Turns the engine's and the framework's English messages into Russian texts for the user.
 * UserMessage strips a leading component name and calls Translate. Translate walks kTranslations
 * in order and uses MatchMessage to pull placeholder values out of the English text. It then swaps
 * field names for their screen captions and checks that the Russian text needs no more values than
 * were found. FillIn fills in the Russian text, reading %r through kReasons and %F as the
 * process's current folder. A message that matches no entry gets a general text, with the original
 * message as the detail.
 */
#include "app/user_messages.h"

#include <cctype>
#include <filesystem>

#include "app/desktop.h"
#include "app/register_layout.h"
#include "dataset/table_dataset.h"
#include "db/db_errors.h"
#include "dbf/dbf_errors.h"
#include "dbf/table_index.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

// What the register's fields are called on the screen.
std::string FieldCaption(const std::string& name) {
  // The name is upper-cased before comparing, so "subject" and "Subject" find the same entry. A
  // name with no entry is shown as given.
  static const std::pair<const char*, const char*> kCaptions[] = {
      {kRegistrationDate, "Дата"},     {kDocumentNumber, "Номер"},
      {kDirection, "Вход./Исх."},      {kDocumentType, "Тип документа"},
      {kControlDate, "Дата контроля"}, {kExecutionDate, "Дата исполнения"},
      {kCounterparty, "Контрагент"},   {kEmployee, "Сотрудник"},
      {kSubject, "Тема сообщения"},    {kMessageText, "Текст сообщения"},
      {kResolution, "Резолюция"},      {kAttachment, "Файл"},
  };
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [field, caption] : kCaptions)
    if (upper == field) return caption;
  return name;
}

// Pairs one English message pattern, with placeholders as MatchMessage reads them, with its
// Russian text. The two flags say which of the first two values are replaced by a field caption.
struct TTranslation {
  std::string_view pattern;
  // Placeholders %s take the pattern's values in order; field names are shown by caption.
  std::string_view russian;
  bool fields_first = false;   // the first value is a field name
  bool fields_second = false;  // the second value is a field name
};

// The messages a user of the window can meet. Longer, more particular patterns come before
// the general ones that would also match them.
const TTranslation kTranslations[] = {
    {dbf::kMsgRecordLocked,
     "Этот документ сейчас изменяет другой пользователь. Подождите, пока он закончит, и "
     "повторите действие."},
    {dbf::kMsgWriteIndexError,
     "Не удалось записать изменения в индекс реестра: диск переполнен или недоступен для "
     "записи. Освободите место на диске и повторите действие; если после этого документы "
     "сортируются неверно, сообщите администратору, что индекс реестра нужно перестроить."},
    {dbf::kMsgWriteError,
     "Не удалось записать данные: диск переполнен или недоступен для записи. Освободите "
     "место на диске (или проверьте доступ к папке реестра) и повторите действие."},
    {dbf::kMsgKeyViolation,
     "Документ с таким значением уже есть в реестре (поле «%s», запись %s, значение «%s»). "
     "Измените значение и сохраните документ снова.",
     true},
    {dbf::kMsgInvalidDbfFile,
     "Файл таблицы повреждён или не является таблицей реестра. Восстановите его из резервной "
     "копии или обратитесь к администратору."},
    {dbf::kMsgInvalidFieldCount,
     "Файл таблицы повреждён (в нём %s полей). Восстановите его из резервной копии или "
     "обратитесь к администратору."},
    {dbf::kMsgFileNotFound,
     "Не найден файл таблицы «%s». Проверьте, что файлы реестра лежат в папке реестра «%F», и "
     "запустите программу снова."},
    {"Cannot open file \"%s\". The file is being used by another process.",
     "Файл «%s» занят: его монопольно открыла другая программа. Закройте её и повторите "
     "действие."},
    {"Cannot open file \"%s\". Permission denied",
     "Нет прав на изменение файла «%s». Попросите администратора дать права на запись в папку "
     "реестра «%F» и запустите программу снова."},
    {"Cannot open file \"%s\". Read-only file system",
     "Файл «%s» лежит на диске, открытом только для чтения: изменения невозможны. Скопируйте "
     "реестр на доступный для записи диск."},
    {"Cannot open file \"%s\". No such file or directory",
     "Не найден файл «%s». Проверьте, что файлы реестра лежат в папке реестра «%F», и "
     "запустите программу снова."},
    {"Cannot open file \"%s\". %s",
     "Не удалось открыть файл «%s»%r. Проверьте, что он есть и доступен, и повторите "
     "действие."},
    {dbf::kMsgNeedExclusiveAccess,
     "Для этого действия реестр не должен быть открыт другими копиями программы. Закройте "
     "программу на других компьютерах и повторите действие."},
    {dbf::kMsgTooManyIndexes,
     "В файле индексов реестра нет места для нового индекса. Обратитесь к администратору."},
    {dbf::kMsgIndexResultTooLong,
     "Индекс «%s» не создан: его ключ длиннее 100 символов (%s). Обратитесь к "
     "администратору.",
     true},
    {dbf::kMsgIndexBasedOnUnknownField,
     "Индекс не создан: в таблице нет поля «%s». Обратитесь к администратору.", true},
    {dbf::kMsgIndexBasedOnInvalidField,
     "Индекс не создан: по полю «%s» нельзя сортировать. Обратитесь к администратору.", true},
    {dataset::kMsgMemoFileMissing,
     "Не найден файл с текстами таблицы (.dbt): текст поля «%s» нельзя сохранить. "
     "Восстановите файл из резервной копии или обратитесь к администратору.",
     true},
    {db::kMsgDataSetEmpty,
     "В списке нет документов, действие не к чему применить. Создайте документ или измените "
     "условия поиска."},
    {db::kMsgDataSetReadOnly,
     "Реестр открыт только для чтения, изменения невозможны. Попросите администратора дать "
     "права на запись в папку реестра «%F» и запустите программу снова."},
    {db::kMsgDataSetClosed,
     "Таблица реестра не открыта. Запустите программу снова; если ошибка повторится, "
     "проверьте файлы реестра в папке реестра «%F»."},
    {db::kMsgNotEditing, "Документ не был открыт для изменения. Повторите действие."},
    {db::kMsgRecordNotFound,
     "Документ не найден: возможно, его удалили в другой копии программы. Выберите "
     "направление («все», «входящие» или «исходящие»), чтобы обновить список, и повторите "
     "действие."},
    {db::kMsgFieldRequired, "Заполните поле «%s» и сохраните документ снова.", true},
    {db::kMsgFieldRange,
     "Значение %s не подходит для поля «%s». Исправьте его и сохраните документ снова.", false,
     true},
    {db::kMsgFieldNotFound,
     "В таблице реестра нет поля «%s»: файл таблицы не от этой программы или повреждён. "
     "Обратитесь к администратору.",
     true},
    {"'%s' is not a valid date", "«%s» — не дата. Введите дату в виде дд.мм.гггг."},
    {"'%s' is not a valid integer value", "«%s» — не целое число. Введите число цифрами."},
    {"Cannot write the workbook \"%s\": %s",
     "Не удалось записать файл Excel «%s»%r. Проверьте, что в папку реестра можно "
     "записывать и что на диске есть место, и повторите действие."},
    {"Cannot create \"%s\": %s",
     "Не удалось создать «%s»%r. Проверьте, что в эту папку можно записывать, и повторите "
     "действие."},
    {"Cannot repair \"%s\": %s",
     "Не удалось восстановить файл «%s»%r. Обратитесь к администратору."},
    {"File access denied",
     "Нет прав на запись файла в папку реестра «%F». Попросите администратора дать права на "
     "запись и повторите действие."},
    {"File not found",
     "Не найдена папка для файла. Проверьте папку реестра «%F» и повторите действие."},
    {"I/O error %s",
     "Ошибка записи файла (код %s): диск переполнен или недоступен. Освободите место на диске "
     "и повторите действие."},
};

// Used for any message that no entry matches; UserMessage puts the original message beside it as
// the detail.
constexpr std::string_view kUnknown =
    "Действие не выполнено. Повторите его; если ошибка повторится, сообщите администратору "
    "текст из подробностей.";

// The system's reasons a file operation fails with, as the user reads them.
const std::pair<std::string_view, std::string_view> kReasons[] = {
    {"Input/output error", "ошибка чтения или записи диска"},
    {"No space left on device", "на диске нет места"},
    {"Disk quota exceeded", "превышена квота на диске"},
    {"Is a directory", "это папка, а не файл"},
    {"Not a directory", "в пути к файлу вместо папки стоит файл"},
    {"File name too long", "слишком длинное имя файла"},
    {"Too many open files", "открыто слишком много файлов"},
    {"File exists", "такой файл уже есть"},
    {"Device or resource busy", "устройство занято"},
    {"Text file busy", "файл занят"},
    {"Resource temporarily unavailable", "файл временно недоступен"},
    {"Stale file handle", "сетевой диск потерял связь с файлом"},
    {"Operation not permitted", "действие запрещено"},
    {"Permission denied", "нет прав доступа"},
    {"Read-only file system", "диск открыт только для чтения"},
    {"No such file or directory", "нет такого файла или папки"},
};

// " (reason)" in Russian; nothing for a reason the table does not know, as the text around it
// says what to check anyway.
std::string ReasonInBrackets(std::string_view reason) {
  // The comparison is exact and case-sensitive: a reason with any extra text gets no brackets at
  // all.
  for (const auto& [english, russian] : kReasons)
    if (reason == english) return " (" + std::string(russian) + ")";
  return {};
}

// The folder the program works in: the register's, as the user chose it or started it in.
std::string RegisterFolder() {
  // This overload of current_path does not throw; on failure %F becomes empty and the rest of the
  // message still shows.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// "xDbf1: text" -> "text"; the dataset's name says nothing to the user.
std::string_view WithoutComponentName(std::string_view text) {
  // Takes the longest run of letters, digits and underscores. The run counts as a name only when
  // it starts with a letter and ": " follows it. "xDbf1: File not found" gives "File not found",
  // while "1x: a" comes back whole.
  size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  if (i == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) || text.substr(i, 2) != ": ")
    return text;
  return text.substr(i + 2);
}

// Counts only "%s"; %r and %F are not counted, so Translate compares just the %s placeholders with
// the values found.
size_t CountValuePlaceholders(std::string_view russian) {
  size_t count = 0;
  for (size_t at = russian.find("%s"); at != std::string_view::npos;
       at = russian.find("%s", at + 2))
    ++count;
  return count;
}

// The Russian text with its placeholders filled: %s the values in order, %r the last value as
// a reason, %F the register's folder.
std::string FillIn(std::string_view russian, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < russian.size(); ++i) {
    // A '%' at the very end has no letter after it and is copied as it is. A '%' before any letter
    // other than s, r or F is also copied, and the letter itself is copied on the next pass.
    const char letter = i + 1 < russian.size() && russian[i] == '%' ? russian[i + 1] : '\0';
    if (letter == 's') {
      // Translate has already checked that there are at least as many values as %s, so next stays
      // within values.
      out += values[next++];
    } else if (letter == 'r') {
      // %r takes the last value, which is the system's reason in the patterns that end in "%s".
      // Translate skips an entry with %r when no values were found.
      out += ReasonInBrackets(values.back());
    } else if (letter == 'F') {
      out += RegisterFolder();
    } else {
      out += russian[i];
      continue;
    }
    // Skips the letter after '%', which the branch above has already used.
    ++i;
  }
  return out;
}

// The first matching entry wins. "Cannot open file \"x\". Permission denied" therefore meets its
// own entry before the general "Cannot open file \"%s\". %s" one.
std::optional<std::string> Translate(std::string_view text) {
  for (const TTranslation& translation : kTranslations) {
    std::optional<std::vector<std::string>> values = MatchMessage(translation.pattern, text);
    if (!values) continue;
    // Field names are replaced by their captions before filling, so the user sees the column's
    // screen name rather than the table's field name.
    if (translation.fields_first && !values->empty()) (*values)[0] = FieldCaption((*values)[0]);
    if (translation.fields_second && values->size() > 1) (*values)[1] = FieldCaption((*values)[1]);
    // The Russian text may use fewer values than the pattern holds, never more.
    if (CountValuePlaceholders(translation.russian) > values->size()) continue;
    // An entry with %r needs at least one value to read the reason from; without one, the next
    // entry is tried.
    if (translation.russian.find("%r") != std::string_view::npos && values->empty()) continue;
    return FillIn(translation.russian, *values);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> MatchMessage(std::string_view pattern,
                                                     std::string_view text) {
  // The pattern's literal pieces between placeholders.
  std::vector<std::string> literals(1);
  // Splits the pattern at %s, %d and %x into literal pieces, with %% becoming a literal '%'. Any
  // other %-pair, or a trailing '%', stays literal. "Cannot create \"%s\": %s" gives the pieces
  // "Cannot create \"", "\": " and "".
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char letter = pattern[i + 1];
      if (letter == '%') {
        literals.back() += '%';
        ++i;
        continue;
      }
      if (letter == 's' || letter == 'd' || letter == 'x') {
        literals.emplace_back();
        ++i;
        continue;
      }
    }
    literals.back() += pattern[i];
  }
  const std::string& first = literals.front();
  // The text must open with the first piece. A pattern with no placeholders must equal the text
  // exactly, and then yields no values.
  if (text.substr(0, first.size()) != first) return std::nullopt;
  if (literals.size() == 1) {
    if (text.size() != first.size()) return std::nullopt;
    return std::vector<std::string>{};
  }
  const std::string& last = literals.back();
  // The last piece must end the text without overlapping the first piece; the values lie between
  // the two.
  if (text.size() < first.size() + last.size() || text.substr(text.size() - last.size()) != last)
    return std::nullopt;
  std::vector<std::string> values;
  size_t at = first.size();
  const size_t end = text.size() - last.size();
  // Each middle piece is taken at its first occurrence after the previous value, so a value never
  // contains the piece that follows it. The text "Cannot create \"a.txt\": File exists" gives the
  // values "a.txt" and "File exists".
  for (size_t piece = 1; piece + 1 < literals.size(); ++piece) {
    const size_t found = text.find(literals[piece], at);
    // A middle piece found past the point where the last piece begins would overlap it, so the
    // text does not match.
    if (found == std::string_view::npos || found > end) return std::nullopt;
    values.emplace_back(text.substr(at, found - at));
    at = found + literals[piece].size();
  }
  // Rejects the text when the last middle piece runs into the closing piece.
  if (at > end) return std::nullopt;
  values.emplace_back(text.substr(at, end - at));
  return values;
}

TUserMessage UserMessage(std::string_view message) {
  // A named dataset's message is read without the name first, so that a pattern opening with
  // a value does not take the name into it.
  std::optional<std::string> text = Translate(WithoutComponentName(message));
  // When the stripped text matches nothing, the whole message is tried, in case a pattern itself
  // opens with what looks like a name.
  if (!text) text = Translate(message);
  // A translated message says all the original does; only an unknown one needs it shown.
  if (text) return {*text, {}};
  // The detail is the message untouched, with its component name included.
  return {std::string(kUnknown), std::string(message)};
}

// Both names are shown as bare file names; the index file's name comes from
// dbf::ProductionIndexFileName applied to the table's name.
std::string MissingIndexMessage(std::string_view table_file_name) {
  const std::string table(platform::ExtractFileName(std::string(table_file_name)));
  const std::string index =
      platform::ExtractFileName(dbf::ProductionIndexFileName(std::string(table_file_name)));
  return "Не найден файл индексов «" + index + "» таблицы «" + table +
         "». Ссылка на него в таблице удалена; индексы будут построены заново при сортировке "
         "по столбцу.";
}

// Translation happens here, so callers pass the engine's English text unchanged.
void ReportError(TDesktop& desktop, QWidget* parent, std::string_view message) {
  const TUserMessage shown = UserMessage(message);
  desktop.ShowError(parent, shown.text, shown.detail);
}

}  // namespace xdbf::app
