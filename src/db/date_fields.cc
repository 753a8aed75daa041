// Date and date-time fields: their text and their date-time numbers.
#include "db/fields.h"

#include <string>

#include "db/db_errors.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace xdbf::db {

void TDateTimeField::GetAsString(std::string& out) const {
  platform::TDateTime value = 0;
  // A null field gives empty text.
  if (GetData(&value)) {
    out = platform::DateTimeToStr(value);
  } else {
    out.clear();
  }
}

void TDateTimeField::SetAsStringValue(std::string_view text) {
  // Blank or whitespace-only text makes the field null instead of being parsed.
  if (platform::Trim(text).empty()) {
    Clear();
  } else {
    // Other text is parsed by TextToDateTime and stored through SetData.
    SetAsDateTimeValue(TextToDateTime(text));
  }
}

platform::TDateTime TDateTimeField::GetAsDateTime() const {
  platform::TDateTime value = 0;
  // A null field reads as 0.
  return GetData(&value) ? value : 0;
}

void TDateTimeField::SetAsDateTimeValue(platform::TDateTime value) {
  SetData(&value);
}

TVariant TDateTimeField::GetValue() const {
  platform::TDateTime value = 0;
  // A null field gives an empty TVariant.
  if (!GetData(&value)) return {};
  return TVariant::DateTime(value);
}

void TDateField::GetAsString(std::string& out) const {
  platform::TDateTime value = 0;
  if (GetData(&value)) {
    // Like the date-time field, but the text comes from DateToStr.
    out = platform::DateToStr(value);
  } else {
    out.clear();
  }
}

}  // namespace xdbf::db
