/*
 * Holds the routines that compiled steps run. Each routine reads its operands through
 * node.ArgBuffers, which point either at argument slots filled by earlier steps or at bound
 * values. It writes through node.Result, a handle on the consumer's slot. Numbers and booleans are
 * written at Position without advancing; text is appended and NUL-terminated, so several steps can
 * concatenate into one slot. Arithmetic and numeric comparison are templates over the operator and
 * the two operand letters. BySignature instantiates them through the Maker structs, and
 * ArithmeticFunc and NumericCompareFunc hand them out. Case-blind text work goes to the node's
 * TextRules.
 */
#include "expr/expr_functions.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "dbf/field_values.h"
#include "expr/text_rules.h"
#include "platform/date_time.h"

namespace xdbf::expr {

// --- The buffer handle ---

void TDynamicType::Resize(int64_t size, bool exact) {
  // Rounding is to the next multiple of 32 strictly above size: 40 becomes 64, and 64 becomes 96.
  if (!exact) size = (size / 32) * 32 + 32;
  // The limit is checked after rounding, so a request just under the int32 maximum can fail once
  // rounding pushes it over.
  if (size > std::numeric_limits<int32_t>::max() || size < 0) {
    throw platform::Exception("Expression value too long");
  }
  auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  // The write offset is kept as a distance so Position can be rebuilt inside the new buffer. When
  // shrinking, the offset is clamped to the new size.
  const int64_t offset = memory_ ? position_ - memory_ : 0;
  // Only bytes present in both buffers are copied; the rest of the new buffer stays uninitialised.
  const int64_t kept = std::min<int64_t>(size, capacity_);
  if (memory_ && kept > 0) std::memcpy(buffer.get(), memory_, static_cast<size_t>(kept));
  // These assignments go through reference fields, so the owner's slot now holds the new buffer
  // and the old one is freed here.
  storage_ = std::move(buffer);
  memory_ = storage_.get();
  position_ = memory_ + std::min(offset, size);
  capacity_ = static_cast<int32_t>(size);
}

void TDynamicType::Append(const char* source, size_t n) {
  // The slack past n leaves room for the terminating NUL written after advancing.
  Reserve(static_cast<int64_t>(n) + 4);
  if (n > 0) std::memcpy(position_, source, n);
  position_ += n;
  *position_ = '\0';
}

namespace {

// memcpy reads a value from a char buffer without any alignment or aliasing requirement on p.
template <typename T>
T Load(const char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// A null buffer reads as empty text.
std::string_view TextAt(const char* p) {
  return p ? std::string_view(p) : std::string_view();
}

void WriteBool(TExprNode& node, bool value) {
  // A boolean is one byte, 1 or 0, at Position; readers such as FuncNot test only the first byte
  // against zero.
  node.Result->Write<uint8_t>(value ? 1 : 0);
}

// --- Arithmetic and numeric comparison ---

enum class Op { kAdd, kSub, kMul, kDiv };
enum class Cmp { kEq, kLt, kGt, kLe, kGe, kNe };

template <char Letter>
struct Num;
template <>
struct Num<'F'> {
  using type = double;
};
template <>
struct Num<'I'> {
  using type = int32_t;
};
template <>
struct Num<'L'> {
  using type = int64_t;
};

// Wraps on overflow, as the language promises, instead of C++'s undefined behaviour.
template <Op O, typename T>
T IntegerOp(T a, T b) {
  using U = std::make_unsigned_t<T>;
  if constexpr (O == Op::kAdd) return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
  if constexpr (O == Op::kSub) return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
  if constexpr (O == Op::kMul) return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
  if constexpr (O == Op::kDiv) {
    if (b == 0) throw EDivByZero(std::string(kMsgDivisionByZero));
    // The one quotient that does not fit: for int32, -2147483648 / -1 yields -2147483648 instead
    // of trapping.
    if (a == std::numeric_limits<T>::min() && b == -1) return a;  // wrapped quotient
    return a / b;
  }
}

template <Op O>
double FloatOp(double a, double b) {
  if constexpr (O == Op::kAdd) return a + b;
  if constexpr (O == Op::kSub) return a - b;
  if constexpr (O == Op::kMul) return a * b;
  // Floating division by zero is not checked and follows IEEE rules (infinity or NaN); only
  // integer division throws EDivByZero.
  if constexpr (O == Op::kDiv) return a / b;
}

template <Op O, char A, char B>
void Arithmetic(TExprNode& node) {
  const auto a = Load<typename Num<A>::type>(node.ArgBuffers[0]);
  const auto b = Load<typename Num<B>::type>(node.ArgBuffers[1]);
  // The widest operand picks the arithmetic: any F gives double, otherwise any L gives int64,
  // otherwise int32. For "IL", 7 + 5 is computed as int64 and written as 8 bytes.
  if constexpr (A == 'F' || B == 'F') {
    node.Result->Write(FloatOp<O>(static_cast<double>(a), static_cast<double>(b)));
  } else if constexpr (A == 'L' || B == 'L') {
    node.Result->Write(IntegerOp<O, int64_t>(a, b));
  } else {
    node.Result->Write(IntegerOp<O, int32_t>(a, b));
  }
}

template <Cmp C, typename T>
bool Holds(T a, T b) {
  if constexpr (C == Cmp::kEq) return a == b;
  if constexpr (C == Cmp::kLt) return a < b;
  if constexpr (C == Cmp::kGt) return a > b;
  if constexpr (C == Cmp::kLe) return a <= b;
  if constexpr (C == Cmp::kGe) return a >= b;
  if constexpr (C == Cmp::kNe) return a != b;
}

template <Cmp C, char A, char B>
void NumericCompare(TExprNode& node) {
  const auto a = Load<typename Num<A>::type>(node.ArgBuffers[0]);
  const auto b = Load<typename Num<B>::type>(node.ArgBuffers[1]);
  if constexpr (A == 'F' || B == 'F') {
    WriteBool(node, Holds<C>(static_cast<double>(a), static_cast<double>(b)));
  } else {
    WriteBool(node, Holds<C>(static_cast<int64_t>(a), static_cast<int64_t>(b)));
  }
}

// Maker's static func is the routine for the operator value O and the two letters. Only these nine
// signatures exist; any other string, including one with reversed case, yields nullptr.
template <template <auto, char, char> class Maker, auto O>
TExprFunc BySignature(std::string_view signature) {
  if (signature == "FF") return Maker<O, 'F', 'F'>::func;
  if (signature == "FI") return Maker<O, 'F', 'I'>::func;
  if (signature == "IF") return Maker<O, 'I', 'F'>::func;
  if (signature == "II") return Maker<O, 'I', 'I'>::func;
  if (signature == "FL") return Maker<O, 'F', 'L'>::func;
  if (signature == "IL") return Maker<O, 'I', 'L'>::func;
  if (signature == "LF") return Maker<O, 'L', 'F'>::func;
  if (signature == "LL") return Maker<O, 'L', 'L'>::func;
  if (signature == "LI") return Maker<O, 'L', 'I'>::func;
  return nullptr;
}

template <auto O, char A, char B>
struct ArithmeticMaker {
  static constexpr TExprFunc func = Arithmetic<O, A, B>;
};
template <auto C, char A, char B>
struct CompareMaker {
  static constexpr TExprFunc func = NumericCompare<C, A, B>;
};

// --- Text comparison ---

int CompareText(TExprNode& node, std::string_view a, std::string_view b, bool ignore_case) {
  if (ignore_case) return node.TextRules->CompareIgnoreCase(a, b);
  const int c = a.compare(b);  // unsigned bytes; a prefix sorts first
  return c;
}

template <Cmp C, bool IgnoreCase>
void TextCompare(TExprNode& node) {
  const int c =
      CompareText(node, TextAt(node.ArgBuffers[0]), TextAt(node.ArgBuffers[1]), IgnoreCase);
  // Only the sign of the comparison matters: for kLt the result is true when c < 0.
  WriteBool(node, Holds<C>(c, 0));
}

// The right operand may start and/or end with '*'; a '*' anywhere else is a plain character.
template <bool IgnoreCase>
void PatternEquals(TExprNode& node) {
  const std::string_view v = TextAt(node.ArgBuffers[0]);
  const std::string_view p = TextAt(node.ArgBuffers[1]);
  const size_t n = p.size();
  bool equal;
  if (n == 0) {
    equal = v.empty();
  } else if (p.front() == '*' && p.back() == '*') {
    // A pattern of a single '*' has both ends starred and an empty inner text. In the
    // case-sensitive branch find of an empty text returns 0, so any value matches.
    const std::string_view inner = n >= 2 ? p.substr(1, n - 2) : std::string_view();
    if constexpr (IgnoreCase) {
      // Kept from the original engine: an empty inner text matches nothing here.
      equal = !inner.empty() && node.TextRules->ContainsIgnoreCase(v, inner);
    } else {
      equal = v.find(inner) != std::string_view::npos;
    }
  } else if (p.front() == '*') {
    // A suffix match: "*.dbf" has n = 5 and compares the last 4 bytes of v with ".dbf"; a value
    // shorter than 4 bytes fails.
    equal = v.size() >= n - 1 &&
            CompareText(node, v.substr(v.size() - (n - 1)), p.substr(1), IgnoreCase) == 0;
  } else if (p.back() == '*') {
    // A prefix match: "ab*" compares the first 2 bytes of v with "ab".
    equal = v.size() >= n - 1 &&
            CompareText(node, v.substr(0, n - 1), p.substr(0, n - 1), IgnoreCase) == 0;
  } else {
    equal = CompareText(node, v, p, IgnoreCase) == 0;
  }
  WriteBool(node, equal);
}

// --- STR ---

constexpr int kDefaultFloatWidth = 18;
// Widths and decimals beyond these come only from hostile expressions.
constexpr int kMaxStrWidth = 4096;
constexpr int kMaxStrDecimals = 255;
// Sign, 309 integer digits of the largest double, point, decimals, and slack.
constexpr size_t kFixedBufferSize = 1 + 309 + 1 + kMaxStrDecimals + 64;

// Whether |v| lies exactly halfway between two values of d decimals. A double with exactly k
// decimals in its exact expansion is an odd multiple of 2^-k, whose last decimal is always 5.
bool IsHalfway(double v, int d) {
  // Zero must be excluded because its mantissa has no set bit for countr_zero to find.
  if (!std::isfinite(v) || v == 0) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(v), &exponent);
  auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  // e is the power of two of v's lowest set bit, so |v| is an odd multiple of 2^e. For 2.5, frexp
  // gives 0.625 with exponent 2, the mantissa is 5·2^50, and e = 2 − 53 + 50 = −1. That makes 2.5
  // halfway for d = 0.
  int e = exponent - 53 + std::countr_zero(mantissa);
  return e == -(d + 1);
}

// Fixed-point text with d decimals and '.' as separator, rounded half away from zero; no sign
// when only zeros show. Returns the length written into out (kFixedBufferSize bytes).
size_t FormatFixed(double v, int d, char* out) {
  char* const end = out + kFixedBufferSize;
  if (!std::isfinite(v)) {
    // Infinities and NaN get to_chars' plain text, with no decimals and no rounding.
    const auto [ptr, error] = std::to_chars(out, end, v);
    return error == std::errc() ? static_cast<size_t>(ptr - out) : 0;
  }
  const bool halfway = IsHalfway(v, d);
  // A halfway value prints exactly with d + 1 decimals, so the trailing 5 appears unrounded; the
  // code below then rounds it away from zero.
  const auto [ptr, error] =
      std::to_chars(out, end, v, std::chars_format::fixed, halfway ? d + 1 : d);
  if (error != std::errc()) return 0;
  size_t length = static_cast<size_t>(ptr - out);
  if (halfway) {
    // The exact expansion ends in the 5 just written: drop it and round the magnitude up.
    --length;
    // For d = 0, "2.5" becomes "2" after the 5 and the point are dropped.
    if (d == 0) --length;  // the point before it
    size_t i = length;
    bool carry = true;
    // The carry walks left over the point. "9" becomes "0" with the carry still set, and the block
    // below inserts a 1 to make "10". "-9" stops at the sign and becomes "-10".
    while (carry && i > 0) {
      char& c = out[--i];
      if (c == '.') continue;
      if (c == '-') break;
      carry = c == '9';
      c = carry ? '0' : static_cast<char>(c + 1);
    }
    if (carry) {
      const size_t first_digit = out[0] == '-' ? 1 : 0;
      std::memmove(out + first_digit + 1, out + first_digit, length - first_digit);
      out[first_digit] = '1';
      ++length;
    }
  }
  // Removes the sign when nothing but zeros shows: -0.001 with two decimals prints "-0.00" and
  // becomes "0.00".
  if (out[0] == '-' &&
      std::all_of(out + 1, out + length, [](char c) { return c == '0' || c == '.'; })) {
    std::memmove(out, out + 1, --length);
  }
  return length;
}

bool HasArg(const TExprNode& node, int i) {
  return node.ArgBuffers[static_cast<size_t>(i)] != nullptr;
}

int IntArg(const TExprNode& node, int i) {
  return Load<int32_t>(node.ArgBuffers[static_cast<size_t>(i)]);
}

// Without a positive width, the plain digits are appended with no padding, and any decimals
// argument is ignored.
void StrOfInteger(TExprNode& node, int64_t value) {
  TDynamicType& out = *node.Result;
  const int width = HasArg(node, 1) ? IntArg(node, 1) : 0;
  if (width <= 0) {
    char digits[24];
    const auto [ptr, error] = std::to_chars(digits, digits + sizeof digits, value);
    // 24 bytes hold any int64 with its sign; if to_chars still failed, nothing but the terminator
    // is appended.
    out.Append(digits, error == std::errc() ? static_cast<size_t>(ptr - digits) : 0);
    return;
  }
  const int w = std::min(width, kMaxStrWidth);
  // A negative decimals argument is treated like a missing one: no point and no zeros follow.
  const int decimals = HasArg(node, 2) ? std::min(IntArg(node, 2), kMaxStrDecimals) : -1;
  const int length = w + (decimals >= 0 ? 1 + decimals : 0);
  // The space is reserved before Position is taken, because Reserve may move the buffer.
  out.Reserve(length + 4);
  char* p = out.Position();
  dbf::IntToText(value, w, ' ', p);
  if (decimals >= 0) {
    p[w] = '.';
    // STR(42,5,2) gives the padded integer in 5 columns, then ".00", for a length of 8.
    std::memset(p + w + 1, '0', static_cast<size_t>(decimals));
  }
  out.AdvanceText(static_cast<size_t>(length));
}

}  // namespace

// --- Value routines ---

void FuncFloatCopy(TExprNode& node) {
  node.Result->Write(Load<double>(node.ArgBuffers[0]));
}

void FuncBooleanCopy(TExprNode& node) {
  node.Result->Write(Load<uint8_t>(node.ArgBuffers[0]));
}

void FuncStrConstAppend(TExprNode& node) {
  const char* text = node.ArgBuffers[0];
  node.Result->Append(text, std::strlen(text));
}

// Slot 0 holds the address of the variable's text pointer, so the pointer itself is loaded from
// it. Slot 1, when bound, holds the address of a fixed length.
void FuncStrVarAppend(TExprNode& node) {
  const char* text = Load<const char*>(node.ArgBuffers[0]);
  if (text == nullptr) {  // nothing loaded yet
    // Appending nothing still terminates the slot, so the consumer reads empty text.
    node.Result->Append("", 0);
    return;
  }
  // A non-negative fixed length makes the append take exactly that many bytes without looking for
  // a terminator.
  const int32_t fixed = node.ArgBuffers[1] ? Load<int32_t>(node.ArgBuffers[1]) : -1;
  node.Result->Append(text, fixed < 0 ? std::strlen(text) : static_cast<size_t>(fixed));
}

void FuncDateTimeCopy(TExprNode& node) {
  node.Result->Write(Load<double>(node.ArgBuffers[0]));
}

void FuncIntegerCopy(TExprNode& node) {
  node.Result->Write(Load<int32_t>(node.ArgBuffers[0]));
}

void FuncLargeIntCopy(TExprNode& node) {
  node.Result->Write(Load<int64_t>(node.ArgBuffers[0]));
}

// --- Functions ---

void FuncStrFloat(TExprNode& node) {
  const double value = Load<double>(node.ArgBuffers[0]);
  // A missing or non-positive width means no padding, but the default width of 18 still caps the
  // output length.
  const bool has_width = HasArg(node, 1) && IntArg(node, 1) > 0;
  const int width = has_width ? std::min(IntArg(node, 1), kMaxStrWidth) : kDefaultFloatWidth;
  const int decimals = HasArg(node, 2) ? std::clamp(IntArg(node, 2), 0, kMaxStrDecimals) : 0;
  char text[kFixedBufferSize];
  const size_t length = FormatFixed(value, decimals, text);
  const auto w = static_cast<size_t>(width);
  TDynamicType& out = *node.Result;
  // Shorter text is padded on the left: STR(3.14159,8,2) formats "3.14" and writes "    3.14".
  // Longer text keeps only its leftmost w characters, so STR(123456.7,4) yields "1234".
  if (has_width && length < w) {
    out.Reserve(static_cast<int64_t>(w) + 4);
    std::memset(out.Position(), ' ', w - length);
    std::memcpy(out.Position() + (w - length), text, length);
    out.AdvanceText(w);
  } else {
    out.Append(text, std::min(length, w));
  }
}

void FuncStrInteger(TExprNode& node) {
  StrOfInteger(node, Load<int32_t>(node.ArgBuffers[0]));
}

void FuncStrLargeInt(TExprNode& node) {
  StrOfInteger(node, Load<int64_t>(node.ArgBuffers[0]));
}

void FuncDateToStr(TExprNode& node) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(Load<double>(node.ArgBuffers[0]), year, month, day);
  // Eight bytes, year, month and day, each zero-filled to 4, 2 and 2 digits, with no terminator;
  // Append adds it.
  char text[8];
  dbf::IntToText(year, 4, '0', text);
  dbf::IntToText(month, 2, '0', text + 4);
  dbf::IntToText(day, 2, '0', text + 6);
  node.Result->Append(text, sizeof text);
}

namespace {
// The byte offset after skipping n characters of UTF-8 text from offset at (a stray
// continuation byte counts as a character of its own).
size_t SkipCharacters(std::string_view s, size_t at, int64_t n) {
  // A two-byte character such as a lead byte followed by one continuation byte is skipped as one.
  // Stopping at the end of s makes starts past the end yield empty text.
  while (at < s.size() && n > 0) {
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    --n;
  }
  return at;
}
}  // namespace

void FuncSubString(TExprNode& node) {
  const std::string_view s = TextAt(node.ArgBuffers[0]);
  // As the run-time library's Copy: a start below 1 counts from 1, a negative count is none.
  const int64_t start = std::max<int64_t>(IntArg(node, 1), 1);
  const int64_t count = IntArg(node, 2);
  if (count <= 0) {
    node.Result->Append("", 0);
    return;
  }
  if (node.TextRules != nullptr && node.TextRules->IsUtf8()) {
    // Positions count characters, as they do in the table's one-byte-a-character text.
    const size_t from = SkipCharacters(s, 0, start - 1);
    const size_t to = SkipCharacters(s, from, count);
    node.Result->Append(s.data() + from, to - from);
    return;
  }
  const auto length = static_cast<int64_t>(s.size());
  if (start > length) {
    node.Result->Append("", 0);
    return;
  }
  const int64_t from = start - 1;
  // The count is clipped at the end: "abcdef" with start 4 and count 10 gives from = 3, taken = 3,
  // and "def".
  const int64_t taken = from + count <= length ? count : length - from;
  node.Result->Append(s.data() + from, static_cast<size_t>(taken));
}

void FuncUppercase(TExprNode& node) {
  const std::string_view mapped = node.TextRules->MapCase(TextAt(node.ArgBuffers[0]), true);
  node.Result->Append(mapped.data(), mapped.size());
}

void FuncLowercase(TExprNode& node) {
  const std::string_view mapped = node.TextRules->MapCase(TextAt(node.ArgBuffers[0]), false);
  node.Result->Append(mapped.data(), mapped.size());
}

// --- Logic: both operands were evaluated already, there is no short cut ---

void FuncNot(TExprNode& node) {
  // Only the first byte of a boolean operand is tested.
  WriteBool(node, node.ArgBuffers[0][0] == 0);
}

void FuncAnd(TExprNode& node) {
  WriteBool(node, node.ArgBuffers[0][0] != 0 && node.ArgBuffers[1][0] != 0);
}

void FuncOr(TExprNode& node) {
  WriteBool(node, node.ArgBuffers[0][0] != 0 || node.ArgBuffers[1][0] != 0);
}

// --- Text comparisons ---

void FuncStrI_EQ(TExprNode& node) {
  TextCompare<Cmp::kEq, true>(node);
}
void FuncStrI_NEQ(TExprNode& node) {
  TextCompare<Cmp::kNe, true>(node);
}
void FuncStrI_LT(TExprNode& node) {
  TextCompare<Cmp::kLt, true>(node);
}
void FuncStrI_GT(TExprNode& node) {
  TextCompare<Cmp::kGt, true>(node);
}
void FuncStrI_LTE(TExprNode& node) {
  TextCompare<Cmp::kLe, true>(node);
}
void FuncStrI_GTE(TExprNode& node) {
  TextCompare<Cmp::kGe, true>(node);
}
void FuncStrIP_EQ(TExprNode& node) {
  PatternEquals<true>(node);
}
void FuncStr_EQ(TExprNode& node) {
  TextCompare<Cmp::kEq, false>(node);
}
void FuncStr_NEQ(TExprNode& node) {
  TextCompare<Cmp::kNe, false>(node);
}
void FuncStr_LT(TExprNode& node) {
  TextCompare<Cmp::kLt, false>(node);
}
void FuncStr_GT(TExprNode& node) {
  TextCompare<Cmp::kGt, false>(node);
}
void FuncStr_LTE(TExprNode& node) {
  TextCompare<Cmp::kLe, false>(node);
}
void FuncStr_GTE(TExprNode& node) {
  TextCompare<Cmp::kGe, false>(node);
}
void FuncStrP_EQ(TExprNode& node) {
  PatternEquals<false>(node);
}

TExprFunc ArithmeticFunc(std::string_view op, std::string_view signature) {
  // An unknown operator, or a signature with no instantiation, gives nullptr.
  if (op == "+") return BySignature<ArithmeticMaker, Op::kAdd>(signature);
  if (op == "-") return BySignature<ArithmeticMaker, Op::kSub>(signature);
  if (op == "*") return BySignature<ArithmeticMaker, Op::kMul>(signature);
  if (op == "/") return BySignature<ArithmeticMaker, Op::kDiv>(signature);
  return nullptr;
}

TExprFunc NumericCompareFunc(std::string_view op, std::string_view signature) {
  if (op == "=") return BySignature<CompareMaker, Cmp::kEq>(signature);
  if (op == "<") return BySignature<CompareMaker, Cmp::kLt>(signature);
  if (op == ">") return BySignature<CompareMaker, Cmp::kGt>(signature);
  if (op == "<=") return BySignature<CompareMaker, Cmp::kLe>(signature);
  if (op == ">=") return BySignature<CompareMaker, Cmp::kGe>(signature);
  if (op == "<>") return BySignature<CompareMaker, Cmp::kNe>(signature);
  return nullptr;
}

}  // namespace xdbf::expr
