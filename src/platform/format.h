// printf-like formatting with the run-time library's rules, for the fixed message texts.
//
// Supported: %s (text), %d (decimal), %x (upper-case hexadecimal), %% and an optional
// "-", width and ".precision" between the '%' and the letter. An argument that does not
// suit its letter, or a missing one, raises EConvertError, as the run-time library does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace xdbf::platform {

class FormatArg {
 public:
  FormatArg(std::string_view text) : value_(std::string(text)) {}
  FormatArg(const char* text) : value_(std::string(text)) {}
  FormatArg(const std::string& text) : value_(text) {}
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  FormatArg(Int number) : value_(static_cast<int64_t>(number)) {}

  const std::variant<int64_t, std::string>& Value() const { return value_; }

 private:
  std::variant<int64_t, std::string> value_;
};

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args = {});

}  // namespace xdbf::platform
