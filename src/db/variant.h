// A value of any field type, or null: what Locate, Lookup and FieldValues take and give.
//
// Comparison follows the framework's variant rules as far as the dataset needs them: null
// equals only null; numbers, booleans and date-times compare by numeric value; texts compare
// exactly; a text and a number compare as numbers when the text reads as one, and are unequal
// otherwise; arrays compare element by element.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/date_time.h"

namespace xdbf::db {

class TVariant {
 public:
  enum class TKind { vkNull, vkBoolean, vkInteger, vkFloat, vkDateTime, vkString, vkArray };

  TVariant() = default;
  TVariant(bool value) : value_(value) {}
  template <std::integral Int>
  requires(!std::same_as<Int, bool>) TVariant(Int value) : value_(static_cast<int64_t>(value)) {}
  TVariant(double value) : value_(value) {}
  TVariant(const char* text) : value_(std::string(text)) {}
  TVariant(std::string_view text) : value_(std::string(text)) {}
  TVariant(std::string text) : value_(std::move(text)) {}
  TVariant(std::vector<TVariant> elements) : value_(std::move(elements)) {}

  static TVariant DateTime(platform::TDateTime value) { return TVariant(DateTimeValue{value}); }

  TKind Kind() const { return static_cast<TKind>(value_.index()); }
  bool IsNull() const { return Kind() == TKind::vkNull; }
  bool IsArray() const { return Kind() == TKind::vkArray; }
  // The elements of an array; empty for anything else.
  const std::vector<TVariant>& Elements() const;

  // Conversions; a value that does not convert raises platform::EConvertError. Null reads as
  // false, 0 or the empty text.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString() const;

  friend bool operator==(const TVariant& a, const TVariant& b);

 private:
  struct DateTimeValue {
    double value;
  };
  explicit TVariant(DateTimeValue value) : value_(value) {}
  bool IsNumeric() const;

  std::variant<std::monostate, bool, int64_t, double, DateTimeValue, std::string,
               std::vector<TVariant>>
      value_;
};

// Text of a floating-point value as the framework shows it: up to 15 significant digits, '.'
// as separator, no trailing zeros ("3.14", "100", "1E20").
std::string FloatToText(double value);
// The number in the text (surrounding blanks allowed, '.' as separator); raises
// platform::EConvertError "'<text>' is not a valid floating point value" otherwise.
double TextToFloatStrict(std::string_view text);
// "dd.mm.yyyy", optionally followed by " hh:nn" or " hh:nn:ss" ('/' and '-' also separate the
// date); raises platform::EConvertError "'<text>' is not a valid date" otherwise.
platform::TDateTime TextToDateTime(std::string_view text);

}  // namespace xdbf::db
