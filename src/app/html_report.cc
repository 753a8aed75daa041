#include "app/html_report.h"

#include <cerrno>
#include <system_error>

#include "app/register_layout.h"
#include "db/dataset.h"
#include "db/fields.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

namespace xdbf::app {

namespace {

constexpr std::string_view kCell =
    "<td style=\"border-collapse:collapse;border:1px solid #00280e\">";

// Direction first, then the number, the dates and the texts, as both pages show them.
constexpr const char* kReportFields[] = {
    kDirection,    kDocumentNumber, kRegistrationDate, kDocumentType, kControlDate, kExecutionDate,
    kCounterparty, kEmployee,       kSubject,          kMessageText,  kResolution,  kAttachment};
// The list's column titles and the card's line labels.
constexpr const char* kTitles[] = {"Тип документа",   "Номер документа", "Дата документа",
                                   "Тип документа",   "Дата контроля",   "Дата исполнения",
                                   "Контрагент",      "Сотрудник",       "Тема сообщения",
                                   "Текст сообщения", "Резолюция",       "Файл"};

std::string Value(db::TDataSet& documents, const char* field) {
  return HtmlEscape(documents.FieldByName(field).AsString());
}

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

std::string ListPage(db::TDataSet& documents) {
  std::string page =
      "<html><head><title>Карточка</title></head><body><b>Список документов</b><br><br>"
      "<table style=\"border-collapse:collapse;border:1px solid #00280e\"><tr>";
  for (const char* title : kTitles) {
    page += kCell;
    page += "<b>";
    page += title;
    page += "</b></td>";
  }
  page += "</tr>";
  for (documents.First(); !documents.Eof(); documents.Next()) {
    page += "<tr>";
    for (const char* field : kReportFields) {
      page += kCell;
      page += Value(documents, field);
      page += "</td>";
    }
    page += "</tr>";
  }
  page += "</table></body></html>";
  return page;
}

std::string CardPage(db::TDataSet& documents) {
  std::string page = "<html><head><title>Карточка</title></head><body>Карточка документа<br>";
  for (size_t line = 0; line < std::size(kTitles); ++line) {
    page += "<br>";
    page += kTitles[line];
    page += ": ";
    page += Value(documents, kReportFields[line]);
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
  out.reserve(text.size() + 2);
  size_t start = 0;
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

void WriteReportFile(const std::string& path, std::string_view bytes) {
  std::error_code error;
  if (!platform::WriteWholeFile(path, bytes, error)) RaiseInOutError(error.value());
}

}  // namespace xdbf::app
