/*
 * Exercises the conversion between a field's bytes inside a record image and a value in memory.
 * ReadFieldValue reports whether a field holds a value and, given a destination, stores it in the
 * layout of the requested type. WriteFieldValue encodes a source into exactly the field's bytes
 * or, given no source, clears the field. Both take a TFieldCodecContext carrying the table
 * version, the date-time handling and an optional null-flag field. The Layout fixture places
 * definitions back to back after a deletion byte and builds record images of exactly that length.
 * Text letters, binary letters under xBaseVII and xFoxPro, null flags and the helpers IntToText,
 * FloatToText and TextToFloat are then covered in turn.
 */
#include "dbf/field_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"

namespace xdbf::dbf {
namespace {

using namespace std::literals;
using enum TFieldType;
using enum TXBaseVersion;
using platform::EncodeDate;
using platform::EncodeTime;

// One table of fields laid out one after another, and record images for it. Every image is
// exactly the record length, so a read or write past a field's end is caught by the
// sanitizers or by the guard field that closes each layout.
class Layout {
 public:
  // The codec context gets the same version as the definitions, so the letters and the encodings
  // agree.
  explicit Layout(TXBaseVersion version) : defs_(version) { context_.version = version; }

  // Size and precision are set before the letter, so the letter's clamp decides the width. The
  // offset is the running length: a field added after a 'D' of 8 starts 8 bytes later.
  TDbfFieldDef& Add(uint8_t letter, int size, int precision = 0) {
    TDbfFieldDef& field = defs_.Add();
    field.SetSize(size);
    field.SetPrecision(precision);
    field.SetNativeFieldType(letter);
    field.SetOffset(length_);
    length_ += field.Size();
    return field;
  }

  // The record: deletion flag, then the given bytes, which must fill every field.
  std::vector<uint8_t> Record(std::string_view fields) const {
    // A mismatch is reported but the record is still built. '#' fills any bytes the fixture
    // missed, and copy_n is clipped to the record so an oversized fixture cannot overrun it.
    EXPECT_EQ(static_cast<int>(fields.size()) + 1, length_) << "fixture does not fit";
    std::vector<uint8_t> record(static_cast<size_t>(length_), '#');
    record[0] = ' ';
    std::copy_n(fields.begin(), std::min<size_t>(fields.size(), record.size() - 1),
                record.begin() + 1);
    return record;
  }

  TFieldCodecContext& Context() { return context_; }

 private:
  TDbfFieldDefs defs_;
  TFieldCodecContext context_;
  // Starts at 1 because offset 0 holds the deletion flag.
  int length_ = 1;
};

// Returns the field's bytes, taken from the record at its offset for its clamped size.
std::string FieldBytes(const std::vector<uint8_t>& record, const TDbfFieldDef& field) {
  return std::string(record.begin() + field.Offset(),
                     record.begin() + field.Offset() + field.Size());
}

// ---- Text fields -------------------------------------------------------------------------

struct TextReadCase {
  // One read row: the field's letter, size and precision, its raw bytes, the requested type and
  // whether a value is expected, with the expected result in the member that suits that type.
  uint8_t letter;
  int size, precision;
  std::string_view bytes;
  TFieldType requested;
  bool want_value;
  std::string_view want_text;  // for ftString
  int64_t want_integer;        // for the integer types and ftBoolean
  double want_number;          // for ftFloat and dates
};

class FieldTextRead : public testing::TestWithParam<TextReadCase> {};

// A two-byte guard field holding "zz" follows the tested one. A decoder reading past its field
// would pick those letters up, so the 4-byte "abcd" must come back without them.
TEST_P(FieldTextRead, DecodesTrimmedText) {
  const TextReadCase& c = GetParam();
  Layout layout(xBaseIV);
  const TDbfFieldDef& field = layout.Add(c.letter, c.size, c.precision);
  layout.Add('C', 2);  // guard
  const std::vector<uint8_t> record = layout.Record(std::string(c.bytes) + "zz");

  // With no destination, the call only answers whether the field holds a value.
  EXPECT_EQ(ReadFieldValue(layout.Context(), field, c.requested, record.data(), nullptr, false),
            c.want_value);
  // The destination is prefilled with '@' so that bytes written past the requested type's width,
  // such as dest[2] after an int16_t, can be seen.
  std::vector<char> dest(64, '@');
  EXPECT_EQ(ReadFieldValue(layout.Context(), field, c.requested, record.data(), dest.data(), false),
            c.want_value);
  // An empty string field still writes its trimmed, empty text, so only the other types skip the
  // value checks.
  if (!c.want_value && c.requested != ftString) {
    // An empty field delivers nothing.
    EXPECT_EQ(dest[0], '@');
    return;
  }
  switch (c.requested) {
    case ftString:
      EXPECT_STREQ(dest.data(), std::string(c.want_text).c_str());
      break;
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, dest.data(), sizeof v);
      EXPECT_EQ(v, c.want_integer);
      EXPECT_EQ(dest[2], '@');
      break;
    }
    case ftInteger: {
      int32_t v;
      std::memcpy(&v, dest.data(), sizeof v);
      EXPECT_EQ(v, c.want_integer);
      EXPECT_EQ(dest[4], '@');
      break;
    }
    case ftLargeint: {
      int64_t v;
      std::memcpy(&v, dest.data(), sizeof v);
      EXPECT_EQ(v, c.want_integer);
      break;
    }
    // A logical value arrives as a 16-bit word, 1 for true in the table.
    case ftBoolean: {
      uint16_t v;
      std::memcpy(&v, dest.data(), sizeof v);
      EXPECT_EQ(v, c.want_integer);
      break;
    }
    case ftFloat:
    case ftDate:
    case ftDateTime: {
      double v;
      std::memcpy(&v, dest.data(), sizeof v);
      EXPECT_DOUBLE_EQ(v, c.want_number);
      break;
    }
    default:
      FAIL() << "no check for this type";
  }
}

// Date-time number of 2026-02-14, shared by the read and write tables.
const double k20260214 = EncodeDate(2026, 2, 14);

// Text keeps leading spaces and drops trailing ones. Text that does not parse, a comma decimal, or
// 11 digits read as a 32-bit integer all count as a value but read as 0. 'L' reads 't' and 'T' as
// 1 but 'Y' and '?' as 0. An impossible date reads as 0, blank or non-digit month and day parts
// fall back to 1, and the " 2026021" row shows a leading blank skipped before year 2026, month 02
// and day 1 are taken.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldTextRead,
    testing::Values(
        TextReadCase{'C', 10, 0, "ab        ", ftString, true, "ab", 0, 0},
        TextReadCase{'C', 10, 0, "          ", ftString, false, "", 0, 0},
        TextReadCase{'C', 10, 0, "  ab      ", ftString, true, "  ab", 0, 0},
        TextReadCase{'C', 4, 0, "abcd", ftString, true, "abcd", 0, 0},
        TextReadCase{'N', 5, 0, "  -12", ftInteger, true, "", -12, 0},
        TextReadCase{'N', 5, 0, "abc  ", ftInteger, true, "", 0, 0},
        TextReadCase{'N', 4, 0, "  42", ftSmallint, true, "", 42, 0},
        TextReadCase{'N', 4, 0, "    ", ftSmallint, false, "", 0, 0},
        TextReadCase{'N', 18, 0, " 123456789012345  ", ftLargeint, true, "", 123456789012345, 0},
        TextReadCase{'N', 11, 0, "99999999999", ftInteger, true, "", 0, 0},
        TextReadCase{'N', 8, 2, "    3.14", ftFloat, true, "", 0, 3.14},
        TextReadCase{'N', 8, 2, "   -0.5 ", ftFloat, true, "", 0, -0.5},
        TextReadCase{'N', 8, 2, "   1,5  ", ftFloat, true, "", 0, 0},
        TextReadCase{'M', 10, 0, "0000000012", ftInteger, true, "", 12, 0},
        TextReadCase{'M', 10, 0, "          ", ftInteger, false, "", 0, 0},
        TextReadCase{'L', 1, 0, "t", ftBoolean, true, "", 1, 0},
        TextReadCase{'L', 1, 0, "T", ftBoolean, true, "", 1, 0},
        TextReadCase{'L', 1, 0, "Y", ftBoolean, true, "", 0, 0},
        TextReadCase{'L', 1, 0, "?", ftBoolean, true, "", 0, 0},
        TextReadCase{'L', 1, 0, " ", ftBoolean, false, "", 0, 0},
        TextReadCase{'D', 8, 0, "20260214", ftDate, true, "", 0, k20260214},
        TextReadCase{'D', 8, 0, "20260214", ftDateTime, true, "", 0, k20260214},
        TextReadCase{'D', 8, 0, "20261332", ftDate, true, "", 0, 0},
        TextReadCase{'D', 8, 0, "        ", ftDate, false, "", 0, 0},
        TextReadCase{'D', 8, 0, "2026    ", ftDate, true, "", 0, EncodeDate(2026, 1, 1)},
        TextReadCase{'D', 8, 0, "2026ab14", ftDate, true, "", 0, EncodeDate(2026, 1, 14)},
        TextReadCase{'D', 8, 0, " 2026021", ftDate, true, "", 0, EncodeDate(2026, 2, 1)}));

// Without a record image the read reports no value and leaves the destination as it was.
TEST(FieldValues, NoRecordImageMeansNoValue) {
  Layout layout(xBaseIV);
  const TDbfFieldDef& field = layout.Add('C', 5);
  char dest[8] = "x";
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftString, nullptr, dest, false));
  EXPECT_STREQ(dest, "x");
}

// The last argument asks for the native form. ftDate then arrives as an int32_t day number with
// 0001-01-01 as day 1, which is the date-time value plus 693594.
TEST(FieldValues, NativeDateIsTheDayNumberCountedFromYearOne) {
  Layout layout(xBaseIV);
  const TDbfFieldDef& field = layout.Add('D', 8);
  int32_t day = 0;
  auto record = layout.Record("18991230");
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDate, record.data(), &day, true));
  EXPECT_EQ(day, 693594);
  record = layout.Record("00010101");
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDate, record.data(), &day, true));
  EXPECT_EQ(day, 1);
  // An impossible date is date-time 0, whose day number is that of 1899-12-30.
  record = layout.Record("20261332");
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDate, record.data(), &day, true));
  EXPECT_EQ(day, 693594);

  // Writing natively subtracts 693594 again, so this day number lands on 2026-02-14.
  day = 693594 + static_cast<int32_t>(k20260214);
  WriteFieldValue(layout.Context(), field, ftDate, &day, record.data(), true);
  EXPECT_EQ(FieldBytes(record, field), "20260214");
}

// One write row: the field, the requested type, the source in the member matching that type, and
// the exact field bytes expected.
struct TextWriteCase {
  uint8_t letter;
  int size, precision;
  TFieldType requested;
  int64_t integer;        // source for the integer types and ftBoolean
  double number;          // source for ftFloat, ftCurrency and ftDate
  std::string_view text;  // source for ftString
  std::string_view want;
};

class FieldTextWrite : public testing::TestWithParam<TextWriteCase> {};

// The field is prefilled with 'x' so every byte the encoder leaves alone stays visible. The guard
// and the deletion flag are checked afterwards to be untouched.
TEST_P(FieldTextWrite, EncodesIntoExactlyTheFieldBytes) {
  const TextWriteCase& c = GetParam();
  Layout layout(xBaseIV);
  const TDbfFieldDef& field = layout.Add(c.letter, c.size, c.precision);
  const TDbfFieldDef& guard = layout.Add('C', 2);
  std::vector<uint8_t> record = layout.Record(std::string(c.size, 'x') + "zz");

  // Narrow copies give the source pointer exactly the width the requested type reads: two bytes
  // for ftSmallint and ftBoolean, four for ftInteger.
  const int16_t i16 = static_cast<int16_t>(c.integer);
  const int32_t i32 = static_cast<int32_t>(c.integer);
  const uint16_t b16 = static_cast<uint16_t>(c.integer);
  const std::string text(c.text);
  const void* source = nullptr;
  switch (c.requested) {
    case ftSmallint:
      source = &i16;
      break;
    case ftInteger:
      source = &i32;
      break;
    case ftLargeint:
      source = &c.integer;
      break;
    case ftBoolean:
      source = &b16;
      break;
    case ftString:
      source = text.c_str();
      break;
    default:
      source = &c.number;
  }
  WriteFieldValue(layout.Context(), field, c.requested, source, record.data(), false);
  EXPECT_EQ(FieldBytes(record, field), c.want);
  EXPECT_EQ(FieldBytes(record, guard), "zz");
  EXPECT_EQ(record[0], ' ');
}

// An integer too wide for its field keeps its rightmost digits (123456 into 4 gives 3456), while a
// float keeps its leftmost (12345.678 into 5 gives 12345). Block numbers in 'M' and xBaseIV 'B'
// are padded with zeros, 'N' with spaces. Dates drop the time of day, date-time -693593 is day 1
// and so 0001-01-01, and date text in a 'C' field is left-aligned and padded with spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldTextWrite,
    testing::Values(TextWriteCase{'C', 5, 0, ftString, 0, 0, "ab", "ab   "},
                    TextWriteCase{'C', 5, 0, ftString, 0, 0, "hello world", "hello"},
                    TextWriteCase{'C', 5, 0, ftString, 0, 0, "", "     "},
                    TextWriteCase{'N', 4, 0, ftInteger, 123456, 0, "", "3456"},
                    TextWriteCase{'N', 5, 0, ftInteger, -42, 0, "", "  -42"},
                    TextWriteCase{'N', 10, 0, ftInteger, 12, 0, "", "        12"},
                    TextWriteCase{'M', 10, 0, ftInteger, 12, 0, "", "0000000012"},
                    TextWriteCase{'B', 10, 0, ftInteger, 7, 0, "", "0000000007"},
                    TextWriteCase{'N', 4, 0, ftSmallint, -123, 0, "", "-123"},
                    TextWriteCase{'N', 20, 0, ftLargeint, -9223372036854775807, 0, "",
                                  "-9223372036854775807"},
                    TextWriteCase{'N', 8, 2, ftFloat, 0, 3.14159, "", "    3.14"},
                    TextWriteCase{'N', 6, 1, ftCurrency, 0, -2.5, "", "  -2.5"},
                    TextWriteCase{'N', 5, 2, ftFloat, 0, 12345.678, "", "12345"},
                    TextWriteCase{'L', 1, 0, ftBoolean, 1, 0, "", "T"},
                    TextWriteCase{'L', 1, 0, ftBoolean, 0, 0, "", "F"},
                    // Only the first byte of the field carries the logical value.
                    TextWriteCase{'C', 3, 0, ftBoolean, 2, 0, "", "Txx"},
                    TextWriteCase{'D', 8, 0, ftDate, 0, k20260214, "", "20260214"},
                    TextWriteCase{'D', 8, 0, ftDateTime, 0, k20260214 + 0.75, "", "20260214"},
                    TextWriteCase{'D', 8, 0, ftDate, 0, -693593.0, "", "00010101"},
                    TextWriteCase{'C', 10, 0, ftDateTime, 0, k20260214, "", "20260214  "},
                    // A type without a text form leaves the field alone.
                    TextWriteCase{'C', 4, 0, ftBytes, 0, 0, "", "xxxx"}));

// Sizes follow the xBaseIV clamps: 'C' and 'N' keep 6, 'D' becomes 8, 'L' 1 and 'M' 10, giving the
// 31 bytes of filler. A null source blanks each field, and the read then finds no value.
TEST(FieldValues, NullFillsEveryTextFieldWithSpaces) {
  Layout layout(xBaseIV);
  std::vector<const TDbfFieldDef*> fields;
  for (uint8_t letter : {'C', 'N', 'D', 'L', 'M'}) fields.push_back(&layout.Add(letter, 6, 2));
  std::vector<uint8_t> record = layout.Record(std::string(6 + 6 + 8 + 1 + 10, 'x'));
  for (const TDbfFieldDef* field : fields) {
    WriteFieldValue(layout.Context(), *field, field->FieldType(), nullptr, record.data(), false);
    EXPECT_EQ(FieldBytes(record, *field), std::string(field->Size(), ' '));
    EXPECT_FALSE(ReadFieldValue(layout.Context(), *field, field->FieldType(), record.data(),
                                nullptr, false));
  }
}

// A value written and read back through the same field must come back unchanged, both for an 'N'
// of 8.2 and for a zero-padded 'M' block number.
TEST(FieldValues, TextRoundTripsThroughTheRecord) {
  Layout layout(xBaseIV);
  const TDbfFieldDef& number = layout.Add('N', 8, 2);
  const TDbfFieldDef& memo = layout.Add('M', 10);
  std::vector<uint8_t> record = layout.Record(std::string(18, ' '));
  const double value = -1234.5;
  WriteFieldValue(layout.Context(), number, ftFloat, &value, record.data(), false);
  const int32_t block = 4321;
  WriteFieldValue(layout.Context(), memo, ftInteger, &block, record.data(), false);

  double read_value = 0;
  int32_t read_block = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), number, ftFloat, record.data(), &read_value, false));
  ASSERT_TRUE(ReadFieldValue(layout.Context(), memo, ftInteger, record.data(), &read_block, false));
  EXPECT_EQ(read_value, -1234.5);
  EXPECT_EQ(read_block, 4321);
}

// ---- Number text helpers -----------------------------------------------------------------

struct IntTextCase {
  // One row: the integer, the exact width, the padding character and the expected text.
  int64_t value;
  int width;
  char pad;
  std::string_view want;
};

class FieldIntText : public testing::TestWithParam<IntTextCase> {};

// The byte after the width is set to '#' and must survive, proving the helper writes exactly width
// characters and no terminator.
TEST_P(FieldIntText, FillsExactlyTheWidth) {
  const IntTextCase& c = GetParam();
  std::string out(static_cast<size_t>(c.width) + 1, '#');
  IntToText(c.value, c.width, c.pad, out.data());
  EXPECT_EQ(out.substr(0, static_cast<size_t>(c.width)), c.want);
  EXPECT_EQ(out.back(), '#');
}

// Overflow keeps the rightmost digits but the minus sign stays in front, so -1234 in 4 is "-234"
// and -7 in 1 is just "-". Zero padding goes between the sign and the digits, width 0 writes
// nothing, and the smallest int64_t fits its 20 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldIntText,
    testing::Values(IntTextCase{42, 5, ' ', "   42"}, IntTextCase{-42, 5, ' ', "  -42"},
                    IntTextCase{123456, 4, ' ', "3456"}, IntTextCase{-1234, 4, ' ', "-234"},
                    IntTextCase{12, 10, '0', "0000000012"}, IntTextCase{-12, 5, '0', "-0012"},
                    IntTextCase{-12345, 5, '0', "-2345"}, IntTextCase{0, 3, ' ', "  0"},
                    IntTextCase{-7, 1, ' ', "-"},
                    IntTextCase{std::numeric_limits<int64_t>::min(), 20, ' ',
                                "-9223372036854775808"},
                    IntTextCase{5, 0, ' ', ""}));

// One row: the value, the exact width, the digits after the point and the expected text.
struct FloatTextCase {
  double value;
  int width, decimals;
  std::string_view want;
};

class FieldFloatText : public testing::TestWithParam<FloatTextCase> {};

// As with integers, the '#' after the width must survive.
TEST_P(FieldFloatText, RightAlignsAndCutsFromTheRight) {
  const FloatTextCase& c = GetParam();
  std::string out(static_cast<size_t>(c.width) + 1, '#');
  FloatToText(c.value, c.width, c.decimals, out.data());
  EXPECT_EQ(out.substr(0, static_cast<size_t>(c.width)), c.want);
  EXPECT_EQ(out.back(), '#');
}

// Halves round away from zero: 0.125 gives 0.13, -0.125 gives -0.13 and 2.5 gives 3. A negative
// value that rounds to zero prints without a sign. Text longer than the width is cut on the right,
// so 1e300 leaves only "100000".
INSTANTIATE_TEST_SUITE_P(
    Table, FieldFloatText,
    testing::Values(FloatTextCase{3.14159, 8, 2, "    3.14"}, FloatTextCase{-2.5, 6, 1, "  -2.5"},
                    FloatTextCase{12345.678, 5, 2, "12345"}, FloatTextCase{0.125, 6, 0, "     0"},
                    FloatTextCase{0.125, 6, 2, "  0.13"}, FloatTextCase{-0.125, 6, 2, " -0.13"},
                    FloatTextCase{2.5, 3, 0, "  3"}, FloatTextCase{99.5, 4, 0, " 100"},
                    FloatTextCase{-9.999, 6, 2, "-10.00"},
                    // Just below the half in binary.
                    FloatTextCase{2.675, 5, 2, " 2.67"}, FloatTextCase{-0.001, 6, 2, "  0.00"},
                    FloatTextCase{1e300, 6, 2, "100000"},
                    FloatTextCase{7, 20, 18, "7.000000000000000000"}));

// Only decimal text with an optional sign, point and exponent, optionally surrounded by spaces, is
// parsed. Anything else yields 0, including empty text, infinity, NaN, hexadecimal and an exponent
// that overflows.
TEST(FieldValues, TextToFloatAcceptsOnlyDecimalNumbers) {
  EXPECT_EQ(TextToFloat("3.14"), 3.14);
  EXPECT_EQ(TextToFloat("  -2.5  "), -2.5);
  EXPECT_EQ(TextToFloat("+7"), 7);
  EXPECT_EQ(TextToFloat(".5"), 0.5);
  EXPECT_EQ(TextToFloat("1e3"), 1000);
  for (std::string_view bad :
       {"", "   ", "abc", "1,5", "1.5x", "inf", "nan", "0x10", "+-1", "1e999", "-"}) {
    EXPECT_EQ(TextToFloat(bad), 0) << bad;
  }
}

// Numbers stay '.'-separated when the process runs under a locale with a decimal comma.
TEST(FieldValues, NumberTextIgnoresTheLocaleDecimalSeparator) {
  // setlocale may overwrite the string it returns on its next call, so the current name is copied
  // before switching.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  char out[8];
  FloatToText(3.14159, 8, 2, out);
  const double parsed = TextToFloat("3.14");

  Layout layout(xBaseIV);
  const TDbfFieldDef& field = layout.Add('N', 8, 2);
  std::vector<uint8_t> record = layout.Record("        ");
  const double value = 3.14159;
  WriteFieldValue(layout.Context(), field, ftFloat, &value, record.data(), false);
  double read_back = 0;
  ReadFieldValue(layout.Context(), field, ftFloat, record.data(), &read_back, false);
  // Restored as soon as the conversions are done, so the rest of the process runs under the
  // previous numeric locale.
  std::setlocale(LC_NUMERIC, saved.c_str());

  EXPECT_EQ(std::string_view(out, 8), "    3.14");
  EXPECT_EQ(parsed, 3.14);
  EXPECT_EQ(FieldBytes(record, field), "    3.14");
  EXPECT_EQ(read_back, 3.14);
}

// ---- Binary fields -----------------------------------------------------------------------

// Writes each value (ascending) into a fresh record and returns the field bytes.
template <typename T>
std::vector<std::string> Encoded(Layout& layout, const TDbfFieldDef& field, TFieldType type,
                                 const std::vector<T>& values) {
  std::vector<std::string> result;
  for (const T& v : values) {
    // A fresh zeroed image for each value keeps earlier encodings out of later ones. The returned
    // list therefore pairs ascending numbers with their bytes for the is_sorted checks.
    std::vector<uint8_t> record =
        layout.Record(std::string(static_cast<size_t>(field.Size()), '\0'));
    WriteFieldValue(layout.Context(), field, type, &v, record.data(), false);
    T back{};
    EXPECT_TRUE(ReadFieldValue(layout.Context(), field, type, record.data(), &back, false)) << v;
    EXPECT_EQ(back, v);
    result.push_back(FieldBytes(record, field));
  }
  return result;
}

// Under xBaseVII an 'I' field stores the value big-endian with the sign bit flipped, so 0 is 80 00
// 00 00, -1 is 7F FF FF FF, and unsigned byte order matches signed order. The smallest int32_t
// would encode as four zero bytes, which read as empty, so the list starts one above it.
TEST(FieldValues, IntegerLetterIsBigEndianWithTheSignBitInverted) {
  Layout layout(xBaseVII);
  const TDbfFieldDef& field = layout.Add('I', 4);
  auto bytes = Encoded<int32_t>(layout, field, ftInteger,
                                {-2147483647, -70000, -1, 0, 1, 42, 300, 2147483647});
  EXPECT_EQ(bytes[2], "\x7F\xFF\xFF\xFF"sv);
  EXPECT_EQ(bytes[3], "\x80\x00\x00\x00"sv);
  EXPECT_EQ(bytes[5], "\x80\x00\x00\x2A"sv);
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));

  const std::vector<uint8_t> zero = layout.Record("\0\0\0\0"sv);
  int32_t v = 5;
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftInteger, zero.data(), nullptr, false));
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftInteger, zero.data(), &v, false));
}

// '+' under xBaseVII uses the same flipped big-endian encoding, 7 becoming 80 00 00 07.
TEST(FieldValues, AutoIncrementSharesTheIntegerEncoding) {
  Layout layout(xBaseVII);
  const TDbfFieldDef& field = layout.Add('+', 4);
  const int32_t value = 7;
  std::vector<uint8_t> record = layout.Record("\0\0\0\0"sv);
  WriteFieldValue(layout.Context(), field, ftAutoInc, &value, record.data(), false);
  EXPECT_EQ(FieldBytes(record, field), "\x80\x00\x00\x07"sv);
}

TEST(FieldValues, DoubleLetterKeepsNumericOrderInByteOrder) {
  Layout layout(xBaseVII);
  const TDbfFieldDef& field = layout.Add('O', 8);
  auto bytes =
      Encoded<double>(layout, field, ftFloat,
                      {-1e300, -1e10, -2.5, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.5, 1e10, 1e300});
  EXPECT_EQ(bytes[7], "\xBF\xF0\x00\x00\x00\x00\x00\x00"sv);
  EXPECT_EQ(bytes[3], "\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF"sv);
  // Zero is a value, not null: its stored form has the sign bit set.
  EXPECT_EQ(bytes[5], "\x80\x00\x00\x00\x00\x00\x00\x00"sv);
  EXPECT_TRUE(std::is_sorted(bytes.begin(), bytes.end()));

  const std::vector<uint8_t> zero = layout.Record(std::string(8, '\0'));
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftFloat, zero.data(), nullptr, false));
}

// With dtBDETimeStamp the '@' field holds milliseconds counted from 0001-01-01 as day 1, as a
// big-endian double, so 12:30:15.250 adds 45015250 to the day count times 86400000. With
// dtDateTime it holds the date-time value itself, also big-endian.
TEST(FieldValues, TimeStampLetterInBothDateTimeHandlings) {
  Layout layout(xBaseVII);
  const TDbfFieldDef& field = layout.Add('@', 8);
  const double moment = EncodeDate(2026, 2, 14) + EncodeTime(12, 30, 15, 250);
  std::vector<uint8_t> record = layout.Record(std::string(8, '\0'));

  layout.Context().date_time_handling = TDateTimeHandling::dtBDETimeStamp;
  WriteFieldValue(layout.Context(), field, ftDateTime, &moment, record.data(), false);
  // Milliseconds counted from 0001-01-01 as day 1, as a big-endian double.
  const double msecs = (EncodeDate(2026, 2, 14) + 693594.0) * 86400000.0 + 45015250.0;
  std::string want(8, '\0');
  uint64_t bits;
  std::memcpy(&bits, &msecs, 8);
  // Builds the big-endian form by taking the top byte of the 64-bit pattern first.
  for (int i = 0; i < 8; ++i) want[i] = static_cast<char>(bits >> (56 - 8 * i));
  EXPECT_EQ(FieldBytes(record, field), want);
  double back = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), &back, false));
  EXPECT_NEAR(back, moment, 1e-9);
  // A negative date-time with a fraction must survive the millisecond conversion exactly.
  const double early = -100.25;
  WriteFieldValue(layout.Context(), field, ftDateTime, &early, record.data(), false);
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), &back, false));
  EXPECT_EQ(back, early);

  layout.Context().date_time_handling = TDateTimeHandling::dtDateTime;
  WriteFieldValue(layout.Context(), field, ftDateTime, &moment, record.data(), false);
  std::memcpy(&bits, &moment, 8);
  for (int i = 0; i < 8; ++i) want[i] = static_cast<char>(bits >> (56 - 8 * i));
  EXPECT_EQ(FieldBytes(record, field), want);
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), &back, false));
  EXPECT_EQ(back, moment);

  // Either half being zero marks the field empty.
  for (std::string_view bytes :
       {"\x40\xE6\x75\x80\x00\x00\x00\x00"sv, "\x00\x00\x00\x00\x12\x34\x56\x78"sv}) {
    const std::vector<uint8_t> empty = layout.Record(bytes);
    EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftDateTime, empty.data(), &back, false));
  }
}

// An xFoxPro 'T' field is two little-endian int32_t values, the Julian day followed by the
// milliseconds since midnight. Eight zero bytes read as empty.
TEST(FieldValues, FoxProDateTimeIsJulianDayAndMilliseconds) {
  Layout layout(xFoxPro);
  const TDbfFieldDef& field = layout.Add('T', 8);
  std::vector<uint8_t> record = layout.Record(std::string(8, '\0'));
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), nullptr, false));

  const double moment = EncodeDate(2026, 2, 14) + EncodeTime(12, 0, 0, 0);
  WriteFieldValue(layout.Context(), field, ftDateTime, &moment, record.data(), false);
  // Julian day 2461086 = 0x258D9E, noon = 43200000 ms = 0x02932E00.
  EXPECT_EQ(FieldBytes(record, field), "\x9E\x8D\x25\x00\x00\x2E\x93\x02"sv);
  double back = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), &back, false));
  EXPECT_EQ(back, moment);
  int32_t day = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDate, record.data(), &day, true));
  EXPECT_EQ(day, 2461086 - 1721425);

  // Before 1899-12-30 the time of day still counts away from zero.
  const double early = -100.25;
  WriteFieldValue(layout.Context(), field, ftDateTime, &early, record.data(), false);
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftDateTime, record.data(), &back, false));
  EXPECT_EQ(back, early);
}

// 'Y' stores a little-endian int64_t count of ten-thousandths. Writing a double truncates toward
// zero, so 12.34567 becomes 123456 and -1.99999 becomes -19999. ftBCD moves that raw count as an
// int64_t, while ftCurrency converts it to and from a double.
TEST(FieldValues, CurrencyIsTenThousandthsAsCurrencyOrBcd) {
  Layout layout(xFoxPro);
  const TDbfFieldDef& field = layout.Add('Y', 8);
  std::vector<uint8_t> record = layout.Record(std::string(8, '\0'));
  // Never null: zero bytes are the value 0.
  EXPECT_TRUE(ReadFieldValue(layout.Context(), field, ftBCD, record.data(), nullptr, false));

  double money = 12.34567;
  WriteFieldValue(layout.Context(), field, ftCurrency, &money, record.data(), false);
  EXPECT_EQ(FieldBytes(record, field), "\x40\xE2\x01\x00\x00\x00\x00\x00"sv);  // 123456
  money = -1.99999;
  WriteFieldValue(layout.Context(), field, ftCurrency, &money, record.data(), false);
  int64_t bcd = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftBCD, record.data(), &bcd, false));
  EXPECT_EQ(bcd, -19999);
  double as_currency = 0;
  ASSERT_TRUE(
      ReadFieldValue(layout.Context(), field, ftCurrency, record.data(), &as_currency, false));
  EXPECT_DOUBLE_EQ(as_currency, -1.9999);

  // Written as ftBCD, the int64_t goes in unscaled with its low byte first.
  bcd = 5000000001;
  WriteFieldValue(layout.Context(), field, ftBCD, &bcd, record.data(), false);
  EXPECT_EQ(FieldBytes(record, field), "\x01\xF2\x05\x2A\x01\x00\x00\x00"sv);
}

// Under xFoxPro, 'B' is a little-endian double and 'I' a plain little-endian int32_t with no
// flipped bit, so -2 is FE FF FF FF. 'M' here is a 4-byte little-endian block number.
TEST(FieldValues, FoxProBinaryFieldsAreLittleEndian) {
  Layout layout(xFoxPro);
  const TDbfFieldDef& number = layout.Add('B', 8);
  const TDbfFieldDef& integer = layout.Add('I', 4);
  const TDbfFieldDef& memo = layout.Add('M', 4);
  std::vector<uint8_t> record = layout.Record(std::string(16, '\0'));
  // A FoxPro integer or double is never empty; a block number of 0 is.
  EXPECT_TRUE(ReadFieldValue(layout.Context(), number, ftFloat, record.data(), nullptr, false));
  EXPECT_TRUE(ReadFieldValue(layout.Context(), integer, ftInteger, record.data(), nullptr, false));
  EXPECT_FALSE(ReadFieldValue(layout.Context(), memo, ftInteger, record.data(), nullptr, false));

  const double value = 2.5;
  const int32_t minus_two = -2;
  const int32_t block = 12;
  WriteFieldValue(layout.Context(), number, ftFloat, &value, record.data(), false);
  WriteFieldValue(layout.Context(), integer, ftInteger, &minus_two, record.data(), false);
  WriteFieldValue(layout.Context(), memo, ftInteger, &block, record.data(), false);
  EXPECT_EQ(FieldBytes(record, number), "\x00\x00\x00\x00\x00\x00\x04\x40"sv);
  EXPECT_EQ(FieldBytes(record, integer), "\xFE\xFF\xFF\xFF"sv);
  EXPECT_EQ(FieldBytes(record, memo), "\x0C\x00\x00\x00"sv);
  int32_t read_block = 0;
  ASSERT_TRUE(ReadFieldValue(layout.Context(), memo, ftInteger, record.data(), &read_block, false));
  EXPECT_EQ(read_block, 12);

  // A null source zeroes a binary field instead of filling it with spaces.
  WriteFieldValue(layout.Context(), number, ftFloat, nullptr, record.data(), false);
  EXPECT_EQ(FieldBytes(record, number), std::string(8, '\0'));
}

// The stored 80 01 00 2A loses its flipped sign bit to become 0x0001002A, which is 65578. Reading
// as ftLargeint writes exactly eight bytes, as dest[8] shows, and ftFloat converts the integer to
// a double.
TEST(FieldValues, BinaryValuesAreHandedOverInTheRequestedFormat) {
  Layout layout(xBaseVII);
  const TDbfFieldDef& field = layout.Add('I', 4);
  const std::vector<uint8_t> record = layout.Record("\x80\x01\x00\x2A"sv);  // 65578
  std::vector<uint8_t> dest(16, 0xEE);
  ASSERT_TRUE(
      ReadFieldValue(layout.Context(), field, ftLargeint, record.data(), dest.data(), false));
  int64_t wide;
  std::memcpy(&wide, dest.data(), 8);
  EXPECT_EQ(wide, 65578);
  EXPECT_EQ(dest[8], 0xEE);

  std::fill(dest.begin(), dest.end(), 0xEE);
  ASSERT_TRUE(ReadFieldValue(layout.Context(), field, ftFloat, record.data(), dest.data(), false));
  double as_float;
  std::memcpy(&as_float, dest.data(), 8);
  EXPECT_EQ(as_float, 65578.0);

  // A type that does not suit the value delivers nothing but still answers.
  std::fill(dest.begin(), dest.end(), 0xEE);
  EXPECT_TRUE(ReadFieldValue(layout.Context(), field, ftString, record.data(), dest.data(), false));
  EXPECT_EQ(dest[0], 0xEE);
}

// A 4-byte xFoxPro 'G' keeps its size and is handled like the 4-byte 'M': a little-endian block
// number, with zero meaning empty.
TEST(FieldValues, FoxProGeneralFieldsOfFourBytesHoldBinaryBlockNumbers) {
  Layout layout(xFoxPro);
  const TDbfFieldDef& picture = layout.Add('G', 4);
  std::vector<uint8_t> record = layout.Record(std::string(4, '\0'));
  EXPECT_FALSE(ReadFieldValue(layout.Context(), picture, ftInteger, record.data(), nullptr, false));
  const int32_t block = 7;
  WriteFieldValue(layout.Context(), picture, ftInteger, &block, record.data(), false);
  EXPECT_EQ(FieldBytes(record, picture), "\x07\x00\x00\x00"sv);
}

TEST(FieldValues, BinaryFieldTooShortForItsEncodingIsLeftAlone) {
  // FoxPro keeps the length of a 'B' field as the table says, however small.
  Layout layout(xFoxPro);
  const TDbfFieldDef& field = layout.Add('B', 3);
  ASSERT_EQ(field.Size(), 3);
  std::vector<uint8_t> record = layout.Record("abc");
  const double value = 1.0;
  // Neither call touches the field bytes or the destination while the field is narrower than an
  // eight-byte double.
  WriteFieldValue(layout.Context(), field, ftFloat, &value, record.data(), false);
  EXPECT_EQ(FieldBytes(record, field), "abc");
  double back = 9;
  EXPECT_FALSE(ReadFieldValue(layout.Context(), field, ftFloat, record.data(), &back, false));
  EXPECT_EQ(back, 9);
}

// Null state for xFoxPro lives in a separate '0' field found through context.null_field: the bit
// at a field's null position in that field's bytes marks it null. Here count owns bit 0 of the
// single flag byte F0, so it starts with a value. name keeps position -1 and is unaffected by the
// flags.
TEST(FieldValues, FoxProNullFlagsRoundTrip) {
  Layout layout(xFoxPro);
  const TDbfFieldDef& name = layout.Add('C', 4);
  TDbfFieldDef& count = layout.Add('I', 4);
  TDbfFieldDef& note = layout.Add('C', 3);
  TDbfFieldDef& flags = layout.Add('0', 1);
  count.SetNullPosition(0);
  note.SetNullPosition(9);  // beyond the one flag byte: no bit, never touched
  TFieldCodecContext& context = layout.Context();
  context.null_field = &flags;
  // The bytes by field: "abcd" for name, 1 for count, "xyz" for note, and F0 for the flags.
  std::vector<uint8_t> record = layout.Record("abcd\x01\x00\x00\x00xyz\xF0"sv);

  EXPECT_TRUE(ReadFieldValue(context, name, ftString, record.data(), nullptr, false));
  EXPECT_TRUE(ReadFieldValue(context, count, ftInteger, record.data(), nullptr, false));

  // Writing null sets count's bit, turning F0 into F1, and zeroes its bytes; writing 3 below
  // clears the bit again.
  WriteFieldValue(context, count, ftInteger, nullptr, record.data(), false);
  EXPECT_EQ(FieldBytes(record, flags), "\xF1"sv);
  EXPECT_EQ(FieldBytes(record, count), std::string(4, '\0'));
  EXPECT_FALSE(ReadFieldValue(context, count, ftInteger, record.data(), nullptr, false));

  const int32_t value = 3;
  WriteFieldValue(context, count, ftInteger, &value, record.data(), false);
  EXPECT_EQ(FieldBytes(record, flags), "\xF0"sv);
  EXPECT_TRUE(ReadFieldValue(context, count, ftInteger, record.data(), nullptr, false));

  // With no bit to set, a null only blanks note's text with spaces, and the flags stay F0.
  WriteFieldValue(context, note, ftString, nullptr, record.data(), false);
  EXPECT_EQ(FieldBytes(record, flags), "\xF0"sv);
  EXPECT_EQ(FieldBytes(record, note), "   ");

  // The flag field itself reads as raw bytes through ftBytes.
  uint8_t raw = 0;
  ASSERT_TRUE(ReadFieldValue(context, flags, ftBytes, record.data(), &raw, false));
  EXPECT_EQ(raw, 0xF0);
}

}  // namespace
}  // namespace xdbf::dbf
