/*
 * Builds the register's HTML pages from a documents dataset and writes them to new report files.
 * ListPage and CardPage both go through kReportColumns in order: the list makes a header row of
 * titles and then one table row per record from the dataset's first to its end, and the card makes
 * one "title: value" line for the current record. Each value is the field read as a string and
 * passed through HtmlText. WriteNewReportFile makes a file under a free name, writes the bytes,
 * removes the file if the write fails, and turns the error code into an EInOutError.
 */
#include "app/html_report.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "app/register_layout.h"
#include "app/unique_file.h"
#include "db/dataset.h"
#include "db/fields.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

namespace xdbf::app {

namespace {

// Each cell opens with the same border style as the table tag, so the borders of neighbouring
// cells merge into single lines.
constexpr std::string_view kCell =
    "<td style=\"border-collapse:collapse;border:1px solid #00280e\">";

// A report's column: its title in the list (its label on the card) and its field. Direction
// first, then the number, the dates and the texts, as both pages show them; the titles are the
// grid's, but for the number and the registration date, which a page shows without the grid's
// neighbouring columns to explain them.
struct TReportColumn {
  const char* title;
  const char* field;
};
// The array's order is the column order of the list and the line order of the card, since both
// pages walk it from start to end.
constexpr TReportColumn kReportColumns[] = {{"Вход./Исх.", kDirection},
                                            {"Номер документа", kDocumentNumber},
                                            {"Дата документа", kRegistrationDate},
                                            {"Тип документа", kDocumentType},
                                            {"Дата контроля", kControlDate},
                                            {"Дата исполнения", kExecutionDate},
                                            {"Контрагент", kCounterparty},
                                            {"Сотрудник", kEmployee},
                                            {"Тема сообщения", kSubject},
                                            {"Текст сообщения", kMessageText},
                                            {"Резолюция", kResolution},
                                            {"Файл", kAttachment}};

std::string PageStart(std::string_view title) {
  return "<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head><body>";
}

std::string Value(db::TDataSet& documents, const char* field) {
  return HtmlText(documents.FieldByName(field).AsString());
}

// Maps an errno code to the message raised. ENOENT gives "File not found"; EACCES, EPERM and EROFS
// give "File access denied"; any other code gives its number, for example code 5 gives "I/O error
// 5".
[[noreturn]] void RaiseInOutError(int code) {
  switch (code) {
    case ENOENT:
      throw platform::EInOutError("File not found");
    case EACCES:
    case EPERM:
    case EROFS:
      throw platform::EInOutError("File access denied");
    default:
      throw platform::EInOutError("I/O error " + std::to_string(code));
  }
}

}  // namespace

// Only these four characters are replaced, and every other byte is copied unchanged. Bytes of
// multi-byte UTF-8 characters can never equal these ASCII characters, so Cyrillic text passes
// through intact.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string HtmlText(std::string_view text) {
  std::string out;
  size_t start = 0;
  // The test is <= so that an empty text still runs one pass and yields "". After a trailing
  // break, one last empty piece is added: "a\n" gives "a<br>".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      out += HtmlEscape(text.substr(start));
      break;
    }
    out += HtmlEscape(text.substr(start, end - start));
    out += "<br>";
    // CR LF counts as one break: in "a\r\nb" the end moves from the CR to the LF, so the result is
    // "a<br>b". LF CR counts as two breaks.
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return out;
}

std::string ListPage(db::TDataSet& documents) {
  std::string page = PageStart("Список документов") +
                     "<b>Список документов</b><br><br>"
                     "<table style=\"border-collapse:collapse;border:1px solid #00280e\"><tr>";
  for (const TReportColumn& column : kReportColumns) {
    page += kCell;
    page += "<b>";
    page += column.title;
    page += "</b></td>";
  }
  page += "</tr>";
  // The dataset's filter and order decide which rows appear and in what order. The walk leaves the
  // dataset at Eof.
  for (documents.First(); !documents.Eof(); documents.Next()) {
    page += "<tr>";
    for (const TReportColumn& column : kReportColumns) {
      page += kCell;
      page += Value(documents, column.field);
      page += "</td>";
    }
    page += "</tr>";
  }
  page += "</table></body></html>";
  return page;
}

std::string CardPage(db::TDataSet& documents) {
  std::string page = PageStart("Карточка документа") + "Карточка документа<br>";
  for (const TReportColumn& line : kReportColumns) {
    page += "<br>";
    page += line.title;
    page += ": ";
    page += Value(documents, line.field);
  }
  page += "</body></html>";
  return page;
}

std::string ListReportFileName(platform::TDateTime now, std::string_view extension) {
  std::string time = platform::TimeToStr(now);
  for (char& c : time)
    if (c == ':') c = '_';
  return "spisok" + time + std::string(extension);
}

std::string CardReportFileName(db::TDataSet& documents) {
  return "kart" + documents.FieldByName(kRegisterNumber).AsString() + ".html";
}

std::string AsSavedLines(std::string_view text) {
  std::string out;
  // The two extra bytes hold the CR LF after a single-line text.
  out.reserve(text.size() + 2);
  size_t start = 0;
  // Unlike HtmlText, the test is <, so an empty text gives "" and a trailing break adds no empty
  // line. For example, "a\n\nb" gives "a\r\n\r\nb\r\n".
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(start, end - start));
    out += "\r\n";
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  return out;
}

std::string WriteNewReportFile(const std::string& wanted_name, std::string_view bytes) {
  std::error_code error;
  const std::optional<std::string> made = CreateUniqueFile(wanted_name, error);
  if (!made) RaiseInOutError(error.value());
  const std::string& name = *made;
  if (!platform::WriteWholeFile(name, bytes, error)) {
    // An error from the removal is dropped, so the write's own error is the one raised.
    std::error_code ignored;
    platform::RemoveAll(name, ignored);  // a report cut short is no report
    RaiseInOutError(error.value());
  }
  return name;
}

}  // namespace xdbf::app
