// Run-time library text helpers: trimming, ASCII case-blind comparison, integer text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xdbf::platform {

// Remove characters with codes below 33 (blanks and controls). Bytes of 0x80 and above are
// never removed, so a UTF-8 character stays whole.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Byte order after folding only 'a'..'z' to 'A'..'Z' (as the run-time library does, so '_'
// sorts after letters). Negative, zero or positive.
int CompareTextAscii(std::string_view a, std::string_view b);
bool SameTextAscii(std::string_view a, std::string_view b);

std::string IntToStr(int64_t value);

// Accepts leading spaces, an optional sign, then decimal digits, or hexadecimal digits after
// "$", "0x" or "0X". Nothing may follow. Hexadecimal covers the full 64 bits ("$FFFFFFFFFFFFFFFF"
// is -1); decimal must fit int64_t. Anything else raises
// EConvertError "'<text>' is not a valid integer value".
int64_t StrToInt(std::string_view text);
// As StrToInt, giving default_value instead of raising.
int64_t StrToIntDef(std::string_view text, int64_t default_value);

}  // namespace xdbf::platform
