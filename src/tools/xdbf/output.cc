/*
 * Produces the tool's output text. OutputBuffer gathers bytes in a vector and writes them to its
 * file once kChunk bytes have built up, while printing each distinct warning once. The free
 * functions append JSON strings, CSV fields, UTF-8-repaired text, columns cut to a display width,
 * normalized numbers, currency text and Base64. Each writer checks UTF-8 with SequenceLength and
 * replaces every ill-formed sequence with one U+FFFD. WriteJsonString and WriteCsvField reserve
 * their worst-case size first, copy plain runs found eight bytes at a time, then Advance by the
 * bytes they actually wrote.
 */
#include "tools/xdbf/output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace xdbf::tool {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kEllipsis[] = "\xE2\x80\xA6";     // U+2026

// Length of the well-formed UTF-8 sequence at p (1..4); for an ill-formed one, negated, the
// length of its maximal prefix that could start a character (at least 1), which one U+FFFD
// replaces, as ICU and the Unicode standard do.
int SequenceLength(const uint8_t* p, size_t available) {
  const uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  // Bytes 0x80 to 0xC1 and 0xF5 upward cannot begin a valid sequence, so each counts as one bad
  // byte.
  if (lead < 0xC2 || lead > 0xF4) return -1;
  int trail;
  uint8_t low = 0x80, high = 0xBF;
  if (lead < 0xE0) {
    trail = 1;
  } else if (lead < 0xF0) {
    trail = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else {
    trail = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  }
  // Only the first trail byte has the narrowed range; later ones accept 0x80 to 0xBF. A missing or
  // out-of-range trail at position k returns -k, so the lead and its good trails become one
  // U+FFFD. For example, E2 82 41 fails at k=2 and gives -2, and 41 is then read as a character of
  // its own.
  for (int k = 1; k <= trail; ++k) {
    if (static_cast<size_t>(k) >= available || p[k] < low || p[k] > high) return -k;
    low = 0x80;
    high = 0xBF;
  }
  return trail + 1;
}

// length must be a positive result of SequenceLength; any length other than 1 to 3 is decoded as
// four bytes. For example, E2 80 A6 gives 0x2026.
char32_t DecodeValid(const uint8_t* p, int length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    case 3:
      return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    default:
      return (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
  }
}

// Terminal columns for a code point: 0 for the first group of ranges, 2 for the second, and 1
// otherwise. Everything below U+0300, controls included, counts 1.
int CharWidth(char32_t c) {
  if (c < 0x300) return 1;
  if ((c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
      (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200B)
    return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2;
  return 1;
}

// Byte tests on eight bytes at once: a run of bytes that need no escaping, quoting or UTF-8
// checking is found word by word and copied in one piece.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Nonzero when some byte is zero: subtracting 1 borrows out of a zero byte and sets its high bit,
// and ~word keeps only bytes whose high bit was clear. A borrow can also mark bytes above a real
// zero, so callers only test the result against zero.
constexpr uint64_t HasZeroByte(uint64_t word) {
  return (word - kOnes) & ~word & kHighBits;
}
constexpr uint64_t HasByte(uint64_t word, uint8_t byte) {
  // XOR with the byte repeated in all eight lanes zeroes exactly the lanes equal to it.
  return HasZeroByte(word ^ (kOnes * byte));
}
// Bytes below n (n at most 128); bytes of 0x80 and above never count.
constexpr uint64_t HasByteBelow(uint64_t word, uint8_t n) {
  // The same borrow trick, subtracting n from every lane: a lane below n borrows into its high
  // bit, and ~word drops lanes that already had it set.
  return (word - kOnes * n) & ~word & kHighBits;
}

// Bytes a JSON string takes as they are: printable ASCII except the quote and the backslash.
struct JsonPlain {
  // A word is plain only when none of its lanes has its high bit set, is a control below 0x20, or
  // is a quote or a backslash.
  static bool Word(uint64_t w) {
    return ((w & kHighBits) | HasByteBelow(w, 0x20) | HasByte(w, '"') | HasByte(w, '\\')) == 0;
  }
  static bool Byte(uint8_t c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }
};

// The same for text known to be well-formed UTF-8, whose other bytes need no check.
struct JsonPlainUtf8 {
  static bool Word(uint64_t w) {
    return (HasByteBelow(w, 0x20) | HasByte(w, '"') | HasByte(w, '\\')) == 0;
  }
  static bool Byte(uint8_t c) { return c >= 0x20 && c != '"' && c != '\\'; }
};

// Bytes a CSV field copies as they are: ASCII except the quote, which is doubled.
struct CsvPlain {
  // CR, LF and commas are copied as they are, because NeedsCsvQuotes quotes the whole field
  // instead.
  static bool Word(uint64_t w) { return ((w & kHighBits) | HasByte(w, '"')) == 0; }
  static bool Byte(uint8_t c) { return c < 0x80 && c != '"'; }
};

struct CsvPlainUtf8 {
  static bool Word(uint64_t w) { return HasByte(w, '"') == 0; }
  static bool Byte(uint8_t c) { return c != '"'; }
};

// Counts the plain bytes at the start of s. It steps a whole word at a time while Word passes,
// then goes byte by byte from the first failing word. The result is the offset of the first byte
// needing handling, or n.
template <typename Plain>
size_t PlainRun(const uint8_t* s, size_t n) {
  size_t i = 0;
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, s + i, 8);
    if (!Plain::Word(word)) break;
  }
  while (i < n && Plain::Byte(s[i])) ++i;
  return i;
}

// Fields holding a comma, quote, CR or LF are quoted.
bool NeedsCsvQuotes(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, s + i, 8);
    if (HasByte(word, ',') | HasByte(word, '"') | HasByte(word, '\r') | HasByte(word, '\n'))
      return true;
  }
  for (; i < n; ++i)
    if (s[i] == ',' || s[i] == '"' || s[i] == '\r' || s[i] == '\n') return true;
  return false;
}

// Copies the UTF-8 sequence at s, or U+FFFD for an ill-formed one; answers the bytes read.
size_t CopySequence(const uint8_t* s, const uint8_t* end, char*& p) {
  // An ill-formed sequence writes 3 bytes but answers the length of its prefix, so the caller's
  // input and output pointers move by different amounts.
  const int length = SequenceLength(s, static_cast<size_t>(end - s));
  if (length > 0) {
    std::memcpy(p, s, static_cast<size_t>(length));
    p += length;
    return static_cast<size_t>(length);
  }
  std::memcpy(p, kReplacement, 3);
  p += 3;
  return static_cast<size_t>(-length);
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

OutputBuffer::OutputBuffer(FILE* file, FILE* warnings)
    : file_(file), warnings_file_(warnings), data_(2 * kChunk) {}

// Each distinct text is printed once, and flushed at once so it appears even while the output is
// still buffered.
void OutputBuffer::WarnDamaged(const std::string& text) {
  if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
  warnings_.push_back(text);
  const std::string line = "xdbf: warning: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), warnings_file_);
  std::fflush(warnings_file_);
}

// Flushes once kChunk bytes have built up. It then enlarges the buffer only when fewer than n
// bytes are free, adding kChunk more so repeated small requests do not each resize.
void OutputBuffer::Grow(size_t n) {
  if (size_ >= kChunk) Flush();
  if (data_.size() - size_ < n) data_.resize(size_ + n + kChunk);
}

void OutputBuffer::AppendInt(int64_t value) {
  // 24 bytes hold the 20 characters of the most negative int64_t.
  char* p = Reserve(24);
  auto result = std::to_chars(p, p + 24, value);
  size_ += static_cast<size_t>(result.ptr - p);
}

void OutputBuffer::Flush() {
  if (size_ == 0) return;
  const size_t wanted = size_;
  // size_ is cleared before the write, so after a throw the buffer is empty and those bytes are
  // not written again.
  size_ = 0;
  if (std::fwrite(data_.data(), 1, wanted, file_) != wanted || std::fflush(file_) != 0) {
    throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
}

// valid_utf8 declares the text well-formed, which lets plain runs take bytes of 0x80 and above
// unchecked; otherwise each such byte goes through CopySequence.
void WriteJsonString(OutputBuffer& out, std::string_view text, bool valid_utf8) {
  // Worst case: every byte a six-byte escape.
  char* const start = out.Reserve(text.size() * 6 + 2);
  char* p = start;
  *p++ = '"';
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = s + text.size();
  while (s < end) {
    const size_t left = static_cast<size_t>(end - s);
    const size_t run = valid_utf8 ? PlainRun<JsonPlainUtf8>(s, left) : PlainRun<JsonPlain>(s, left);
    std::memcpy(p, s, run);
    p += run;
    s += run;
    if (s == end) break;
    const uint8_t c = *s;
    // Reached only when valid_utf8 is false, because JsonPlainUtf8 lets high bytes through as
    // plain.
    if (c >= 0x80) {
      s += CopySequence(s, end, p);
      continue;
    }
    *p++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *p++ = static_cast<char>(c);
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
        break;
    }
    ++s;
  }
  *p++ = '"';
  // Commits only the bytes written, which never exceed the reserved worst case.
  out.Advance(static_cast<size_t>(p - start));
}

void WriteCsvField(OutputBuffer& out, std::string_view text, bool valid_utf8) {
  // Quoting is decided on the raw bytes. Inside a quoted field, commas, CR and LF are copied as
  // they are.
  const bool quoted = NeedsCsvQuotes(text);
  // Worst case: every byte a doubled quote or a three-byte replacement.
  char* const start = out.Reserve(text.size() * 3 + 2);
  char* p = start;
  if (quoted) *p++ = '"';
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = s + text.size();
  while (s < end) {
    const size_t left = static_cast<size_t>(end - s);
    const size_t run = valid_utf8 ? PlainRun<CsvPlainUtf8>(s, left) : PlainRun<CsvPlain>(s, left);
    std::memcpy(p, s, run);
    p += run;
    s += run;
    if (s == end) break;
    // A quote always makes NeedsCsvQuotes quote the field, so doubling it here keeps the field
    // readable.
    if (*s == '"') {
      *p++ = '"';
      *p++ = '"';
      ++s;
    } else {
      // Any other stop is a byte of 0x80 or above in text not declared valid UTF-8.
      s += CopySequence(s, end, p);
    }
  }
  if (quoted) *p++ = '"';
  out.Advance(static_cast<size_t>(p - start));
}

// Each ill-formed sequence becomes one U+FFFD; for example, C3 28 gives U+FFFD and then "(".
void AppendValidUtf8(std::string_view text, std::string& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = s + text.size();
  while (s < end) {
    const int length = SequenceLength(s, static_cast<size_t>(end - s));
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
      s += length;
    } else {
      out.append(kReplacement);
      s += -length;
    }
  }
}

// An ill-formed sequence counts one column, the width CharWidth gives U+FFFD.
int DisplayWidth(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint8_t* const end = s + utf8.size();
  int width = 0;
  while (s < end) {
    const int length = SequenceLength(s, static_cast<size_t>(end - s));
    if (length > 0) {
      width += CharWidth(DecodeValid(s, length));
      s += length;
    } else {
      ++width;
      s += -length;
    }
  }
  return width;
}

// Appends what fits in width columns and returns the columns used. When the whole text is wider,
// one column is kept for the ellipsis: "abcdefg" at width 5 gives "abcd…" and returns 5. Controls
// below 0x20 and 0x7F each become a space. A wide character that would overrun stops the copy, so
// fewer columns may be used, and width 0 appends nothing.
int AppendCutToWidth(std::string_view utf8, int width, std::string& out) {
  const bool cut = DisplayWidth(utf8) > width;
  const int room = cut ? width - 1 : width;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint8_t* const end = s + utf8.size();
  int used = 0;
  while (s < end) {
    int length = SequenceLength(s, static_cast<size_t>(end - s));
    const bool valid = length > 0;
    if (!valid) length = -length;
    const char32_t c = valid ? DecodeValid(s, length) : 0xFFFD;
    const int w = CharWidth(c);
    if (used + w > room) break;
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (valid) {
      out.append(reinterpret_cast<const char*>(s), static_cast<size_t>(length));
    } else {
      out.append(kReplacement);
    }
    used += w;
    s += length;
  }
  if (cut && width > 0) {
    out.append(kEllipsis);
    ++used;
  }
  return used;
}

// Accepts only an optional sign, digits with an optional fraction (at least one digit in all), and
// an optional exponent with digits. Anything else returns 0. out needs text.size()+1 bytes,
// because a bare fraction gains a 0: "-.5" gives "-0.5".
size_t NormalizeNumber(std::string_view text, char* out) {
  const size_t n = text.size();
  size_t i = 0;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t int_begin = i;
  while (i < n && IsDigit(text[i])) ++i;
  const size_t int_end = i;
  size_t frac_begin = i, frac_end = i;
  if (i < n && text[i] == '.') {
    frac_begin = ++i;
    while (i < n && IsDigit(text[i])) ++i;
    frac_end = i;
  }
  if (int_begin == int_end && frac_begin == frac_end) return 0;
  const size_t exponent = i;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == digits) return 0;
  }
  if (i != n) return 0;

  while (int_end - int_begin > 1 && text[int_begin] == '0') ++int_begin;
  bool zero = true;
  // True when every digit of the integer and the fraction is 0, whatever the exponent; the minus
  // sign is then dropped, so "-0.0" gives "0.0".
  for (size_t k = int_begin; k < frac_end && zero; ++k) zero = text[k] == '0' || text[k] == '.';
  char* p = out;
  if (negative && !zero) *p++ = '-';
  if (int_begin == int_end) {
    *p++ = '0';
  } else {
    std::memcpy(p, text.data() + int_begin, int_end - int_begin);
    p += int_end - int_begin;
  }
  // A trailing point with no digits after it is dropped: "5." gives "5".
  if (frac_end > frac_begin) {
    *p++ = '.';
    std::memcpy(p, text.data() + frac_begin, frac_end - frac_begin);
    p += frac_end - frac_begin;
  }
  std::memcpy(p, text.data() + exponent, n - exponent);
  p += n - exponent;
  return static_cast<size_t>(p - out);
}

// Writes a count of ten-thousandths with exactly four fraction digits: -12345 gives "-1.2345", and
// 5 gives "0.0005". Taking the magnitude in unsigned arithmetic keeps INT64_MIN in range, and at
// most 21 bytes are written.
size_t CurrencyText(int64_t ten_thousandths, char* out) {
  const bool negative = ten_thousandths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ten_thousandths)
                                      : static_cast<uint64_t>(ten_thousandths);
  char* p = out;
  if (negative) *p++ = '-';
  p = std::to_chars(p, out + 32, magnitude / 10000).ptr;
  *p++ = '.';
  const auto fraction = static_cast<int>(magnitude % 10000);
  for (int divisor = 1000; divisor > 0; divisor /= 10)
    *p++ = static_cast<char>('0' + fraction / divisor % 10);
  return static_cast<size_t>(p - out);
}

// Every 3 bytes become 4 characters. A last single byte gives two characters and "==", and a last
// pair gives three characters and "=", so 5 bytes give 8 characters.
void AppendBase64(std::string_view bytes, std::string& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t{s[i]} << 16 | uint32_t{s[i + 1]} << 8 | s[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  uint32_t v = uint32_t{s[i]} << 16;
  if (rest == 2) v |= uint32_t{s[i + 1]} << 8;
  out += kBase64[v >> 18];
  out += kBase64[(v >> 12) & 63];
  out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
  out += '=';
}

// Drops every trailing "=". It refuses a length that leaves one character over, since that cannot
// carry a whole byte, and refuses any character outside the alphabet, an inner "=" included. A
// byte is emitted each time 8 bits have built up, and fewer than 8 leftover bits are discarded.
// After a refused character, out keeps the bytes decoded before it.
bool DecodeBase64(std::string_view text, std::string& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return false;
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const char* at = std::char_traits<char>::find(kBase64, 64, c);
    if (at == nullptr) return false;
    bits = bits << 6 | static_cast<uint32_t>(at - kBase64);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return true;
}

}  // namespace xdbf::tool
