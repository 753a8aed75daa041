// Index keys: how numbers are stored as keys and how two keys compare.
//
// Character keys are the key expression's text, compared byte by byte under the collation of
// the table's language driver. Numeric keys are a 12-byte decimal form in multiple-tag files
// and a little-endian double in single-index files. Comparisons work on the key bytes in
// place: the comparison is chosen once per tag selection and costs no allocation.
#pragma once

#include <cstdint>

#include "dbf/language_drivers.h"

namespace xdbf::index {

// The longest key a tag may have, and the size of every key buffer (a key plus a zero).
inline constexpr int kMaxKeyLength = 100;
inline constexpr int kKeyBufferSize = kMaxKeyLength + 1;

// Length of a numeric key in a multiple-tag file and in a single-index file, and of a date key.
inline constexpr int kDecimalKeyLength = 12;
inline constexpr int kDoubleKeyLength = 8;
inline constexpr int kDateKeyLength = 8;

// The 12-byte decimal form: byte 0 holds 0x34 plus the decimal exponent e of 0.d1d2... x 10^e,
// byte 1 the number of digit bytes (x8, +1) and the sign (0x80), bytes 2..9 the digits packed
// two per byte. At most 16 digits are kept; further ones are dropped, not rounded. A key
// without digits is zero, whatever its exponent byte (other programs write zero with the
// exponent of the field's decimals).
void EncodeDecimalInteger(int64_t value, uint8_t* key);
// Doubles are first rounded to 15 places after the point and then to 15 significant digits,
// so they are keyed by the decimal value the field's text holds (46214.85 has the digits
// 4621485, not those of its binary fraction 46214.849999...).
void EncodeDecimalDouble(double value, uint8_t* key);
// The value of a decimal key (0 for a key without digits).
double DecodeDecimalKey(const uint8_t* key);
void EncodeDouble(double value, uint8_t* key);
// Date keys ('D' tags): the Julian day number as a little-endian double; the empty date
// (date-time 0 in the program) is keyed as 1.0E100, so it sorts after every date.
void EncodeDateKey(double date_time, uint8_t* key);
inline constexpr double kBlankDateKey = 1.0E100;
// Days between the Julian day number and the program's date-time of the same day.
inline constexpr double kJulianDayOfDateTimeZero = 2415019.0;

// 1 when a sorts first, 2 when equal, 3 when b sorts first; bytes compare unsigned, through the
// collation's weights when it has a table, and a shorter text that is a prefix sorts first.
int CompareText(const dbf::TCollation& collation, const uint8_t* a, int length_a, const uint8_t* b,
                int length_b);
// Negative, zero or positive; only the sign matters.
int CompareDecimalKeys(const uint8_t* a, const uint8_t* b);
int CompareDoubleKeys(const uint8_t* a, const uint8_t* b);

// The order of one tag's keys: fixed for the time a tag is selected.
struct TKeyOrder {
  enum class Kind : uint8_t { kText, kDecimal, kDouble };
  Kind kind = Kind::kText;
  bool descending = false;
  int key_length = 0;
  dbf::TCollation collation;

  int Compare(const uint8_t* a, const uint8_t* b) const {
    int result;
    switch (kind) {
      case Kind::kText:
        result = CompareText(collation, a, key_length, b, key_length) - 2;
        break;
      case Kind::kDecimal:
        result = CompareDecimalKeys(a, b);
        break;
      default:
        result = CompareDoubleKeys(a, b);
        break;
    }
    return descending ? -result : result;
  }
};

}  // namespace xdbf::index
