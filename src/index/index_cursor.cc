#include "index/index_cursor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "dbf/dbf_file.h"
#include "platform/date_time.h"

namespace xdbf::index {

TKeyExpression::TResultKind TIndexCursor::KeyFromValue(double value, uint8_t* buffer) {
  const char type = index_file_.KeyType();
  if (type != 'N' && type != 'F' && type != 'D') {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return KeyFromValue(std::string_view(text, ec == std::errc() ? end - text : 0), buffer);
  }
  std::memset(buffer, 0, kKeyBufferSize);
  const uint8_t* key = index_file_.EncodeNumber(&value, TKeyExpression::TResultKind::kFloat);
  std::memcpy(buffer, key,
              static_cast<size_t>(std::min(index_file_.KeyLength(), kKeyBufferSize - 1)));
  return TKeyExpression::TResultKind::kInteger;
}

TKeyExpression::TResultKind TIndexCursor::KeyFromValue(std::string_view text, uint8_t* buffer) {
  const char type = index_file_.KeyType();
  if (type == 'D') {
    // A date as DTOS writes it ("20240131"); anything else searches for the empty date.
    double value = 0;
    const size_t start = text.find_first_not_of(' ');
    const std::string_view digits = start == std::string_view::npos ? "" : text.substr(start);
    int year = 0, month = 0, day = 0;
    if (digits.size() >= 8 &&
        std::from_chars(digits.data(), digits.data() + 4, year).ptr == digits.data() + 4 &&
        std::from_chars(digits.data() + 4, digits.data() + 6, month).ptr == digits.data() + 6 &&
        std::from_chars(digits.data() + 6, digits.data() + 8, day).ptr == digits.data() + 8) {
      platform::TDateTime date = 0;
      if (platform::TryEncodeDate(year, month, day, date)) value = date;
    }
    return KeyFromValue(value, buffer);
  }
  if (type == 'N' || type == 'F') {
    // Program text uses '.' whatever the locale; text that is not a number searches for 0.
    double value = 0;
    const size_t start = text.find_first_not_of(' ');
    if (start != std::string_view::npos)
      std::from_chars(text.data() + start, text.data() + text.size(), value);
    return KeyFromValue(value, buffer);
  }
  std::string converted;
  index_file_.Table().Utf8ToText(text, converted);
  const size_t key_length = static_cast<size_t>(index_file_.KeyLength());
  const size_t n = std::min(converted.size(), key_length);
  std::memcpy(buffer, converted.data(), n);
  std::memset(buffer + n, ' ', key_length - n);
  buffer[key_length] = 0;
  return TKeyExpression::TResultKind::kText;
}

}  // namespace xdbf::index
