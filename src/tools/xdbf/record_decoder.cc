/*
 * Turns the raw bytes of one field of a record image into an output cell: null, a JSON number, a
 * flag or UTF-8 text. The constructor makes one Column per field, skipping the null-flags field,
 * with its offset, a byte length clipped to what the record really gives it, the place of its null
 * bit, a display width and its alignment. It also probes the code page once, so Text can skip
 * conversion for plain ASCII. Decode checks the null bit and then chooses by kind. Text kinds are
 * trimmed and parsed here, binary kinds are read through the table's ReadFieldValue, and memo
 * kinds go through Memo. A cell's text points into number_, scratch_ or the record itself, so it
 * lasts only until the next call.
 */
#include "tools/xdbf/record_decoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dbf/byte_order.h"
#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/text_case.h"
#include "tools/xdbf/digits.h"
#include "tools/xdbf/output.h"

namespace xdbf::tool {
namespace {

using dbf::TFieldType;
using Kind = RecordDecoder::Kind;

// Character and numeric columns are as wide as the field, but never wider than this.
constexpr int kMaxNaturalWidth = 40;

bool IsBlank(char c) {
  return c == ' ' || c == '\0';
}

// Without trailing spaces and NULs; long runs of spaces are skipped eight bytes at a time.
std::string_view TrimRightBlanks(std::string_view text) {
  // The eight-byte compare only skips runs made wholly of spaces; NULs and the last bytes are
  // trimmed one at a time below. For 2 letters followed by 18 spaces, n goes from 20 to 12 to 4,
  // and the byte loop then takes it to 2.
  size_t n = text.size();
  constexpr uint64_t kEightSpaces = 0x2020202020202020ull;
  for (uint64_t word; n >= 8; n -= 8) {
    // memcpy reads the eight bytes without needing them to be aligned.
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != kEightSpaces) break;
  }
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string_view TrimBlanks(std::string_view text) {
  text = TrimRightBlanks(text);
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Digits of a block number; more is damage, and the value stays within 64 bits.
constexpr size_t kMaxBlockDigits = 18;

// The month must be between 1 and 12; ParseDate checks this before it calls here.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && platform::IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "yyyymmdd" checked as a calendar date; false for anything else.
bool ParseDate(std::string_view text, int& year, int& month, int& day) {
  int64_t y, m, d;
  if (text.size() != 8 || !ParseDigits(text.substr(0, 4), 4, y) ||
      !ParseDigits(text.substr(4, 2), 2, m) || !ParseDigits(text.substr(6, 2), 2, d))
    return false;
  // Each part is checked against the calendar, so day 31 in a 30-day month, or month 13, gives
  // false.
  if (y < 1 || m < 1 || m > 12 || d < 1 ||
      d > DaysInMonth(static_cast<int>(y), static_cast<int>(m)))
    return false;
  year = static_cast<int>(y);
  month = static_cast<int>(m);
  day = static_cast<int>(d);
  return true;
}

// Writes exactly width digits, padded with zeros, and drops any higher digits; the value is taken
// to be non-negative.
void PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

// "yyyy-mm-dd" into out (10 bytes), and "Thh:mm:ss" after it (9 more) when with_time.
size_t FormatDateTime(char* out, int year, int month, int day, bool with_time, int hour = 0,
                      int minute = 0, int second = 0) {
  PutDigits(out, year, 4);
  out[4] = '-';
  PutDigits(out + 5, month, 2);
  out[7] = '-';
  PutDigits(out + 8, day, 2);
  if (!with_time) return 10;
  out[10] = 'T';
  PutDigits(out + 11, hour, 2);
  out[13] = ':';
  PutDigits(out + 14, minute, 2);
  out[16] = ':';
  PutDigits(out + 17, second, 2);
  return 19;
}

// Default column widths. Fixed-form kinds get the length of their printed form: 10 for a date, 5
// for "false", 11 for a signed 32-bit number, and 19 for a date with its time.
int NaturalWidth(Kind kind, int size) {
  switch (kind) {
    case Kind::kCharacter:
    case Kind::kNumeric:
      return std::min(size, kMaxNaturalWidth);
    case Kind::kDate:
      return 10;
    case Kind::kLogical:
      return 5;
    case Kind::kInteger:
    case Kind::kAutoIncrement:
      return 11;
    case Kind::kFloat:
    case Kind::kCurrency:
      return 20;
    case Kind::kDateTime:
    case Kind::kTextDateTime:
      return 19;
    default:
      return 30;
  }
}

}  // namespace

RecordDecoder::RecordDecoder(dbf::TDbfFile& table) : table_(table) {
  const dbf::TDbfFieldDefs& defs = table.FieldDefs();
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  const uint32_t record_size = table.RecordSize();
  const dbf::TDbfFieldDef* null_field = table.NullField();
  for (int i = 0; i < defs.Count(); ++i) {
    const dbf::TDbfFieldDef& field = defs.Items(i);
    if (field.NativeFieldType() == dbf::kNullFlagsLetter) continue;
    Column column;
    column.name = field.FieldName();
    column.field_no = i;
    column.letter = field.NativeFieldType();
    column.kind = FieldKindOf(field, foxpro);
    column.offset = static_cast<uint32_t>(field.Offset());
    // The engine places each field after the stored length of the one before, which a
    // damaged descriptor can make shorter than the type's size.
    const uint32_t next =
        i + 1 < defs.Count() ? static_cast<uint32_t>(defs.Items(i + 1).Offset()) : record_size;
    // The span is zero when the next field does not start after this one.
    const uint32_t span = next > column.offset ? next - column.offset : 0;
    column.size = static_cast<uint32_t>(std::max(field.Size(), 0));
    // The length is the smallest of the defined size, the span up to the next field, and the bytes
    // left in the record. With size 8, offset 10 and the next field at 14, the length is 4, so
    // whole stays false for that field.
    column.length = std::min(column.size, std::min(span, record_size - column.offset));
    // The null bit is bit NullPosition % 8 of byte NullPosition / 8 of the null-flags field. It is
    // used only when that byte lies inside both that field and the record. For NullPosition 10,
    // that is byte 1 of the field with mask 0x04.
    if (null_field != nullptr && field.NullPosition() >= 0 &&
        field.NullPosition() / 8 < null_field->Size()) {
      const int64_t index = null_field->Offset() + field.NullPosition() / 8;
      if (index < record_size) {
        column.null_index = index;
        column.null_mask = static_cast<uint8_t>(1u << (field.NullPosition() % 8));
      }
    }
    column.natural_width = NaturalWidth(column.kind, field.Size());
    column.right_aligned = column.kind == Kind::kNumeric || column.kind == Kind::kInteger ||
                           column.kind == Kind::kAutoIncrement || column.kind == Kind::kFloat ||
                           column.kind == Kind::kCurrency;
    columns_.push_back(std::move(column));
  }
  // Converts all 128 ASCII codes once; if they come back unchanged, ASCII text can be passed on
  // without conversion.
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  table_.TextToUtf8(ascii, scratch_);
  ascii_identity_ = scratch_ == ascii;
  converts_to_utf8_ = platform::IsCodePageInstalled(table_.UseCodePage());
}

Cell RecordDecoder::Text(std::string_view bytes) {
  // The fast path returns a view of the record bytes themselves, with no copy made.
  if (ascii_identity_ && platform::IsAscii(bytes)) return {CellKind::kText, false, bytes, true};
  table_.TextToUtf8(bytes, scratch_);
  return {CellKind::kText, false, scratch_, converts_to_utf8_};
}

Cell RecordDecoder::Number(std::string_view text) {
  return {CellKind::kNumber, false, text};
}

Cell RecordDecoder::Memo(const Column& column, int64_t block) {
  dbf::TMemoFile* memo_file = table_.MemoFile();
  // Block 0, a negative block, a missing memo file or an empty memo all read as null.
  if (block <= 0 || memo_file == nullptr) return {};
  memo_file->ReadMemo(block, memo_);
  if (memo_.empty()) return {};
  if (column.kind == Kind::kMemoText || column.kind == Kind::kFoxMemoText) return Text(memo_);
  scratch_.clear();
  // Binary memos come out as base64 text, which is always well-formed UTF-8.
  AppendBase64(memo_, scratch_);
  return {CellKind::kText, false, scratch_, true};
}

Cell RecordDecoder::Decode(const Column& column, const uint8_t* record) {
  // A set null bit makes the cell null, whatever bytes the field holds.
  if (column.null_index >= 0 && (record[column.null_index] & column.null_mask) != 0) return {};
  const uint8_t* p = record + column.offset;
  const std::string_view raw(reinterpret_cast<const char*>(p), column.length);
  // Binary kinds are read only when the field has its full size; a clipped field reads as null.
  const bool whole = column.length == column.size;

  switch (column.kind) {
    case Kind::kCharacter: {
      const std::string_view text = TrimRightBlanks(raw);
      if (text.empty()) return {};
      return Text(text);
    }
    case Kind::kNumeric: {
      const std::string_view text = TrimBlanks(raw);
      // The +2 leaves room in number_ for what NormalizeNumber may add. A length of 0 from it
      // means the text is not a number.
      if (text.empty() || text.size() + 2 > sizeof number_) return {};
      const size_t length = NormalizeNumber(text, number_);
      if (length == 0) return {};
      return Number({number_, length});
    }
    case Kind::kDate: {
      int year, month, day;
      if (!ParseDate(TrimBlanks(raw), year, month, day)) return {};
      return {CellKind::kText, false, {number_, FormatDateTime(number_, year, month, day, false)}};
    }
    case Kind::kLogical: {
      if (raw.empty()) return {};
      // Only the first byte counts; any other letter, such as a space or '?', reads as null.
      switch (raw[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          return {CellKind::kBool, true, {}};
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          return {CellKind::kBool, false, {}};
        default:
          return {};
      }
    }
    case Kind::kMemoText:
    case Kind::kMemoBinary: {
      int64_t block = 0;
      // A block number with more than 18 digits, or with text that is not digits, reads as null.
      if (!ParseDigits(TrimBlanks(raw), kMaxBlockDigits, block)) return {};
      return Memo(column, block);
    }
    case Kind::kFoxMemoText:
    case Kind::kFoxMemoBinary:
      // FoxPro memo fields hold the block number as a 4-byte little-endian integer.
      if (column.length < 4) return {};
      return Memo(column, dbf::GetLE32(p));
    case Kind::kInteger:
    case Kind::kAutoIncrement: {
      int32_t value = 0;
      if (!whole || !table_.ReadFieldValue(column.field_no, TFieldType::ftInteger, record, &value))
        return {};
      // The 64-byte buffer holds any int32, so the result of to_chars needs no check.
      auto end = std::to_chars(number_, number_ + sizeof number_, value).ptr;
      return Number({number_, static_cast<size_t>(end - number_)});
    }
    case Kind::kFloat: {
      double value = 0;
      if (!whole || !table_.ReadFieldValue(column.field_no, TFieldType::ftFloat, record, &value) ||
          !std::isfinite(value))
        return {};
      // to_chars without a precision gives the shortest text that reads back as the same double.
      auto end = std::to_chars(number_, number_ + sizeof number_, value).ptr;
      return Number({number_, static_cast<size_t>(end - number_)});
    }
    case Kind::kCurrency: {
      int64_t value = 0;
      if (!whole || !table_.ReadFieldValue(column.field_no, TFieldType::ftBCD, record, &value))
        return {};
      return Number({number_, CurrencyText(value, number_)});
    }
    case Kind::kDateTime: {
      double value = 0;
      if (!whole ||
          !table_.ReadFieldValue(column.field_no, TFieldType::ftDateTime, record, &value) ||
          !std::isfinite(value))
        return {};
      int year, month, day, hour, minute, second, millisecond;
      platform::DecodeDate(value, year, month, day);
      // A year of 0 from DecodeDate is taken to mean the value holds no date.
      if (year == 0) return {};
      platform::DecodeTime(value, hour, minute, second, millisecond);
      return {CellKind::kText,
              false,
              {number_, FormatDateTime(number_, year, month, day, true, hour, minute, second)}};
    }
    case Kind::kTextDateTime: {
      const std::string_view text = TrimBlanks(raw);
      int year, month, day;
      // The stored text must be exactly yyyymmdd, or yyyymmddhhmmss with the hour up to 23 and the
      // minutes and seconds up to 59; any other length reads as null.
      if (text.size() < 8 || !ParseDate(text.substr(0, 8), year, month, day)) return {};
      int64_t hour = 0, minute = 0, second = 0;
      if (text.size() != 8 &&
          (text.size() != 14 || !ParseDigits(text.substr(8, 2), 2, hour) ||
           !ParseDigits(text.substr(10, 2), 2, minute) ||
           !ParseDigits(text.substr(12, 2), 2, second) || hour > 23 || minute > 59 || second > 59))
        return {};
      return {CellKind::kText,
              false,
              {number_, FormatDateTime(number_, year, month, day, true, static_cast<int>(hour),
                                       static_cast<int>(minute), static_cast<int>(second))}};
    }
    // The constructor never makes a column for the null-flags field, so this kind falls through to
    // a null cell.
    case Kind::kNullFlags:
      break;
  }
  return {};
}

}  // namespace xdbf::tool
