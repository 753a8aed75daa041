/*
 * Turns JSON objects into record images for one table and hands them to the dataset. The
 * constructor classifies every field once into kinds_, notes the binary fields, and maps field
 * names to field numbers. Append parses a line and starts from the engine's blank record. Fill
 * then resets given_ and the pending memos, and SetValue checks and writes each value into image_.
 * Memo texts are only queued, and WriteMemos stores them after every value has passed, so a
 * refused field leaves the memo file alone; if the engine then refuses the record, Append takes
 * the memo file back to memo_end_.
 */
#include "tools/xdbf/record_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/text_case.h"
#include "tools/xdbf/digits.h"
#include "tools/xdbf/output.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// "yyyy-mm-dd", optionally followed by "Thh:mm:ss" (or a space instead of "T") and up to
// three digits of milliseconds after a point.
bool ParseDateTimeText(std::string_view text, bool allow_time, platform::TDateTime& out) {
  // The separators at 4 and 7 sit at fixed places. Whether the day exists, as in "2023-02-30", is
  // left to TryEncodeDate.
  int year, month, day;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ParseDigits(text.substr(0, 4), 4, year) || !ParseDigits(text.substr(5, 2), 2, month) ||
      !ParseDigits(text.substr(8, 2), 2, day))
    return false;
  platform::TDateTime date = 0;
  if (!platform::TryEncodeDate(year, month, day, date)) return false;
  // Exactly ten characters is a date alone. Anything longer must be a time, which date fields
  // (allow_time false) refuse.
  if (text.size() == 10) {
    out = date;
    return true;
  }
  if (!allow_time) return false;
  int hour, minute, second, millisecond = 0;
  // "yyyy-mm-ddThh:mm:ss" is 19 characters, so nothing shorter can hold a time.
  if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':' || !ParseDigits(text.substr(11, 2), 2, hour) ||
      !ParseDigits(text.substr(14, 2), 2, minute) || !ParseDigits(text.substr(17, 2), 2, second))
    return false;
  if (text.size() > 19) {
    // The fraction starts after the point at index 19.
    const std::string_view fraction = text.substr(20);
    if (text[19] != '.' || fraction.size() > 3 || !ParseDigits(fraction, 3, millisecond))
      return false;
    // Pads the fraction to milliseconds: ".5" reads as 5, then 50, then 500.
    for (size_t i = fraction.size(); i < 3; ++i) millisecond *= 10;
  }
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(hour, minute, second, millisecond, time)) return false;
  // Before 1899-12-30 the day count is negative and the time of day counts away from zero.
  out = date < 0 ? date - time : date + time;
  return true;
}

// Callers pass only non-null values here, so the last branch is left for objects.
std::string JsonTypeName(const json& value) {
  return value.is_string()    ? "text"
         : value.is_boolean() ? "a boolean"
         : value.is_number()  ? "a number"
         : value.is_array()   ? "an array"
                              : "an object";
}

}  // namespace

using dbf::TFieldType;
using nlohmann::json;
using Kind = FieldKind;

// image_ holds one record's bytes and given_ holds one flag per field; both are reused for every
// record.
RecordBuilder::RecordBuilder(dataset::TxDbf& dataset)
    : dataset_(dataset),
      table_(*dataset.DbfFile()),
      image_(table_.RecordSize()),
      given_(table_.FieldDefs().Count()) {
  dbf::TDbfFile& table = table_;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const dbf::TDbfFieldDef& field = table.FieldDefs().Items(i);
    kinds_.push_back(FieldKindOf(field, foxpro));
    const Kind kind = kinds_.back();
    // Only these kinds are checked by BlankBinaryDefaults, and only when their bytes lie inside
    // the record, so the check never reads past image_.
    const bool binary = kind == Kind::kFoxMemoBinary || kind == Kind::kInteger ||
                        kind == Kind::kAutoIncrement || kind == Kind::kFloat ||
                        kind == Kind::kCurrency || kind == Kind::kDateTime;
    if (binary && field.Offset() + field.Size() <= static_cast<int>(table.RecordSize()))
      binary_fields_.push_back(i);
    // Keyed by the stored field name; FindField looks keys up in upper case.
    by_name_.emplace(field.FieldName(), i);
  }
}

int64_t RecordBuilder::Append(std::string_view line) {
  json object;
  try {
    object = json::parse(line);
  } catch (const json::exception& e) {
    throw InputError(std::string("not valid JSON: ") + e.what());
  }
  if (!object.is_object()) throw InputError("expected a JSON object");
  // Each line starts from the engine's default record. memo_end_ is cleared so a rollback covers
  // only this line's memos.
  table_.InitRecord(image_.data());
  BlankBinaryDefaults();
  memo_end_.reset();
  try {
    // record_keys is true here: "_recno" is skipped and "_deleted" is honoured.
    const bool deleted = Fill(object, true);
    if (deleted) image_[0] = '*';
    return dataset_.AppendRecordImage(image_.data());
  } catch (...) {
    // The engine refused the record after its memos were written (a lock, a key, a damaged
    // file): the line leaves the memo file as it was too.
    if (memo_end_) table_.MemoFile()->TakeBackTo(*memo_end_, memo_written_end_);
    throw;
  }
}

// The caller's image changes only after Fill succeeds; a refused value throws before the copy
// back. Without record keys, "_recno" and "_deleted" are looked up as field names.
void RecordBuilder::Change(const json& object, uint8_t* image) {
  std::copy_n(image, image_.size(), image_.begin());
  Fill(object, false);
  std::copy_n(image_.begin(), image_.size(), image);
}

// Text from a flat source, such as a CSV cell, becomes a value SetValue takes. The field is looked
// up before the empty test, so an unknown name is refused even when the cell is empty; an empty
// cell is null.
json RecordBuilder::ValueFromText(const std::string& name, const std::string& text) const {
  const int field_no = FindField(name, platform::AsciiUpperCase(name));
  if (text.empty()) return nullptr;
  switch (kinds_[field_no]) {
    case Kind::kCharacter:
    case Kind::kDate:
    case Kind::kMemoText:
    case Kind::kFoxMemoText:
    case Kind::kMemoBinary:
    case Kind::kFoxMemoBinary:
    case Kind::kDateTime:
    case Kind::kTextDateTime:
      return text;
    case Kind::kLogical: {
      const std::string upper = platform::AsciiUpperCase(text);
      if (upper == "TRUE" || upper == "T") return true;
      if (upper == "FALSE" || upper == "F") return false;
      // Refuse always throws, so the logical case never falls into the number parse below.
      Refuse(field_no, "expects true or false, not \"" + text + "\"");
    }
    default: {
      // The non-throwing parse marks bad text as discarded, so "abc" is refused with the field's
      // name rather than a parser message; plain JSON grammar applies, so "007" is refused too.
      json number = json::parse(text, nullptr, false);
      if (number.is_discarded() || !number.is_number())
        Refuse(field_no, "expects a number, not \"" + text + "\"");
      return number;
    }
  }
}

// Puts the object's values into image_; answers whether "_deleted" asked for a deleted
// record (only where allowed).
bool RecordBuilder::Fill(const json& object, bool record_keys) {
  // given_ also catches the same field named twice with different case: {"name":1,"NAME":2} maps
  // both keys to one field number.
  std::fill(given_.begin(), given_.end(), false);
  pending_count_ = 0;
  bool deleted = false;
  for (const auto& [key, value] : object.items()) {
    const std::string upper = platform::AsciiUpperCase(key);
    if (record_keys && upper == "_RECNO") continue;
    if (record_keys && upper == "_DELETED") {
      if (!value.is_null() && !value.is_boolean())
        throw InputError("\"_deleted\" expects true or false, not " + JsonTypeName(value));
      deleted = value.is_boolean() && value.get<bool>();
      continue;
    }
    const int field_no = FindField(key, upper);
    if (given_[field_no]) throw InputError("field \"" + upper + "\" is given twice");
    given_[field_no] = true;
    SetValue(field_no, value);
  }
  // Memos are stored only once every value has been accepted.
  WriteMemos();
  return deleted;
}

// The engine's default record leaves some binary fields (FoxPro doubles, date-times and
// 4-byte blob numbers) as spaces, which read back as values; they are stored as null.
void RecordBuilder::BlankBinaryDefaults() {
  for (int field_no : binary_fields_) {
    const dbf::TDbfFieldDef& field = table_.FieldDefs().Items(field_no);
    const auto first = image_.begin() + field.Offset();
    // Only a field that is all spaces is blanked; a default that holds anything else stays.
    if (std::all_of(first, first + field.Size(), [](uint8_t b) { return b == ' '; }))
      Blank(field_no);
  }
}

// ASCII upper case is tried first; the UTF-8 upper case reaches field names with non-ASCII
// letters.
int RecordBuilder::FindField(const std::string& key, const std::string& upper) const {
  auto it = by_name_.find(upper);
  if (it == by_name_.end()) it = by_name_.find(platform::Utf8UpperCase(key));
  if (it == by_name_.end()) throw InputError("no field \"" + key + "\" in the table");
  return it->second;
}

void RecordBuilder::Refuse(int field_no, const std::string& why) const {
  throw InputError("field \"" + table_.FieldDefs().Items(field_no).FieldName() + "\": " + why);
}

void RecordBuilder::Expect(int field_no, bool ok, const char* wanted, const json& value) const {
  if (!ok) Refuse(field_no, std::string("expects ") + wanted + ", not " + JsonTypeName(value));
}

void RecordBuilder::Write(int field_no, TFieldType type, const void* source) {
  table_.WriteFieldValue(field_no, type, source, image_.data());
}

// A write with no type and no source stores the field's null form.
void RecordBuilder::Blank(int field_no) {
  Write(field_no, TFieldType::ftUnknown, nullptr);
  // The engine keeps FoxPro's 4-byte blob numbers as text; they are a binary word.
  if (kinds_[field_no] == Kind::kFoxMemoBinary)
    dbf::PutLE32(image_.data() + table_.FieldDefs().Items(field_no).Offset(), 0);
}

void RecordBuilder::SetValue(int field_no, const json& value) {
  const dbf::TDbfFieldDef& field = table_.FieldDefs().Items(field_no);
  const Kind kind = kinds_[field_no];
  // Refused before the null test, so even null is not accepted for this field.
  if (kind == Kind::kNullFlags) Refuse(field_no, "the table keeps this field itself");
  if (value.is_null()) {
    Blank(field_no);
    return;
  }
  switch (kind) {
    case Kind::kCharacter: {
      Expect(field_no, value.is_string(), "text", value);
      ToTableText(field_no, value.get_ref<const std::string&>());
      // The field is written from c_str(), which would end the text at an embedded NUL.
      if (text_.find('\0') != std::string::npos) Refuse(field_no, "text holds a NUL character");
      // The length counts bytes after code page conversion, so a field of length 10 refuses a text
      // that converts to 12 bytes.
      if (text_.size() > static_cast<size_t>(field.Size())) {
        Refuse(field_no, "text of " + std::to_string(text_.size()) +
                             " bytes does not fit the field's length " +
                             std::to_string(field.Size()));
      }
      Write(field_no, TFieldType::ftString, text_.c_str());
      break;
    }
    case Kind::kNumeric:
      SetNumeric(field_no, field, value);
      break;
    case Kind::kDate: {
      Expect(field_no, value.is_string(), "a date \"YYYY-MM-DD\"", value);
      platform::TDateTime date = 0;
      if (!ParseDateTimeText(value.get_ref<const std::string&>(), false, date))
        Refuse(field_no, "\"" + value.get<std::string>() + "\" is not a date YYYY-MM-DD");
      Write(field_no, TFieldType::ftDate, &date);
      break;
    }
    case Kind::kLogical: {
      Expect(field_no, value.is_boolean(), "true or false", value);
      const uint16_t flag = value.get<bool>() ? 1 : 0;
      Write(field_no, TFieldType::ftBoolean, &flag);
      break;
    }
    case Kind::kMemoText:
    case Kind::kFoxMemoText:
      Expect(field_no, value.is_string(), "text", value);
      ToTableText(field_no, value.get_ref<const std::string&>());
      // Only queued here; Fill writes it after the whole record has passed.
      AddPending(field_no, text_);
      break;
    case Kind::kMemoBinary:
    case Kind::kFoxMemoBinary:
      Expect(field_no, value.is_string(), "base64 text", value);
      if (!DecodeBase64(value.get_ref<const std::string&>(), text_))
        Refuse(field_no, "the text is not base64");
      AddPending(field_no, text_);
      break;
    case Kind::kInteger: {
      Expect(field_no, value.is_number(), "an integer", value);
      const int32_t number = Int32Of(field_no, value);
      Write(field_no, TFieldType::ftInteger, &number);
      break;
    }
    case Kind::kAutoIncrement:
      // Refuse throws, so this case never falls into kFloat.
      Refuse(field_no, "the table numbers this field itself; give null or leave it out");
    case Kind::kFloat: {
      Expect(field_no, value.is_number(), "a number", value);
      const double number = value.get<double>();
      Write(field_no, TFieldType::ftFloat, &number);
      break;
    }
    case Kind::kCurrency: {
      Expect(field_no, value.is_number(), "a number", value);
      const int64_t amount = CurrencyOf(field_no, value);
      Write(field_no, TFieldType::ftBCD, &amount);
      break;
    }
    case Kind::kDateTime:
    case Kind::kTextDateTime: {
      Expect(field_no, value.is_string(), "a date-time \"YYYY-MM-DDThh:mm:ss\"", value);
      platform::TDateTime stamp = 0;
      const std::string& text = value.get_ref<const std::string&>();
      if (!ParseDateTimeText(text, true, stamp))
        Refuse(field_no, "\"" + text + "\" is not a date-time YYYY-MM-DDThh:mm:ss");
      if (kind == Kind::kDateTime) {
        Write(field_no, TFieldType::ftDateTime, &stamp);
      } else {
        // Fourteen digits and the terminator: "2024-01-02T03:04:05.250" becomes "20240102030405",
        // and the milliseconds are dropped.
        char digits[15];
        int year, month, day, hour, minute, second, millisecond;
        platform::DecodeDate(stamp, year, month, day);
        platform::DecodeTime(stamp, hour, minute, second, millisecond);
        std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", year, month, day, hour,
                      minute, second);
        Write(field_no, TFieldType::ftString, digits);
      }
      break;
    }
    case Kind::kNullFlags:
      break;
  }
}

// Text in the table's code page, into text_; a character the code page has no byte for
// would be stored as '?', so it is refused.
void RecordBuilder::ToTableText(int field_no, const std::string& utf8) {
  // Refused here because the conversion would store such a character as '?' without a word.
  if (auto character = platform::FirstUnstorableCharacter(table_.UseCodePage(), utf8)) {
    Refuse(field_no, "\"" + *character + "\" cannot be stored in the table's code page " +
                         std::to_string(table_.UseCodePage()));
  }
  table_.Utf8ToText(utf8, text_);
}

// Numbers as the field's text holds them: whole numbers exactly, others rounded to the
// field's decimals; refused when the digits before the point do not fit.
void RecordBuilder::SetNumeric(int field_no, const dbf::TDbfFieldDef& field, const json& value) {
  Expect(field_no, value.is_number(), "a number", value);
  const int width = field.Size();
  const int decimals = field.Precision();
  size_t length = 0;
  // An unsigned value above the int64 maximum, or any field with decimals, goes the double route.
  const bool whole = decimals == 0 && value.is_number_integer() &&
                     !(value.is_number_unsigned() &&
                       value.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()});
  if (whole) {
    char digits[24];
    length = static_cast<size_t>(
        std::to_chars(digits, digits + sizeof digits, value.get<int64_t>()).ptr - digits);
  } else {
    // Wide enough for every double with the most decimals a field can have.
    constexpr int kWide = 400;
    char text[kWide];
    // The text comes out right-aligned in kWide columns, so the length is what follows the leading
    // spaces: 3.14159 with 2 decimals gives "3.14", length 4.
    dbf::FloatToText(value.get<double>(), kWide, decimals, text);
    const std::string_view formatted(text, kWide);
    length = formatted.size() - formatted.find_first_not_of(' ');
  }
  // For N(5,2), 123.456 formats as "123.46", six characters, and is refused.
  if (length > static_cast<size_t>(width)) {
    Refuse(field_no, value.dump() + " does not fit " + static_cast<char>(field.NativeFieldType()) +
                         "(" + std::to_string(width) + "," + std::to_string(decimals) + ")");
  }
  if (whole) {
    const int64_t number = value.get<int64_t>();
    Write(field_no, TFieldType::ftLargeint, &number);
  } else {
    const double number = value.get<double>();
    Write(field_no, TFieldType::ftFloat, &number);
  }
}

int32_t RecordBuilder::Int32Of(int field_no, const json& value) const {
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
  // 3.0 written as a float passes as 3, while 3.5 is refused.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::trunc(number) != number) Refuse(field_no, value.dump() + " is not a whole number");
    if (number < static_cast<double>(kLow) || number > static_cast<double>(kHigh))
      Refuse(field_no, value.dump() + " does not fit a 32-bit integer");
    return static_cast<int32_t>(number);
  }
  // Unsigned values are compared as uint64, so a huge value cannot wrap into range.
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= static_cast<uint64_t>(kHigh)
                        : value.get<int64_t>() >= kLow && value.get<int64_t>() <= kHigh;
  if (!fits) Refuse(field_no, value.dump() + " does not fit a 32-bit integer");
  return static_cast<int32_t>(value.get<int64_t>());
}

int64_t RecordBuilder::CurrencyOf(int field_no, const json& value) const {
  // The limit keeps the multiplication by 10000 inside int64: 12 becomes 120000.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
  if (value.is_number_integer()) {
    const bool fits = value.is_number_unsigned()
                          ? value.get<uint64_t>() <= uint64_t{kLimit}
                          : value.get<int64_t>() >= -kLimit && value.get<int64_t>() <= kLimit;
    if (!fits) Refuse(field_no, value.dump() + " is beyond the currency range");
    return value.get<int64_t>() * 10000;
  }
  // 1.23456 scales to 12345.6 and rounds to 12346. The negated test refuses NaN as well as values
  // near the int64 limit of about 9.22e18.
  const double scaled = value.get<double>() * 10000.0;
  if (!(std::fabs(scaled) < 9.2e18))
    Refuse(field_no, value.dump() + " is beyond the currency range");
  return std::llround(scaled);
}

void RecordBuilder::AddPending(int field_no, const std::string& bytes) {
  // Entries are reused from record to record, and pending_count_ counts the live ones, so their
  // string buffers keep their capacity.
  if (pending_count_ == pending_.size()) pending_.emplace_back();
  PendingMemo& memo = pending_[pending_count_++];
  memo.field_no = field_no;
  memo.bytes = bytes;
}

// Memo texts go to the memo file once the whole record has been accepted.
void RecordBuilder::WriteMemos() {
  if (pending_count_ == 0) return;
  dbf::TMemoFile* memo_file = table_.MemoFile();
  // Every memo is checked before any is written, so a missing memo file leaves nothing half
  // stored.
  for (size_t i = 0; i < pending_count_; ++i) {
    const PendingMemo& memo = pending_[i];
    if (!memo.bytes.empty() &&
        (memo_file == nullptr || dynamic_cast<dbf::TNullMemoFile*>(memo_file) != nullptr)) {
      throw std::runtime_error(table_.FileName() +
                               ": the memo file is missing; memo text "
                               "cannot be stored");
    }
  }
  for (size_t i = 0; i < pending_count_; ++i) {
    const PendingMemo& memo = pending_[i];
    int64_t block = 0;
    if (!memo.bytes.empty()) {
      // Taken at the first memo of the record only; this is the point Append rolls back to.
      if (!memo_end_) memo_end_ = memo_file->End();
      // Clears the error flag so an earlier failure is not charged to this write.
      memo_file->ResetError();
      memo_file->WriteMemo(block, 0, memo.bytes);
      memo_written_end_ = memo_file->ActualLength();
      if (memo_file->WriteError()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
      // The block number is stored as a 32-bit word or an integer field, so a larger one is
      // treated as a write failure.
      if (block > std::numeric_limits<int32_t>::max())
        dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    }
    // FoxPro blob numbers go straight in as a binary word, with 0 for an empty memo.
    if (kinds_[memo.field_no] == Kind::kFoxMemoBinary) {
      const dbf::TDbfFieldDef& field = table_.FieldDefs().Items(memo.field_no);
      dbf::PutLE32(image_.data() + field.Offset(), static_cast<uint32_t>(block));
    } else if (block == 0) {
      Blank(memo.field_no);
    } else {
      const int32_t number = static_cast<int32_t>(block);
      Write(memo.field_no, TFieldType::ftInteger, &number);
    }
  }
}

}  // namespace xdbf::tool
