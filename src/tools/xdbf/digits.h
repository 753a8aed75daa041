// Runs of decimal digits, as record bytes and command-line texts hold them.
#pragma once

#include <cstddef>
#include <string_view>

namespace xdbf::tool {

// The value of 1 to max_length decimal digits; false when the text is empty, longer, or holds
// anything else (signs and spaces included). max_length must keep the value within Int.
template <typename Int>
bool ParseDigits(std::string_view text, size_t max_length, Int& value) {
  if (text.empty() || text.size() > max_length) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = static_cast<Int>(value * 10 + (c - '0'));
  }
  return true;
}

}  // namespace xdbf::tool
