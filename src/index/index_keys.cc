#include "index/index_keys.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf/byte_order.h"

namespace xdbf::index {
namespace {

constexpr uint8_t kExponentBias = 0x34;
constexpr uint8_t kNegativeBit = 0x80;
constexpr int kMaxDigits = 16;

// digits: the significant digits as characters '1'..'9' first, no trailing zeros.
void PackDecimal(const char* digits, int count, int exponent, bool negative, uint8_t* key) {
  std::memset(key, 0, kDecimalKeyLength);
  if (count > kMaxDigits) count = kMaxDigits;
  key[0] = static_cast<uint8_t>(kExponentBias + exponent);
  key[1] = static_cast<uint8_t>((count + 1) / 2 * 8 + 1 + (negative ? kNegativeBit : 0));
  for (int k = 0; k < count; k += 2) {
    int high = digits[k] - '0';
    int low = k + 1 < count ? digits[k + 1] - '0' : 0;
    key[2 + k / 2] = static_cast<uint8_t>(high * 16 + low);
  }
}

bool IsZeroKey(const uint8_t* key) {
  return key[0] == kExponentBias && key[1] == 0x01;
}

}  // namespace

void EncodeDecimalInteger(int64_t value, uint8_t* key) {
  char digits[24];
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int count = 0;
  if (magnitude != 0) {
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
    count = static_cast<int>(end - digits);
  }
  int exponent = count;
  while (count > 0 && digits[count - 1] == '0') --count;
  PackDecimal(digits, count, exponent, value < 0, key);
}

void EncodeDecimalDouble(double value, uint8_t* key) {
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
  if (first == count) {
    PackDecimal("", 0, 0, false, key);
    return;
  }
  int exponent = point - first;
  char* significant = digits + first;
  int length = count - first;
  // At most 18 significant digits, rounded half up on the decimal text.
  if (length > 18) {
    bool round_up = significant[18] >= '5';
    length = 18;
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

void EncodeDouble(double value, uint8_t* key) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  dbf::PutLE64(key, bits);
}

int CompareText(const dbf::TCollation& collation, const uint8_t* a, int length_a, const uint8_t* b,
                int length_b) {
  int common = length_a < length_b ? length_a : length_b;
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

int CompareDecimalKeys(const uint8_t* a, const uint8_t* b) {
  bool negative_a = (a[1] & kNegativeBit) != 0;
  bool negative_b = (b[1] & kNegativeBit) != 0;
  if (negative_a != negative_b) return negative_a ? -1 : 1;
  int result = 0;
  if (a[0] == b[0]) {
    for (int i = 2; i < 10; ++i) {
      if (a[i] != b[i]) {
        result = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        break;
      }
    }
  } else if (IsZeroKey(a)) {
    result = -1;
  } else if (IsZeroKey(b)) {
    result = 1;
  } else {
    result = static_cast<int>(a[0]) - static_cast<int>(b[0]);
  }
  return negative_a ? -result : result;
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  uint64_t bits_a = dbf::GetLE64(a), bits_b = dbf::GetLE64(b);
  double x, y;
  std::memcpy(&x, &bits_a, sizeof x);
  std::memcpy(&y, &bits_b, sizeof y);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

}  // namespace xdbf::index
