/*
 * Converts one field between the bytes of a record image and a dataset buffer. ReadFieldValue and
 * WriteFieldValue choose an Encoding from the type letter, the field size and the table version.
 * Binary encodings pass through ReadBinary or WriteBinary and a tagged Value, which the As*
 * functions convert before Deliver or Take map it to the requested dataset type. Text encodings go
 * through ReadText or WriteText as space-padded text. Reads return whether the field holds a
 * value, and a null dest asks only that. FoxPro null bits are read and written in the null-flags
 * field.
 */
#include "dbf/field_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "dbf/byte_order.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace xdbf::dbf {
namespace {

using enum TFieldType;
using platform::TDateTime;

// Milliseconds in one day. Date-times are counted in days, with the time of day as the fraction.
constexpr double kMSecsPerDay = 86'400'000.0;
// Day number of 1899-12-30 (date-time 0) counted from 0001-01-01 as day 1.
constexpr int64_t kDateDelta = 693'594;
// Julian day number of 0001-01-01 minus one.
constexpr int64_t kJulianDelta = 1'721'425;
// Far beyond 9999-12-31 while its milliseconds still fit 64 bits.
constexpr double kLargestDays = 1e9;
// Inverting these sign bits makes the big-endian bytes of 'I' and 'O' values sort in numeric
// order.
constexpr uint32_t kSignBit32 = 0x8000'0000u;
constexpr uint64_t kSignBit64 = 0x8000'0000'0000'0000ull;

// Truncates toward zero; NaN gives 0 and values beyond the range give its ends.
int64_t ClampToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is the first double beyond the int64 range, so values from there up clamp instead of
  // overflowing the cast.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is exactly representable and converts as it is; only values below it clamp.
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The run-time library's time stamp: day number (0001-01-01 is 1) and milliseconds since
// midnight, split after rounding to the millisecond.
struct TimeStamp {
  // The defaults are date-time 0 at midnight; DateTimeToTimeStamp returns them for unusable input.
  int64_t date = kDateDelta;
  int64_t time = 0;
};

TimeStamp DateTimeToTimeStamp(TDateTime value) {
  // NaN, infinities and values beyond 1e9 days give date-time 0.
  if (!std::isfinite(value) || std::fabs(value) > kLargestDays) return {};
  // Rounds to the millisecond before splitting. For example, 1.5 gives 129,600,000 ms, that is
  // date 693595 and time 43,200,000. For -1.25, truncating division gives day -1 and abs gives a
  // time of 21,600,000, so the time counts forward from the day's midnight.
  const int64_t total = std::llround(value * kMSecsPerDay);
  const int64_t msecs_per_day = static_cast<int64_t>(kMSecsPerDay);
  return {total / msecs_per_day + kDateDelta, std::abs(total % msecs_per_day)};
}

TDateTime TimeStampToDateTime(double date, double time) {
  const double days = date - static_cast<double>(kDateDelta);
  // For days before date-time 0 the time is subtracted, which undoes the split above: date 693593
  // with time 21,600,000 gives -1 - 0.25 = -1.25.
  return days < 0 ? days - time / kMSecsPerDay : days + time / kMSecsPerDay;
}

double DateTimeToMSecs(TDateTime value) {
  const TimeStamp stamp = DateTimeToTimeStamp(value);
  // Milliseconds counted from the start of day 0. For example, 1.5 gives 693595 × 86,400,000 +
  // 43,200,000.
  return static_cast<double>(stamp.date) * kMSecsPerDay + static_cast<double>(stamp.time);
}

TDateTime MSecsToDateTime(double msecs) {
  // The same range guard as DateTimeToTimeStamp, in milliseconds; out-of-range input gives
  // date-time 0.
  if (!std::isfinite(msecs) || std::fabs(msecs) > kLargestDays * kMSecsPerDay) return 0;
  // Splits into whole days and the remaining milliseconds for TimeStampToDateTime.
  const double date = std::trunc(msecs / kMSecsPerDay);
  return TimeStampToDateTime(date, msecs - date * kMSecsPerDay);
}

// A value on its way between a dataset buffer and a binary field.
enum class ValueKind { kNone, kInteger, kFloat, kCurrency, kDateTime };

// The kind says which member holds the value; a default Value is kNone and converts to nothing.
struct Value {
  ValueKind kind = ValueKind::kNone;
  int64_t integer = 0;  // kInteger; kCurrency in ten-thousandths
  double number = 0;    // kFloat; kDateTime
};

Value IntegerValue(int64_t v) {
  return {ValueKind::kInteger, v, 0};
}
Value FloatValue(double v) {
  return {ValueKind::kFloat, 0, v};
}
Value CurrencyValue(int64_t v) {
  return {ValueKind::kCurrency, v, 0};
}
Value DateTimeValue(TDateTime v) {
  return {ValueKind::kDateTime, 0, v};
}

std::optional<int64_t> AsInteger(const Value& v) {
  switch (v.kind) {
    case ValueKind::kInteger:
      return v.integer;
    case ValueKind::kFloat:
      return ClampToInt64(v.number);
    case ValueKind::kCurrency:
      // Ten-thousandths to whole units truncates toward zero: 125000 (12.5) gives 12, and -125000
      // gives -12.
      return v.integer / 10000;
    default:
      return std::nullopt;
  }
}

std::optional<double> AsFloat(const Value& v) {
  switch (v.kind) {
    case ValueKind::kInteger:
      return static_cast<double>(v.integer);
    case ValueKind::kFloat:
      return v.number;
    case ValueKind::kCurrency:
      return static_cast<double>(v.integer) / 10000.0;
    default:
      return std::nullopt;
  }
}

// Ten-thousandths, truncated toward zero.
std::optional<int64_t> AsCurrency(const Value& v) {
  switch (v.kind) {
    case ValueKind::kInteger:
      // The product is formed in a double, so integers beyond 2^53 lose precision, and results
      // past the int64 range clamp.
      return ClampToInt64(static_cast<double>(v.integer) * 10000.0);
    case ValueKind::kFloat:
      // Truncates: 1.23456 becomes 12345.6, which gives 12345.
      return ClampToInt64(v.number * 10000.0);
    case ValueKind::kCurrency:
      return v.integer;
    default:
      return std::nullopt;
  }
}

std::optional<TDateTime> AsDateTime(const Value& v) {
  // Only a date-time converts to a date-time; numbers are never taken as dates.
  if (v.kind == ValueKind::kDateTime) return v.number;
  return std::nullopt;
}

template <typename T>
void Store(void* dest, T value) {
  // memcpy allows dataset buffers of any alignment.
  std::memcpy(dest, &value, sizeof value);
}

template <typename T>
T Load(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

// Hands a value to a dataset buffer in the requested type's format; a value that does not
// suit the type is not handed over.
void Deliver(TFieldType requested, bool native_format, const Value& value, void* dest) {
  switch (requested) {
    case ftSmallint:
      // The cast keeps the low 16 bits, so 70000 is delivered as 4464.
      if (auto v = AsInteger(value)) Store(dest, static_cast<int16_t>(*v));
      break;
    case ftInteger:
    case ftAutoInc:
      if (auto v = AsInteger(value)) Store(dest, static_cast<int32_t>(*v));
      break;
    case ftLargeint:
      if (auto v = AsInteger(value)) Store(dest, *v);
      break;
    case ftFloat:
    // ftCurrency is delivered as a double; only ftBCD gets the int64 count of ten-thousandths.
    case ftCurrency:
      if (auto v = AsFloat(value)) Store(dest, *v);
      break;
    case ftBCD:
      if (auto v = AsCurrency(value)) Store(dest, *v);
      break;
    case ftDate:
      if (auto v = AsDateTime(value)) {
        // The native date form is an int32 day number, with 0001-01-01 as day 1; otherwise the
        // buffer gets the double date-time.
        if (native_format) {
          Store(dest, static_cast<int32_t>(DateTimeToTimeStamp(*v).date));
        } else {
          Store(dest, *v);
        }
      }
      break;
    case ftDateTime:
      if (auto v = AsDateTime(value)) Store(dest, *v);
      break;
    // Other requested types leave dest untouched, though the caller still reports a value.
    default:
      break;
  }
}

// Reads a dataset buffer of the requested type; kNone for a type without a value form here.
Value Take(TFieldType requested, bool native_format, const void* source) {
  switch (requested) {
    case ftSmallint:
      return IntegerValue(Load<int16_t>(source));
    case ftInteger:
    case ftAutoInc:
      return IntegerValue(Load<int32_t>(source));
    case ftLargeint:
      return IntegerValue(Load<int64_t>(source));
    case ftFloat:
    case ftCurrency:
      return FloatValue(Load<double>(source));
    case ftBCD:
      return CurrencyValue(Load<int64_t>(source));
    case ftDate:
      if (native_format) {
        // A native day number becomes midnight of that day, so 693595 gives 1.0.
        return DateTimeValue(TimeStampToDateTime(Load<int32_t>(source), 0));
      }
      return DateTimeValue(Load<double>(source));
    case ftDateTime:
      return DateTimeValue(Load<double>(source));
    default:
      // kNone makes every As* conversion fail, so WriteBinary then leaves the field bytes
      // unchanged.
      return {};
  }
}

// How a field stores its value.
enum class Encoding {
  kText,
  kIntegerBE,      // 'I', '+' except FoxPro: sign bit inverted so byte order is numeric order
  kIntegerLE,      // FoxPro 'I', '+'
  kOrderedDouble,  // 'O'
  kTimeStamp,      // '@'
  kFoxDateTime,    // FoxPro 'T': Julian day and milliseconds
  kCurrency,       // 'Y'
  kDoubleLE,       // FoxPro 'B'
  kBlockNumber,    // FoxPro 'M' (and 'G', which FoxPro stores alike) of length 4
  kNullFlags,      // '0'
};

// 'T' outside FoxPro, and 'M' or 'G' of any size other than FoxPro's 4 bytes, are text; so are all
// letters not listed here.
Encoding EncodingOf(const TDbfFieldDef& field, TXBaseVersion version) {
  const bool foxpro = version == TXBaseVersion::xFoxPro;
  switch (field.NativeFieldType()) {
    case 'I':
    case '+':
      return foxpro ? Encoding::kIntegerLE : Encoding::kIntegerBE;
    case 'O':
      return Encoding::kOrderedDouble;
    case '@':
      return Encoding::kTimeStamp;
    case 'T':
      return foxpro ? Encoding::kFoxDateTime : Encoding::kText;
    case 'Y':
      return Encoding::kCurrency;
    case 'B':
      return foxpro ? Encoding::kDoubleLE : Encoding::kText;
    case 'M':
    case 'G':
      return foxpro && field.Size() == 4 ? Encoding::kBlockNumber : Encoding::kText;
    case kNullFlagsLetter:
      return Encoding::kNullFlags;
    default:
      return Encoding::kText;
  }
}

// Bytes a binary encoding needs; a field shorter than that is treated as empty.
int WidthOf(Encoding encoding) {
  // Text and null flags need no minimum, so they are never treated as too short.
  switch (encoding) {
    case Encoding::kIntegerBE:
    case Encoding::kIntegerLE:
    case Encoding::kBlockNumber:
      return 4;
    case Encoding::kOrderedDouble:
    case Encoding::kTimeStamp:
    case Encoding::kFoxDateTime:
    case Encoding::kCurrency:
    case Encoding::kDoubleLE:
      return 8;
    default:
      return 0;
  }
}

bool AllZero(const uint8_t* p, int n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// Where a field's FoxPro null bit is in the record, or nothing when it has none.
struct NullBit {
  size_t index;
  uint8_t mask;
};

// A position of -1, or a bit past the flags field's length, means the field has no null bit.
// Position 10 gives byte Offset + 1 and mask 0x04.
std::optional<NullBit> NullBitOf(const TFieldCodecContext& context, const TDbfFieldDef& field) {
  const TDbfFieldDef* flags = context.null_field;
  const int position = field.NullPosition();
  if (flags == nullptr || position < 0 || position / 8 >= flags->Size()) return std::nullopt;
  return NullBit{static_cast<size_t>(flags->Offset() + position / 8),
                 static_cast<uint8_t>(1u << (position % 8))};
}

bool ReadBinary(const TFieldCodecContext& context, Encoding encoding, TFieldType requested,
                const uint8_t* p, int n, void* dest, bool native_format) {
  // A field shorter than its encoding needs reads as no value.
  if (n < WidthOf(encoding)) return false;
  Value value;
  switch (encoding) {
    case Encoding::kIntegerBE: {
      const uint32_t stored = GetBE32(p);
      // All-zero bytes, the blank record's form, mean empty. An integer 0 is stored as 0x80000000,
      // so it stays distinct.
      if (stored == 0) return false;
      // Flipping the sign bit restores the value: 0x80000005 gives 5, and 0x7FFFFFFF gives -1.
      value = IntegerValue(static_cast<int32_t>(stored ^ kSignBit32));
      break;
    }
    case Encoding::kIntegerLE:
      // FoxPro integers have no empty form, so zero bytes read as the value 0.
      value = IntegerValue(static_cast<int32_t>(GetLE32(p)));
      break;
    case Encoding::kOrderedDouble: {
      const uint64_t stored = GetBE64(p);
      if (stored == 0) return false;
      // A set top bit marks a non-negative value, which only loses that bit. A negative value had
      // all its bits inverted. This undoes the write in WriteBinary.
      const uint64_t bits = (stored & kSignBit64) ? stored & ~kSignBit64 : ~stored;
      value = FloatValue(std::bit_cast<double>(bits));
      break;
    }
    case Encoding::kTimeStamp: {
      // Reads as empty when either 32-bit half of the stored word is zero.
      if (GetBE32(p) == 0 || GetBE32(p + 4) == 0) return false;
      const double stored = std::bit_cast<double>(GetBE64(p));
      // In BDE mode the stored number is milliseconds counted from day 0 of the run-time day
      // numbering. Otherwise it is the date-time itself.
      value = DateTimeValue(context.date_time_handling == TDateTimeHandling::dtBDETimeStamp
                                ? MSecsToDateTime(stored)
                                : stored);
      break;
    }
    case Encoding::kFoxDateTime: {
      // Only all eight bytes being zero counts as empty.
      if (AllZero(p, 8)) return false;
      const double julian = GetLE32(p);
      // Subtracting kJulianDelta turns the Julian day into the run-time day number. Julian day
      // 2,415,019 becomes 693594, which is date-time 0, and the second word adds the milliseconds.
      value = DateTimeValue(TimeStampToDateTime(julian - kJulianDelta, GetLE32(p + 4)));
      break;
    }
    case Encoding::kCurrency:
      // A signed count of ten-thousandths, so 12.3456 is stored as 123456; zero reads as the value
      // 0.
      value = CurrencyValue(static_cast<int64_t>(GetLE64(p)));
      break;
    case Encoding::kDoubleLE:
      // Read as it is; zero bytes give 0.0 rather than no value.
      value = FloatValue(std::bit_cast<double>(GetLE64(p)));
      break;
    case Encoding::kBlockNumber: {
      const uint32_t block = GetLE32(p);
      // Block 0 means the field has no memo data.
      if (block == 0) return false;
      value = IntegerValue(block);
      break;
    }
    case Encoding::kNullFlags:
      // The flags are copied raw, all Size bytes, only when bytes are requested. The field always
      // counts as holding a value.
      if (dest != nullptr && requested == ftBytes) std::memcpy(dest, p, static_cast<size_t>(n));
      return true;
    case Encoding::kText:
      // Text never reaches here, because both public entry points send kText to the text path.
      assert(false);
      return false;
  }
  // With a null dest the result answers only whether the field holds a value.
  if (dest != nullptr) Deliver(requested, native_format, value, dest);
  return true;
}

void WriteBinary(const TFieldCodecContext& context, Encoding encoding, TFieldType requested,
                 const void* source, uint8_t* p, int n, bool native_format) {
  if (source == nullptr) {
    // A null source zeroes the bytes, including a null-flags field. Zero reads as empty for most
    // encodings, but as the value 0 for FoxPro integers, currency and 'B' doubles.
    std::memset(p, 0, static_cast<size_t>(n));
    return;
  }
  if (encoding == Encoding::kNullFlags) {
    if (requested == ftBytes) std::memcpy(p, source, static_cast<size_t>(n));
    return;
  }
  // A field too short for its encoding is left unchanged.
  if (n < WidthOf(encoding)) return;
  // A requested type without a value form gives kNone, so none of the cases below writes anything.
  const Value value = Take(requested, native_format, source);
  switch (encoding) {
    case Encoding::kIntegerBE:
      if (auto v = AsInteger(value)) {
        // The value is cut to 32 bits, then its sign bit is flipped: 5 is stored as 0x80000005,
        // and -1 as 0x7FFFFFFF.
        PutBE32(p, static_cast<uint32_t>(static_cast<int32_t>(*v)) ^ kSignBit32);
      }
      break;
    case Encoding::kIntegerLE:
    case Encoding::kBlockNumber:
      // The cast keeps the low 32 bits of the integer, whatever its sign.
      if (auto v = AsInteger(value)) PutLE32(p, static_cast<uint32_t>(*v));
      break;
    case Encoding::kOrderedDouble:
      if (auto v = AsFloat(value)) {
        const uint64_t bits = std::bit_cast<uint64_t>(*v);
        // Non-negative values, -0.0 included since it compares as 0, get the sign bit set;
        // negative values have every bit inverted. This way the big-endian bytes compare in
        // numeric order.
        PutBE64(p, *v >= 0 ? bits | kSignBit64 : ~bits);
      }
      break;
    case Encoding::kTimeStamp:
      if (auto v = AsDateTime(value)) {
        const double stored = context.date_time_handling == TDateTimeHandling::dtBDETimeStamp
                                  ? DateTimeToMSecs(*v)
                                  : *v;
        PutBE64(p, std::bit_cast<uint64_t>(stored));
      }
      break;
    case Encoding::kFoxDateTime:
      if (auto v = AsDateTime(value)) {
        const TimeStamp stamp = DateTimeToTimeStamp(*v);
        // Date-time 0 has day number 693594, which is stored as Julian day 2,415,019.
        PutLE32(p, static_cast<uint32_t>(stamp.date + kJulianDelta));
        PutLE32(p + 4, static_cast<uint32_t>(stamp.time));
      }
      break;
    case Encoding::kCurrency:
      // Stored in ten-thousandths, truncated as AsCurrency does.
      if (auto v = AsCurrency(value)) PutLE64(p, static_cast<uint64_t>(*v));
      break;
    case Encoding::kDoubleLE:
      if (auto v = AsFloat(value)) PutLE64(p, std::bit_cast<uint64_t>(*v));
      break;
    case Encoding::kNullFlags:
    case Encoding::kText:
      break;
  }
}

// An integer of the given type from field text; text that does not convert, or a number the
// type cannot hold, gives 0.
template <typename T>
T TextToInteger(std::string_view text) {
  const int64_t v = platform::StrToIntDef(text, 0);
  // A number outside the target type gives 0, so "40000" read as a small integer is 0.
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return 0;
  return static_cast<T>(v);
}

// "yyyymmdd"; a part that does not convert, or lies beyond the text, counts as 1.
TDateTime TextToDate(std::string_view text) {
  // A part past the end of the text counts as 1, so text holding only a four-digit year gives the
  // first of January of that year.
  auto part = [text](size_t pos, size_t len) {
    if (pos >= text.size()) return 1;
    return static_cast<int>(platform::StrToIntDef(text.substr(pos, len), 1));
  };
  TDateTime result = 0;
  // An impossible date, such as month 13, gives date-time 0.
  if (!platform::TryEncodeDate(part(0, 4), part(4, 2), part(6, 2), result)) result = 0;
  return result;
}

bool ReadText(TFieldType requested, const uint8_t* p, int n, void* dest, bool native_format) {
  const std::string_view raw(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  // Trailing spaces are always trimmed. Leading spaces are trimmed below for every type except
  // strings, which keep them.
  const size_t last = raw.find_last_not_of(' ');
  std::string_view text =
      last == std::string_view::npos ? std::string_view() : raw.substr(0, last + 1);
  if (requested != ftString) {
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  }
  const bool has_value = !text.empty();
  // A presence query: any non-blank text counts as a value.
  if (dest == nullptr) return has_value;
  if (!has_value) {
    // A blank string field is delivered as an empty C string; dest is left untouched for other
    // types.
    if (requested == ftString) *static_cast<char*>(dest) = '\0';
    return false;
  }
  switch (requested) {
    case ftString: {
      char* out = static_cast<char*>(dest);
      // dest must hold Size + 1 bytes for the terminator.
      std::memcpy(out, text.data(), text.size());
      out[text.size()] = '\0';
      break;
    }
    case ftSmallint:
      Store(dest, TextToInteger<int16_t>(text));
      break;
    case ftInteger:
      Store(dest, TextToInteger<int32_t>(text));
      break;
    case ftLargeint:
      Store(dest, TextToInteger<int64_t>(text));
      break;
    case ftBoolean:
      // Only 'T' or 't' reads as true; any other first character, such as 'Y', gives false. The
      // value is delivered as a 16-bit flag.
      Store(dest, static_cast<uint16_t>(text[0] == 'T' || text[0] == 't' ? 1 : 0));
      break;
    case ftFloat:
    case ftCurrency:
      Store(dest, TextToFloat(text));
      break;
    case ftDate:
    case ftDateTime:
      // Only the yyyymmdd part is read, so a date-time kept as text comes back at midnight.
      Deliver(requested, native_format, DateTimeValue(TextToDate(text)), dest);
      break;
    // Other requested types leave dest untouched but still report a value.
    default:
      break;
  }
  return true;
}

void WriteDateText(TDateTime value, uint8_t* p, int n) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(value, year, month, day);
  std::array<char, 8> text;
  // Each part is zero-padded to its width, so month 3 becomes "03".
  IntToText(year, 4, '0', text.data());
  IntToText(month, 2, '0', text.data() + 4);
  IntToText(day, 2, '0', text.data() + 6);
  // A field shorter than 8 bytes keeps only the leading part of the yyyymmdd text.
  const int copied = std::min(n, 8);
  std::memcpy(p, text.data(), static_cast<size_t>(copied));
  // A longer field (a date-time kept as text) holds only the date.
  std::memset(p + copied, ' ', static_cast<size_t>(n - copied));
}

void WriteText(const TDbfFieldDef& field, TFieldType requested, const void* source, uint8_t* p,
               int n, bool native_format) {
  char* out = reinterpret_cast<char*>(p);
  if (source == nullptr) {
    // A null value writes all spaces, the form ReadText treats as no value.
    std::memset(p, ' ', static_cast<size_t>(n));
    return;
  }
  switch (requested) {
    case ftString: {
      // The source needs no terminator within n bytes. A longer string is cut at n, and a shorter
      // one is padded with spaces.
      const size_t length = strnlen(static_cast<const char*>(source), static_cast<size_t>(n));
      std::memcpy(p, source, length);
      std::memset(p + length, ' ', static_cast<size_t>(n) - length);
      break;
    }
    case ftSmallint:
      IntToText(Load<int16_t>(source), n, ' ', out);
      break;
    case ftInteger:
      // Memo block numbers are kept zero-padded.
      IntToText(Load<int32_t>(source), n, field.IsBlob() ? '0' : ' ', out);
      break;
    case ftLargeint:
      IntToText(Load<int64_t>(source), n, ' ', out);
      break;
    case ftBoolean:
      // Only the first byte is written; the rest of a longer field keeps its bytes.
      if (n > 0) p[0] = Load<uint16_t>(source) != 0 ? 'T' : 'F';
      break;
    case ftFloat:
    case ftCurrency:
      // Numbers are written right-aligned with the field's own decimal count, whatever the dataset
      // asked for.
      FloatToText(Load<double>(source), n, field.Precision(), out);
      break;
    case ftDate:
    case ftDateTime:
      if (auto v = AsDateTime(Take(requested, native_format, source))) WriteDateText(*v, p, n);
      break;
    default:
      break;
  }
}

}  // namespace

bool ReadFieldValue(const TFieldCodecContext& context, const TDbfFieldDef& field,
                    TFieldType requested, const uint8_t* record, void* dest, bool native_format) {
  // With no record there is no value.
  if (record == nullptr) return false;
  if (field.Offset() < 0 || field.Size() < 0) return false;
  if (dest == nullptr) {
    // For a field with a FoxPro null bit, a set bit means null and the answer comes from the flags
    // alone. Fields without a bit fall through to the content test.
    if (auto bit = NullBitOf(context, field)) return (record[bit->index] & bit->mask) == 0;
  }
  const uint8_t* p = record + field.Offset();
  const Encoding encoding = EncodingOf(field, context.version);
  if (encoding != Encoding::kText) {
    return ReadBinary(context, encoding, requested, p, field.Size(), dest, native_format);
  }
  return ReadText(requested, p, field.Size(), dest, native_format);
}

void WriteFieldValue(const TFieldCodecContext& context, const TDbfFieldDef& field,
                     TFieldType requested, const void* source, uint8_t* record,
                     bool native_format) {
  if (record == nullptr || field.Offset() < 0 || field.Size() < 0) return;
  // The bit is set for a null source and cleared otherwise. The field's bytes are then written as
  // well, blanked when the value is null.
  if (auto bit = NullBitOf(context, field)) {
    uint8_t& flags = record[bit->index];
    flags = static_cast<uint8_t>(source == nullptr ? flags | bit->mask : flags & ~bit->mask);
  }
  uint8_t* p = record + field.Offset();
  const Encoding encoding = EncodingOf(field, context.version);
  if (encoding != Encoding::kText) {
    WriteBinary(context, encoding, requested, source, p, field.Size(), native_format);
  } else {
    // Text letters, and binary letters on versions that keep them as text, are written as
    // space-padded text.
    WriteText(field, requested, source, p, field.Size(), native_format);
  }
}

}  // namespace xdbf::dbf
