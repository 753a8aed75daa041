/*
 * Delphi-style run-time helpers for trimming, ASCII case-blind comparison and integer text, all
 * working on raw bytes. Integer reading is shared: StrToInt and StrToIntDef both call ParseInt,
 * which returns no value on bad input; the first turns that into EConvertError, the second into
 * the caller's default.
 */
#include "platform/text.h"

#include <charconv>
#include <optional>

#include "platform/exceptions.h"
#include "platform/format.h"

namespace xdbf::platform {
namespace {

// The unsigned cast keeps bytes 0x80 and above from reading as negative, which would be below 33
// and get trimmed.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) < 33;
}

// Returning unsigned char makes differences follow byte order, so a UTF-8 lead byte such as 0xC3
// sorts after 'Z'.
unsigned char FoldAscii(char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Spaces are the only blanks skipped, and only before the sign; any trailing character, a space
// included, makes from_chars or the hex loop fail.
std::optional<int64_t> ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t magnitude = 0;
  // "$" and "0x"/"0X" lead to the shared hex loop below; a lone "0" has no following character and
  // takes the decimal branch.
  if (i < text.size() && text[i] == '$') {
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  } else {
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9') return std::nullopt;
    auto [end, error] = std::from_chars(first, last, magnitude);
    if (error != std::errc() || end != last) return std::nullopt;
    // A negative number may reach 2^63, so "-9223372036854775808" passes, and unsigned 0 -
    // magnitude then converts to INT64_MIN.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  }
  // A prefix with no digits after it, such as "$" or "-0x", is refused.
  if (i == text.size()) return std::nullopt;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    // Any of the top four bits set means one more shift would drop digits, so at most 16
    // significant hex digits fit; leading zeros keep magnitude 0 and pass.
    if (digit < 0 || magnitude >> 60 != 0) return std::nullopt;
    magnitude = magnitude << 4 | static_cast<uint64_t>(digit);
  }
  // Two's complement wrap-around, as the run-time library reads hexadecimal.
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

}  // namespace

std::string Trim(std::string_view text) {
  return TrimLeft(TrimRight(text));
}

std::string TrimLeft(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsTrimmed(text[first])) ++first;
  return std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

int CompareTextAscii(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const int difference = FoldAscii(a[i]) - FoldAscii(b[i]);
    if (difference != 0) return difference;
  }
  // On equal prefixes the shorter text sorts first: "AB" before "abc".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // The length test comes first, since folding never changes length and unequal lengths can never
  // compare as the same.
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

int64_t StrToInt(std::string_view text) {
  std::optional<int64_t> value = ParseInt(text);
  if (!value) throw EConvertError(Format("'%s' is not a valid integer value", {text}));
  return *value;
}

int64_t StrToIntDef(std::string_view text, int64_t default_value) {
  return ParseInt(text).value_or(default_value);
}

}  // namespace xdbf::platform
