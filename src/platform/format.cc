/*
 * Expands a printf-like pattern from left to right, copying plain characters and turning each
 * %-directive into a Spec that takes the next argument in order. Format keeps the arguments'
 * addresses so it can take them by index, parses the '-', width and precision into Spec, and
 * dispatches on the letter: text is cut to the precision, numbers go through FormatNumber, and Pad
 * then widens both. Any malformed directive, and any argument that is missing or of the wrong
 * kind, ends in BadFormat, which throws EConvertError.
 */
#include "platform/format.h"

#include <cstdio>
#include <vector>

#include "platform/exceptions.h"

namespace xdbf::platform {
namespace {

// A precision of -1 means none was given; letter always holds the lower-case form.
struct Spec {
  bool left_align = false;
  size_t width = 0;
  int precision = -1;
  char letter = 0;
};

[[noreturn]] void BadFormat(std::string_view pattern) {
  throw EConvertError("Format '" + std::string(pattern) +
                      "' invalid or incompatible with argument");
}

std::string Pad(std::string text, const Spec& spec) {
  // Width counts bytes, and longer text is never cut here: "%3d" of 12345 stays "12345".
  if (text.size() >= spec.width) return text;
  std::string fill(spec.width - text.size(), ' ');
  return spec.left_align ? text + fill : fill + text;
}

std::string FormatNumber(int64_t number, const Spec& spec) {
  char digits[32];
  if (spec.letter == 'd') {
    // The negation runs in unsigned arithmetic so the most negative value has a magnitude: 0 -
    // 2^63 wraps to 2^63.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : number;
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    std::string text = digits;
    // A precision is the least number of digits, zero-filled, as the run-time library does.
    if (spec.precision > 0 && text.size() < static_cast<size_t>(spec.precision))
      text.insert(0, spec.precision - text.size(), '0');
    return number < 0 ? "-" + text : text;
  }
  // Hexadecimal prints the two's-complement bits, so -1 gives "FFFFFFFFFFFFFFFF", and no minus
  // sign is ever shown.
  std::snprintf(digits, sizeof digits, "%llX",
                static_cast<unsigned long long>(static_cast<uint64_t>(number)));
  std::string text = digits;
  if (spec.precision > 0 && text.size() < static_cast<size_t>(spec.precision))
    text.insert(0, spec.precision - text.size(), '0');
  return text;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::vector<const FormatArg*> list;
  for (const FormatArg& arg : args) list.push_back(&arg);
  std::string out;
  size_t next_arg = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A '%' as the last character of the pattern is malformed.
    if (++i >= pattern.size()) BadFormat(pattern);
    if (pattern[i] == '%') {
      out += '%';
      continue;
    }
    Spec spec;
    if (pattern[i] == '-') {
      spec.left_align = true;
      ++i;
    }
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
      spec.width = spec.width * 10 + (pattern[i++] - '0');
    if (i < pattern.size() && pattern[i] == '.') {
      // A '.' with no digits sets the precision to 0, so "%.s" prints empty text.
      spec.precision = 0;
      ++i;
      while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
        spec.precision = spec.precision * 10 + (pattern[i++] - '0');
    }
    if (i >= pattern.size()) BadFormat(pattern);
    // OR with 0x20 lower-cases ASCII letters, so "%D" and "%X" behave like "%d" and "%x".
    spec.letter = static_cast<char>(pattern[i] | 0x20);
    if (next_arg >= list.size()) BadFormat(pattern);
    const auto& value = list[next_arg++]->Value();
    switch (spec.letter) {
      case 's': {
        const auto* text = std::get_if<std::string>(&value);
        if (!text) BadFormat(pattern);
        std::string shown = *text;
        // "%.3s" of "abcdef" gives "abc"; "%-5.3s" then pads that to "abc  ".
        if (spec.precision >= 0 && shown.size() > static_cast<size_t>(spec.precision))
          shown.resize(spec.precision);
        out += Pad(shown, spec);
        break;
      }
      case 'd':
      case 'x': {
        const auto* number = std::get_if<int64_t>(&value);
        if (!number) BadFormat(pattern);
        // Precision zero-fills first and width pads afterwards: "%6.3d" of -5 gives "-005" and
        // then "  -005".
        out += Pad(FormatNumber(*number, spec), spec);
        break;
      }
      default:
        BadFormat(pattern);
    }
  }
  return out;
}

}  // namespace xdbf::platform
