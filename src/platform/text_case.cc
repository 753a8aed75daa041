/*
 * Case mapping, folding and collation for UTF-8 text, with a byte-wise path for ASCII and ICU for
 * the rest. MapCase serves upper, lower and fold; SameTextIgnoreCase decides equality by folding
 * both sides, while CompareTextIgnoreCase orders by a collator built once from the process
 * environment and falls back to folded byte order when no collator can be made. IsAscii decides
 * which path MapCase takes.
 */
#include "platform/text_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringoptions.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xdbf::platform {
namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

enum class CaseMapping { kUpper, kLower, kFold };

// For ASCII text, folding and lowering give the same result, so kFold shares the lowercase branch.
std::string MapCase(std::string_view text, CaseMapping mapping) {
  // Most names and keys are ASCII; root-locale mapping of ASCII is the plain one.
  if (IsAscii(text)) {
    std::string out(text);
    if (mapping == CaseMapping::kUpper) {
      std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    } else {
      std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    }
    return out;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode error = U_ZERO_ERROR;
  switch (mapping) {
    case CaseMapping::kUpper:
      icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, error);
      break;
    case CaseMapping::kLower:
      icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, error);
      break;
    case CaseMapping::kFold:
      icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece, sink, nullptr, error);
      break;
  }
  // On an ICU failure the text comes back unmapped rather than half-written.
  return U_SUCCESS(error) ? out : std::string(text);
}

// The POSIX collation locale name as ICU wants it: without codeset and modifier.
icu::Locale ProcessCollationLocale() {
  // The first non-empty variable wins, in POSIX precedence: LC_ALL, then LC_COLLATE, then LANG.
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  // find_first_of gives npos when neither mark is there, keeping the whole name: "ru_RU.UTF-8"
  // becomes "ru_RU", "de_AT@euro" becomes "de_AT".
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return icu::Locale::getRoot();
  return icu::Locale(name.c_str());
}

std::unique_ptr<icu::Collator> MakeCollator() {
  // The process locale is tried first and the root order second; SECONDARY strength makes "a" and
  // "A" equal but keeps "e" and "é" apart.
  for (const icu::Locale& locale : {ProcessCollationLocale(), icu::Locale::getRoot()}) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, error));
    if (U_FAILURE(error) || !collator) continue;
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
  }
  // Reached only when both locales fail; CompareTextIgnoreCase then uses its folded fallback.
  return nullptr;
}

}  // namespace

std::string Utf8UpperCase(std::string_view text) {
  return MapCase(text, CaseMapping::kUpper);
}

std::string Utf8LowerCase(std::string_view text) {
  return MapCase(text, CaseMapping::kLower);
}

bool SameTextIgnoreCase(std::string_view a, std::string_view b) {
  // Equality comes from folding, not from the collator, so it holds for "Straße" and "STRASSE"
  // whatever the locale.
  return MapCase(a, CaseMapping::kFold) == MapCase(b, CaseMapping::kFold);
}

int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
  // Comparing is const and safe from several threads once the collator is built.
  static const std::unique_ptr<icu::Collator> collator = MakeCollator();
  if (collator) {
    UErrorCode error = U_ZERO_ERROR;
    UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), error);
    if (U_SUCCESS(error)) return result;
  }
  // Without ICU collation data: folded code order, still case-blind.
  std::string folded_a = MapCase(a, CaseMapping::kFold);
  std::string folded_b = MapCase(b, CaseMapping::kFold);
  // Byte order of UTF-8 equals code point order, so this fallback orders by folded code points.
  return folded_a < folded_b ? -1 : folded_a == folded_b ? 0 : 1;
}

// Bytes are ORed together, eight per memcpy, then the high bit of every byte lane is tested;
// memcpy avoids unaligned reads. For 9 bytes: one word, then one tail byte.
bool IsAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  uint64_t bits = 0;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    bits |= word;
  }
  for (; n > 0; ++p, --n) bits |= static_cast<uint8_t>(*p);
  return (bits & 0x8080808080808080ull) == 0;
}

// AsciiUpper leaves bytes 0x80 and above alone, so multi-byte characters pass through unchanged.
std::string AsciiUpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), AsciiUpper);
  return upper;
}

}  // namespace xdbf::platform
