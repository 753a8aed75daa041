// Integer, floating and BCD fields, and the display format they share.
#include "db/fields.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "db/db_errors.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace xdbf::db {
namespace {

bool IsIntegerType(TFieldType type) {
  return type == TFieldType::ftSmallint || type == TFieldType::ftInteger ||
         type == TFieldType::ftLargeint || type == TFieldType::ftAutoInc ||
         type == TFieldType::ftWord;
}

// Formats with the decimals a "0.00"-style pattern asks for; other patterns show the value
// as it is.
std::string FormatNumber(double value, std::string_view format) {
  const size_t point = format.find('.');
  // Patterns made only of '#', '0', ',' and '.' are formatted here; any other character falls back
  // to FloatToText.
  if (format.find_first_not_of("#0,.") != std::string_view::npos) return FloatToText(value);
  // Decimals are the characters after the point: "0.00" gives 2, so 3.14159 prints as "3.14";
  // "#,##0" has no point, so 3.6 prints as "4".
  const int decimals =
      point == std::string_view::npos ? 0 : static_cast<int>(format.size() - point - 1);
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

std::string TNumericField::DisplayText() const {
  // A null field or an empty format shows AsString, so a null value shows its empty text rather
  // than a formatted zero.
  if (display_format_.empty() || IsNull()) return AsString();
  return FormatNumber(AsFloat(), display_format_);
}

void TNumericField::SetAsStringValue(std::string_view text) {
  const std::string trimmed = platform::Trim(text);
  // Blank or all-space text stores null rather than zero.
  if (trimmed.empty()) {
    Clear();
  } else if (IsIntegerType(DataType())) {
    SetAsLargeIntValue(platform::StrToInt(trimmed));
  } else {
    SetAsFloatValue(TextToFloatStrict(trimmed));
  }
}

bool TIntegerFieldBase::ReadValue(int64_t& value) const {
  // Reads into a variable of the stored width and widens it, so a 16-bit -1 comes back as int64 -1
  // by sign extension; widths other than 2 and 4 read the 64-bit value directly. A null field
  // returns false.
  switch (width_) {
    case 2: {
      int16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case 4: {
      int32_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default:
      return GetData(&value);
  }
}

void TIntegerFieldBase::GetAsString(std::string& out) const {
  int64_t value = 0;
  if (ReadValue(value)) {
    out = platform::IntToStr(value);
  } else {
    out.clear();
  }
}

int64_t TIntegerFieldBase::GetAsLargeInt() const {
  int64_t value = 0;
  return ReadValue(value) ? value : 0;
}

void TIntegerFieldBase::SetAsLargeIntValue(int64_t value) {
  auto out_of_range = [&] {
    DatabaseError(kMsgFieldRange, DataSet(), {platform::IntToStr(value), FieldName()});
  };
  // Each range is checked before narrowing: 40000 into a 2-byte field is reported through
  // DatabaseError with the value and field name instead of being cut to 16 bits.
  switch (width_) {
    case 2: {
      if (value < std::numeric_limits<int16_t>::min() ||
          value > std::numeric_limits<int16_t>::max())
        out_of_range();
      const int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case 4: {
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max())
        out_of_range();
      const int32_t v = static_cast<int32_t>(value);
      SetData(&v);
      break;
    }
    default:
      SetData(&value);
      break;
  }
}

void TIntegerFieldBase::SetAsFloatValue(double value) {
  // The 9.2e18 bound keeps llround inside int64, whose limit is about 9.22e18; NaN and infinities
  // are refused the same way.
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
    DatabaseError(kMsgFieldRange, DataSet(), {FloatToText(value), FieldName()});
  // Rounds half away from zero, so 2.5 stores 3 and -2.5 stores -3, and the result then passes the
  // width check.
  SetAsLargeIntValue(std::llround(value));
}

TVariant TIntegerFieldBase::GetValue() const {
  int64_t value = 0;
  if (!ReadValue(value)) return {};
  return TVariant(value);
}

void TFloatField::GetAsString(std::string& out) const {
  double value = 0;
  if (GetData(&value)) {
    out = FloatToText(value);
  } else {
    out.clear();
  }
}

int64_t TFloatField::GetAsLargeInt() const {
  // Rounds to the nearest whole number; a null value reads as 0.
  return std::llround(GetAsFloat());
}

double TFloatField::GetAsFloat() const {
  double value = 0;
  return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloatValue(double value) {
  SetData(&value);
}

TVariant TFloatField::GetValue() const {
  double value = 0;
  if (!GetData(&value)) return {};
  return TVariant(value);
}

void TBCDField::GetAsString(std::string& out) const {
  int64_t value = 0;
  if (GetData(&value)) {
    // The stored value is in ten-thousandths: 123400 shows as "12.34".
    out = FloatToText(static_cast<double>(value) / 10000.0);
  } else {
    out.clear();
  }
}

int64_t TBCDField::GetAsLargeInt() const {
  return std::llround(GetAsFloat());
}

double TBCDField::GetAsFloat() const {
  int64_t value = 0;
  return GetData(&value) ? static_cast<double>(value) / 10000.0 : 0;
}

void TBCDField::SetAsFloatValue(double value) {
  // Scaled and rounded to ten-thousandths, so 12.34567 stores 123457 and reads back as 12.3457.
  const int64_t stored = std::llround(value * 10000.0);
  SetData(&stored);
}

TVariant TBCDField::GetValue() const {
  // IsNull is checked first because GetAsFloat returns 0 for null and would give a number instead
  // of a null variant.
  if (IsNull()) return {};
  return TVariant(GetAsFloat());
}

}  // namespace xdbf::db
