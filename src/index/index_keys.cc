/*
 * Turns numbers and dates into index key bytes and compares keys in place. Integers and doubles
 * become the 12-byte decimal form through their decimal text: the significant digits and the
 * decimal exponent go to PackDecimal, which writes exponent, length and sign bytes and packs two
 * digits per byte. DecodeDecimalKey reverses it through text and parsing. Text keys compare byte
 * by byte or by collation weight with a 1/2/3 result; decimal keys compare by sign, exponent, then
 * digit bytes; double and date keys compare as values.
 */
#include "index/index_keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf/byte_order.h"

namespace xdbf::index {
namespace {

constexpr uint8_t kExponentBias = 0x34;
constexpr uint8_t kNegativeBit = 0x80;
constexpr int kMaxDigits = 16;
constexpr int kSignificantDigits = 15;

// digits: the significant digits as characters '1'..'9' first, no trailing zeros.
void PackDecimal(const char* digits, int count, int exponent, bool negative, uint8_t* key) {
  // Clearing first leaves unused digit bytes and an odd count's last low nibble zero, which is
  // what makes a key without digits read as zero.
  std::memset(key, 0, kDecimalKeyLength);
  if (count > kMaxDigits) count = kMaxDigits;
  // Numbers beyond the exponent byte (above 1e200) share the largest exponent.
  key[0] = static_cast<uint8_t>(
      kExponentBias + std::clamp(exponent, -int{kExponentBias}, 0xFF - int{kExponentBias}));
  // The byte holds the digit bytes times 8 plus 1: three digits take two bytes, giving 17, or 145
  // when negative.
  key[1] = static_cast<uint8_t>((count + 1) / 2 * 8 + 1 + (negative ? kNegativeBit : 0));
  for (int k = 0; k < count; k += 2) {
    int high = digits[k] - '0';
    int low = k + 1 < count ? digits[k + 1] - '0' : 0;
    // Digits "125" with exponent 3 give key[2] = 0x12 and key[3] = 0x50, and key[0] = 0x37.
    key[2 + k / 2] = static_cast<uint8_t>(high * 16 + low);
  }
}

bool IsZeroKey(const uint8_t* key) {
  for (int i = 2; i < 10; ++i)
    if (key[i] != 0) return false;
  return true;
}

}  // namespace

void EncodeDecimalInteger(int64_t value, uint8_t* key) {
  char digits[24];
  // Negating in unsigned arithmetic gives the magnitude 2^63 for the most negative value without
  // overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int count = 0;
  if (magnitude != 0) {
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
    count = static_cast<int>(end - digits);
  }
  // The exponent is counted before trailing zeros are stripped: 1200 packs digits "12" with
  // exponent 4, as 0.12 x 10^4. Zero produces no digits and exponent 0.
  int exponent = count;
  while (count > 0 && digits[count - 1] == '0') --count;
  PackDecimal(digits, count, exponent, value < 0, key);
}

void EncodeDecimalDouble(double value, uint8_t* key) {
  // NaN and infinities are keyed as zero.
  if (!std::isfinite(value)) value = 0;
  // 15 places after the point, exactly as the decimal expansion of the double rounds.
  char text[400];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed, 15);
  if (ec != std::errc()) {
    PackDecimal("", 0, 0, false, key);
    return;
  }
  // Collect the digits without the point, remembering where it was.
  char digits[400];
  int count = 0, point = -1;
  for (const char* p = text; p < end; ++p) {
    if (*p == '.') {
      point = count;
    } else {
      digits[count++] = *p;
    }
  }
  if (point < 0) point = count;
  int first = 0;
  while (first < count && digits[first] == '0') ++first;
  // Values that print as all zeros at 15 places, such as those below 5e-16, get the zero key.
  if (first == count) {
    PackDecimal("", 0, 0, false, key);
    return;
  }
  // 0.05 prints as "0.050000000000000": the point follows 1 digit and the first nonzero digit is
  // at index 2, so the exponent is -1, as 0.5 x 10^-1.
  int exponent = point - first;
  char* significant = digits + first;
  int length = count - first;
  // At most 15 significant digits, rounded half up on the decimal text: the digits beyond
  // are those of the binary fraction, not of the decimal value the field holds.
  if (length > kSignificantDigits) {
    bool round_up = significant[kSignificantDigits] >= '5';
    length = kSignificantDigits;
    if (round_up) {
      int k = length - 1;
      while (k >= 0 && significant[k] == '9') significant[k--] = '0';
      if (k >= 0) {
        ++significant[k];
      } else {
        // All nines: the value becomes the next power of ten.
        significant[0] = '1';
        for (int j = 1; j < length; ++j) significant[j] = '0';
        ++exponent;
      }
    }
  }
  while (length > 0 && significant[length - 1] == '0') --length;
  PackDecimal(significant, length, exponent, value < 0, key);
}

double DecodeDecimalKey(const uint8_t* key) {
  if (IsZeroKey(key)) return 0;
  // "0.d1d2...d16e<exponent>"
  char text[40] = {'0', '.'};
  int n = 2;
  for (int i = 2; i < 10; ++i) {
    // Nibbles above 9 are read as 9, so a damaged digit byte still parses.
    text[n++] = static_cast<char>('0' + std::min(key[i] >> 4, 9));
    text[n++] = static_cast<char>('0' + std::min(key[i] & 15, 9));
  }
  text[n++] = 'e';
  const auto written = std::to_chars(text + n, text + sizeof text,
                                     static_cast<int>(key[0]) - static_cast<int>(kExponentBias));
  double value = 0;
  std::from_chars(text, written.ptr, value);
  return (key[1] & kNegativeBit) != 0 ? -value : value;
}

void EncodeDouble(double value, uint8_t* key) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  dbf::PutLE64(key, bits);
}

// A date-time of 1.0 is keyed as 2415020.0; 0, NaN and infinities all get the blank key.
void EncodeDateKey(double date_time, uint8_t* key) {
  EncodeDouble(date_time == 0 || !std::isfinite(date_time) ? kBlankDateKey
                                                           : date_time + kJulianDayOfDateTimeZero,
               key);
}

int CompareText(const dbf::TCollation& collation, const uint8_t* a, int length_a, const uint8_t* b,
                int length_b) {
  int common = length_a < length_b ? length_a : length_b;
  // Without a weight table, memcmp compares the bytes as unsigned.
  if (collation.weights == nullptr) {
    int c = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
    if (c != 0) return c < 0 ? 1 : 3;
  } else {
    const dbf::WeightTable& weights = *collation.weights;
    for (int i = 0; i < common; ++i) {
      uint8_t wa = weights[a[i]], wb = weights[b[i]];
      if (wa != wb) return wa < wb ? 1 : 3;
    }
  }
  if (length_a == length_b) return 2;
  return length_a < length_b ? 1 : 3;
}

// Same-signed nonzero keys compare by exponent first because a nonzero key's first digit is
// nonzero, so a larger exponent means a larger magnitude; packed digits, high nibble first, then
// compare in numeric order as unsigned bytes. For negatives, the result is turned around.
int CompareDecimalKeys(const uint8_t* a, const uint8_t* b) {
  const bool negative_a = (a[1] & kNegativeBit) != 0;
  const bool negative_b = (b[1] & kNegativeBit) != 0;
  // Zero has no digits; its exponent byte and sign bit vary between programs.
  const bool zero_a = IsZeroKey(a), zero_b = IsZeroKey(b);
  if (zero_a || zero_b) {
    if (zero_a && zero_b) return 0;
    // A zero key sorts after every negative key and before every positive one.
    if (zero_a) return negative_b ? 1 : -1;
    return negative_a ? -1 : 1;
  }
  if (negative_a != negative_b) return negative_a ? -1 : 1;
  int result = 0;
  if (a[0] == b[0]) {
    for (int i = 2; i < 10; ++i) {
      if (a[i] != b[i]) {
        result = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        break;
      }
    }
  } else {
    result = static_cast<int>(a[0]) - static_cast<int>(b[0]);
  }
  return negative_a ? -result : result;
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  // The bytes are read back as doubles and compared by value, so -0 and +0 compare equal.
  uint64_t bits_a = dbf::GetLE64(a), bits_b = dbf::GetLE64(b);
  double x, y;
  std::memcpy(&x, &bits_a, sizeof x);
  std::memcpy(&y, &bits_b, sizeof y);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

}  // namespace xdbf::index
