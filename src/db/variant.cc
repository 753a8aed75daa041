/*
 * Converts TVariant values between kinds and compares them, and supplies the text helpers the
 * fields use: FloatToText, the strict TextToFloatStrict and the day-first TextToDateTime. Each
 * conversion switches on Kind(). Null converts to false, 0 or empty text, and an array refuses
 * every scalar conversion with EConvertError. Equality compares two strings or two integers
 * exactly and any other mix as doubles. FloatToText writes 15 significant digits with exponents
 * shaped like "E20", and both parsers trim the text and must consume all of it.
 */
#include "db/variant.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/exceptions.h"
#include "platform/text.h"

namespace xdbf::db {
namespace {

[[noreturn]] void ConversionError() {
  throw platform::EConvertError("Invalid variant type conversion");
}

// Reads an unsigned decimal number from text at pos; false when there are no digits.
bool ReadNumber(std::string_view text, size_t& pos, int& out) {
  size_t start = pos;
  int value = 0;
  // At most four digits are read, so "12345" yields 1234 and leaves pos on the 5, which the
  // caller's separator check then rejects.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  out = value;
  return pos > start;
}

}  // namespace

const std::vector<TVariant>& TVariant::Elements() const {
  // A static empty vector lets non-arrays return a reference without allocating.
  static const std::vector<TVariant> kNone;
  if (const auto* elements = std::get_if<std::vector<TVariant>>(&value_)) return *elements;
  return kNone;
}

bool TVariant::IsNumeric() const {
  TKind kind = Kind();
  return kind == TKind::vkBoolean || kind == TKind::vkInteger || kind == TKind::vkFloat ||
         kind == TKind::vkDateTime;
}

bool TVariant::AsBoolean() const {
  switch (Kind()) {
    case TKind::vkNull:
      return false;
    case TKind::vkBoolean:
      return std::get<bool>(value_);
    case TKind::vkString: {
      const std::string& text = std::get<std::string>(value_);
      // Text is "True" or "False" ignoring ASCII case; otherwise it must be a number, where any
      // nonzero value is true, and other text raises from TextToFloatStrict.
      if (platform::SameTextAscii(text, "True")) return true;
      if (platform::SameTextAscii(text, "False")) return false;
      return TextToFloatStrict(text) != 0;
    }
    case TKind::vkArray:
      ConversionError();
    default:
      return AsFloat() != 0;
  }
}

int64_t TVariant::AsInteger() const {
  switch (Kind()) {
    case TKind::vkNull:
      return 0;
    case TKind::vkBoolean:
      // True converts to -1, as it does in AsFloat.
      return std::get<bool>(value_) ? -1 : 0;
    case TKind::vkInteger:
      return std::get<int64_t>(value_);
    case TKind::vkString: {
      const std::string& text = std::get<std::string>(value_);
      // Whole-number text parses exactly; text that StrToInt rejects, such as "2.5", is parsed as
      // a float and rounded half away from zero to 3.
      try {
        return platform::StrToInt(text);
      } catch (const platform::EConvertError&) {
        // A number with decimals rounds like any other float.
        return std::llround(TextToFloatStrict(text));
      }
    }
    case TKind::vkArray:
      ConversionError();
    default:
      // Floats and date-times round to the nearest integer, so 1.5 gives 2.
      return std::llround(AsFloat());
  }
}

double TVariant::AsFloat() const {
  switch (Kind()) {
    case TKind::vkNull:
      return 0;
    case TKind::vkBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case TKind::vkInteger:
      return static_cast<double>(std::get<int64_t>(value_));
    case TKind::vkFloat:
      return std::get<double>(value_);
    case TKind::vkDateTime:
      return std::get<DateTimeValue>(value_).value;
    case TKind::vkString:
      return TextToFloatStrict(std::get<std::string>(value_));
    case TKind::vkArray:
      ConversionError();
  }
  // Reached for a kind outside the switch.
  ConversionError();
}

std::string TVariant::AsString() const {
  switch (Kind()) {
    case TKind::vkNull:
      return {};
    case TKind::vkBoolean:
      return std::get<bool>(value_) ? "True" : "False";
    case TKind::vkInteger:
      return platform::IntToStr(std::get<int64_t>(value_));
    case TKind::vkFloat:
      return FloatToText(std::get<double>(value_));
    case TKind::vkDateTime:
      return platform::DateTimeToStr(std::get<DateTimeValue>(value_).value);
    case TKind::vkString:
      return std::get<std::string>(value_);
    case TKind::vkArray:
      ConversionError();
  }
  ConversionError();
}

bool operator==(const TVariant& a, const TVariant& b) {
  using TKind = TVariant::TKind;
  // Null equals only null.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray()) return false;
    // Arrays compare element by element with this same operator.
    return a.Elements() == b.Elements();
  }
  if (a.Kind() == TKind::vkString && b.Kind() == TKind::vkString)
    return std::get<std::string>(a.value_) == std::get<std::string>(b.value_);
  // Integers compare exactly, so values above 2^53 that round to the same double stay unequal.
  if (a.Kind() == TKind::vkInteger && b.Kind() == TKind::vkInteger)
    return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
  try {
    // Mixed kinds compare as doubles, so integer 1 equals string "1.0" and boolean true equals
    // integer -1; text that is not a number gives false instead of raising.
    return a.AsFloat() == b.AsFloat();
  } catch (const platform::EConvertError&) {
    return false;
  }
}

std::string FloatToText(double value) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  if (error != std::errc()) return {};
  std::string text(buffer, end);
  // The framework writes exponents as "E20" and "E-5".
  size_t e = text.find('e');
  if (e != std::string::npos) {
    // The exponent loses its plus sign and leading zeros but keeps a minus: "1.5e-05" becomes
    // "1.5E-5".
    std::string exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
    size_t digits = exponent[0] == '-' ? 1 : 0;
    while (exponent.size() > digits + 1 && exponent[digits] == '0') exponent.erase(digits, 1);
    text = text.substr(0, e) + "E" + exponent;
  }
  return text;
}

double TextToFloatStrict(std::string_view text) {
  std::string trimmed = platform::Trim(text);
  std::string_view digits = trimmed;
  // from_chars rejects a leading plus, so it is stripped here; a leading minus is left to
  // from_chars.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text, a parse error or unread trailing characters all raise, so "1,5" and "12abc" both
  // fail.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw platform::EConvertError("'" + std::string(text) +
                                  "' is not a valid floating point value");
  return value;
}

platform::TDateTime TextToDateTime(std::string_view text) {
  const std::string trimmed = platform::Trim(text);
  std::string_view t = trimmed;
  auto fail = [&]() -> platform::TDateTime {
    throw platform::EConvertError("'" + std::string(text) + "' is not a valid date");
  };
  // Day comes first, then month, then year, separated by '.', '/' or '-' in any mix.
  auto is_date_separator = [](char c) { return c == '.' || c == '/' || c == '-'; };
  size_t pos = 0;
  int day = 0, month = 0, year = 0;
  if (!ReadNumber(t, pos, day) || pos >= t.size() || !is_date_separator(t[pos])) return fail();
  ++pos;
  if (!ReadNumber(t, pos, month) || pos >= t.size() || !is_date_separator(t[pos])) return fail();
  ++pos;
  size_t year_start = pos;
  if (!ReadNumber(t, pos, year)) return fail();
  // Two-digit years fall into 1950..2049.
  if (pos - year_start <= 2) year += year < 50 ? 2000 : 1900;
  platform::TDateTime date = 0;
  // Dates that do not exist, such as 31.02, fail here.
  if (!platform::TryEncodeDate(year, month, day, date)) return fail();
  if (pos == t.size()) return date;
  // A time must follow after at least one space, and seconds are optional, so "1.2.2020 13:05"
  // parses.
  if (t[pos] != ' ') return fail();
  while (pos < t.size() && t[pos] == ' ') ++pos;
  int hour = 0, minute = 0, second = 0;
  if (!ReadNumber(t, pos, hour) || pos >= t.size() || t[pos] != ':') return fail();
  ++pos;
  if (!ReadNumber(t, pos, minute)) return fail();
  if (pos < t.size()) {
    if (t[pos] != ':') return fail();
    ++pos;
    if (!ReadNumber(t, pos, second) || pos != t.size()) return fail();
  }
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(hour, minute, second, 0, time)) return fail();
  // For negative dates the time is subtracted, so the magnitude grows: date -1 with time 0.5 gives
  // -1.5.
  return date >= 0 ? date + time : date - time;
}

}  // namespace xdbf::db
