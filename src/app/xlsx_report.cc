#include "app/xlsx_report.h"

#include <xlsxwriter.h>

#include <QString>
#include <algorithm>
#include <memory>
#include <optional>

#include "app/unique_file.h"
#include "db/dataset.h"
#include "db/fields.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

namespace xdbf::app {

namespace {

constexpr const char* kSheetName = "Список документов";
constexpr const char* kDateFormat = "dd.mm.yyyy";
// Column widths in characters of the sheet's font; a long text wraps to no wider than this.
constexpr double kMinWidth = 6;
constexpr double kMaxWidth = 80;

// A workbook given up on is freed without writing anything.
struct TWorkbookCloser {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using TWorkbook = std::unique_ptr<lxw_workbook, TWorkbookCloser>;

[[noreturn]] void Fail(const std::string& path, lxw_error error) {
  throw platform::EInOutError("Cannot write the workbook \"" + path + "\": " + lxw_strerror(error));
}

void Check(const std::string& path, lxw_error error) {
  if (error != LXW_NO_ERROR) Fail(path, error);
}

bool IsDate(db::TFieldType type) {
  return type == db::TFieldType::ftDate || type == db::TFieldType::ftDateTime;
}

bool IsNumber(db::TFieldType type) {
  switch (type) {
    case db::TFieldType::ftSmallint:
    case db::TFieldType::ftInteger:
    case db::TFieldType::ftWord:
    case db::TFieldType::ftFloat:
    case db::TFieldType::ftCurrency:
    case db::TFieldType::ftBCD:
    case db::TFieldType::ftAutoInc:
    case db::TFieldType::ftLargeint:
      return true;
    default:
      return false;
  }
}

// A table in a code page the engine copies unchanged can hold bytes that are not UTF-8, which
// Excel would refuse the whole file for; they become replacement characters.
std::string ValidUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// The date as a sheet date; nothing for one a sheet cannot hold (before 1900) or one stored
// unreadably, which go in as the text the grid shows.
std::optional<lxw_datetime> SheetDate(const db::TField& field) {
  int year = 0, month = 0, day = 0;
  try {
    platform::DecodeDate(field.AsDateTime(), year, month, day);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (year < 1900 || year > 9999) return std::nullopt;
  return lxw_datetime{year, static_cast<uint8_t>(month), static_cast<uint8_t>(day), 0, 0, 0};
}

// The widest line of the text, in characters.
double TextWidth(const std::string& text) {
  double widest = 0;
  double line = 0;
  for (const char c : text) {
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++line;
    }
  }
  return std::max(widest, line);
}

}  // namespace

void WriteListWorkbook(const std::string& path, db::TDataSet& documents,
                       const std::vector<TSheetColumn>& columns) {
  // Rows go out as they are written: a register of 100,000 documents is not held in memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  TWorkbook workbook(workbook_new_opt(path.c_str(), &options));
  if (workbook == nullptr) Fail(path, LXW_ERROR_MEMORY_MALLOC_FAILED);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), kSheetName);
  lxw_format* bold = workbook_add_format(workbook.get());
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(workbook.get());
  format_set_num_format(date, kDateFormat);
  if (sheet == nullptr || bold == nullptr || date == nullptr)
    Fail(path, LXW_ERROR_MEMORY_MALLOC_FAILED);

  std::vector<double> widths(columns.size(), kMinWidth);
  for (size_t column = 0; column < columns.size(); ++column) {
    Check(path, worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column),
                                       columns[column].title.c_str(), bold));
    // Bold letters are a little wider.
    widths[column] = std::max(widths[column], TextWidth(columns[column].title) * 1.1 + 1);
  }

  lxw_row_t row = 1;
  for (documents.First(); !documents.Eof(); documents.Next(), ++row) {
    for (size_t column = 0; column < columns.size(); ++column) {
      const db::TField& field = documents.FieldByName(columns[column].field_name);
      const auto at = static_cast<lxw_col_t>(column);
      const std::string text = field.AsString();
      if (text.empty()) continue;  // an empty value is an empty cell
      if (std::optional<lxw_datetime> value;
          IsDate(field.DataType()) && (value = SheetDate(field))) {
        Check(path, worksheet_write_datetime(sheet, row, at, &*value, date));
        widths[column] = std::max(widths[column], double(std::string_view(kDateFormat).size()));
      } else if (IsNumber(field.DataType())) {
        Check(path, worksheet_write_number(sheet, row, at, field.AsFloat(), nullptr));
        widths[column] = std::max(widths[column], TextWidth(text));
      } else {
        const std::string value = ValidUtf8(text);
        Check(path, worksheet_write_string(sheet, row, at, value.c_str(), nullptr));
        widths[column] = std::max(widths[column], TextWidth(value));
      }
    }
  }

  for (size_t column = 0; column < columns.size(); ++column) {
    const auto at = static_cast<lxw_col_t>(column);
    Check(path,
          worksheet_set_column(sheet, at, at, std::min(widths[column] + 1, kMaxWidth), nullptr));
  }
  worksheet_freeze_panes(sheet, 1, 0);
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) Fail(path, closed);
}

std::string WriteNewListWorkbook(const std::string& wanted_name, db::TDataSet& documents,
                                 const std::vector<TSheetColumn>& columns) {
  std::error_code error;
  const std::optional<std::string> made = CreateUniqueFile(wanted_name, error);
  if (!made)
    throw platform::EInOutError("Cannot write the workbook \"" + wanted_name +
                                "\": " + error.message());
  const std::string& name = *made;
  try {
    WriteListWorkbook(name, documents, columns);
  } catch (...) {
    std::error_code ignored;
    platform::RemoveAll(name, ignored);
    throw;
  }
  return name;
}

}  // namespace xdbf::app
