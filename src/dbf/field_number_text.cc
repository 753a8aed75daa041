// Numbers as fixed-width field text and back: the text form of the number letters, also
// used by callers that write such text themselves.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "dbf/field_values.h"

namespace xdbf::dbf {
namespace {

// Fixed-point text with '.' whatever the locale, rounded half away from zero as amounts are
// rounded by hand (0.125 to two decimals is 0.13), without a sign when it shows zero.
std::string FixedText(double value, int decimals) {
  // Enough decimals to hold every double exactly, so the rounding digit is the true one.
  constexpr int kExactDecimals = 1100;
  std::array<char, 1500> exact;
  const auto [end, error] = std::to_chars(exact.data(), exact.data() + exact.size(), value,
                                          std::chars_format::fixed, kExactDecimals);
  if (error != std::errc()) return {};
  std::string_view text(exact.data(), end);
  if (!std::isfinite(value)) return std::string(text);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const size_t point = text.find('.');
  std::string digits(text.substr(0, point));
  digits.append(text.substr(point + 1, static_cast<size_t>(decimals)));
  if (text[point + 1 + static_cast<size_t>(decimals)] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
    } else {
      digits.insert(digits.begin(), '1');
    }
  }
  std::string result;
  if (negative && digits.find_first_not_of('0') != std::string::npos) result = "-";
  const size_t integer_digits = digits.size() - static_cast<size_t>(decimals);
  result.append(digits, 0, integer_digits);
  if (decimals > 0) {
    result += '.';
    result.append(digits, integer_digits);
  }
  return result;
}

}  // namespace

void IntToText(int64_t value, int width, char pad, char* out) {
  if (width <= 0) return;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int first = width;
  do {
    out[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && first > 0);
  std::fill(out, out + first, pad);
  if (value < 0) {
    if (pad == '0') {
      out[0] = '-';
    } else {
      out[first > 0 ? first - 1 : 0] = '-';
    }
  }
}

void FloatToText(double value, int width, int decimals, char* out) {
  if (width <= 0) return;
  const std::string formatted = FixedText(value, std::clamp(decimals, 0, 60));
  const size_t length = std::min(formatted.size(), static_cast<size_t>(width));
  std::fill(out, out + width - length, ' ');
  std::memcpy(out + width - length, formatted.data(), length);
}

double TextToFloat(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return 0;
  }
  // Only plain decimal notation: no "inf", "nan" or hexadecimal.
  if (text.find_first_not_of("0123456789.-+eE") != std::string_view::npos) return 0;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace xdbf::dbf
