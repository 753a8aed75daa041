#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "dataset/table_dataset.h"
#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/table_index.h"
#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/path.h"
#include "platform/text_case.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

using dbf::TFieldType;
using nlohmann::json;

// Input that does not describe a record of the table; reported with its line number.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind {
  kCharacter,
  kNumeric,
  kDate,
  kLogical,
  kMemoText,
  kBlob,         // base64, block number as text
  kFoxBlobWord,  // base64, block number as a 4-byte word
  kInteger,
  kAutoIncrement,
  kFloat,
  kCurrency,
  kDateTime,
  kTextDateTime,  // "yyyymmddhhmmss"
  kNotWritable,
};

Kind KindOf(const dbf::TDbfFieldDef& field, bool foxpro) {
  switch (field.NativeFieldType()) {
    case 'N':
    case 'F':
      return Kind::kNumeric;
    case 'D':
      return Kind::kDate;
    case 'L':
      return Kind::kLogical;
    case 'M':
      return Kind::kMemoText;
    case 'G':
      return foxpro && field.Size() == 4 ? Kind::kFoxBlobWord : Kind::kBlob;
    case 'B':
      return foxpro ? Kind::kFloat : Kind::kBlob;
    case 'I':
      return Kind::kInteger;
    case '+':
      return Kind::kAutoIncrement;
    case 'O':
      return Kind::kFloat;
    case 'Y':
      return Kind::kCurrency;
    case '@':
      return Kind::kDateTime;
    case 'T':
      return foxpro ? Kind::kDateTime : Kind::kTextDateTime;
    case dbf::kNullFlagsLetter:
      return Kind::kNotWritable;
    default:
      return Kind::kCharacter;
  }
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool ParseFixedDigits(std::string_view text, int& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return !text.empty();
}

// "yyyy-mm-dd", optionally followed by "Thh:mm:ss" (or a space instead of "T") and up to
// three digits of milliseconds after a point.
bool ParseDateTimeText(std::string_view text, bool allow_time, platform::TDateTime& out) {
  int year, month, day;
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !ParseFixedDigits(text.substr(0, 4), year) || !ParseFixedDigits(text.substr(5, 2), month) ||
      !ParseFixedDigits(text.substr(8, 2), day))
    return false;
  platform::TDateTime date = 0;
  if (!platform::TryEncodeDate(year, month, day, date)) return false;
  if (text.size() == 10) {
    out = date;
    return true;
  }
  if (!allow_time) return false;
  int hour, minute, second, millisecond = 0;
  if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' ||
      text[16] != ':' || !ParseFixedDigits(text.substr(11, 2), hour) ||
      !ParseFixedDigits(text.substr(14, 2), minute) ||
      !ParseFixedDigits(text.substr(17, 2), second))
    return false;
  if (text.size() > 19) {
    const std::string_view fraction = text.substr(20);
    if (text[19] != '.' || fraction.size() > 3 || !ParseFixedDigits(fraction, millisecond))
      return false;
    for (size_t i = fraction.size(); i < 3; ++i) millisecond *= 10;
  }
  platform::TDateTime time = 0;
  if (!platform::TryEncodeTime(hour, minute, second, millisecond, time)) return false;
  // Before 1899-12-30 the day count is negative and the time of day counts away from zero.
  out = date < 0 ? date - time : date + time;
  return true;
}

std::string JsonTypeName(const json& value) {
  return value.is_string()    ? "text"
         : value.is_boolean() ? "a boolean"
         : value.is_number()  ? "a number"
         : value.is_array()   ? "an array"
                              : "an object";
}

class RecordBuilder {
 public:
  explicit RecordBuilder(dataset::TxDbf& dataset)
      : dataset_(dataset),
        table_(*dataset.DbfFile()),
        image_(table_.RecordSize()),
        given_(table_.FieldDefs().Count()) {
    dbf::TDbfFile& table = table_;
    const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const dbf::TDbfFieldDef& field = table.FieldDefs().Items(i);
      kinds_.push_back(KindOf(field, foxpro));
      const Kind kind = kinds_.back();
      const bool binary = kind == Kind::kFoxBlobWord || kind == Kind::kInteger ||
                          kind == Kind::kAutoIncrement || kind == Kind::kFloat ||
                          kind == Kind::kCurrency || kind == Kind::kDateTime;
      if (binary && field.Offset() + field.Size() <= static_cast<int>(table.RecordSize()))
        binary_fields_.push_back(i);
      by_name_.emplace(field.FieldName(), i);
    }
  }

  // Appends the record one JSON object describes and answers its number. Every value is
  // checked before anything is written, so a refused line leaves the table as it was.
  int64_t Append(std::string_view line) {
    json object;
    try {
      object = json::parse(line);
    } catch (const json::exception& e) {
      throw InputError(std::string("not valid JSON: ") + e.what());
    }
    if (!object.is_object()) throw InputError("expected a JSON object");
    table_.InitRecord(image_.data());
    BlankBinaryDefaults();
    const bool deleted = Fill(object, true);
    if (deleted) image_[0] = '*';
    return dataset_.AppendRecordImage(image_.data());
  }

  // Stores the values of a JSON object of fields into a record image of the table (the record
  // being edited): the other fields keep what they hold.
  void Change(const json& object, uint8_t* image) {
    std::copy_n(image, image_.size(), image_.begin());
    Fill(object, false);
    std::copy_n(image_.begin(), image_.size(), image);
  }

  // A field's value given as command-line text, in the JSON form its kind takes: text for
  // text, dates and blobs, true or false for logicals, a number otherwise; empty for null.
  json ValueFromText(const std::string& name, const std::string& text) const {
    const int field_no = FindField(name, AsciiUpper(name));
    if (text.empty()) return nullptr;
    switch (kinds_[field_no]) {
      case Kind::kCharacter:
      case Kind::kDate:
      case Kind::kMemoText:
      case Kind::kBlob:
      case Kind::kFoxBlobWord:
      case Kind::kDateTime:
      case Kind::kTextDateTime:
        return text;
      case Kind::kLogical: {
        const std::string upper = AsciiUpper(text);
        if (upper == "TRUE" || upper == "T") return true;
        if (upper == "FALSE" || upper == "F") return false;
        Refuse(field_no, "expects true or false, not \"" + text + "\"");
      }
      default: {
        json number = json::parse(text, nullptr, false);
        if (number.is_discarded() || !number.is_number())
          Refuse(field_no, "expects a number, not \"" + text + "\"");
        return number;
      }
    }
  }

 private:
  // Puts the object's values into image_; answers whether "_deleted" asked for a deleted
  // record (only where allowed).
  bool Fill(const json& object, bool record_keys) {
    std::fill(given_.begin(), given_.end(), false);
    pending_count_ = 0;
    bool deleted = false;
    for (const auto& [key, value] : object.items()) {
      const std::string upper = AsciiUpper(key);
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
    WriteMemos();
    return deleted;
  }

  struct PendingMemo {
    int field_no = 0;
    std::string bytes;
  };

  // The engine's default record leaves some binary fields (FoxPro doubles, date-times and
  // 4-byte blob numbers) as spaces, which read back as values; they are stored as null.
  void BlankBinaryDefaults() {
    for (int field_no : binary_fields_) {
      const dbf::TDbfFieldDef& field = table_.FieldDefs().Items(field_no);
      const auto first = image_.begin() + field.Offset();
      if (std::all_of(first, first + field.Size(), [](uint8_t b) { return b == ' '; }))
        Blank(field_no);
    }
  }

  int FindField(const std::string& key, const std::string& upper) const {
    auto it = by_name_.find(upper);
    if (it == by_name_.end()) it = by_name_.find(platform::Utf8UpperCase(key));
    if (it == by_name_.end()) throw InputError("no field \"" + key + "\" in the table");
    return it->second;
  }

  [[noreturn]] void Refuse(int field_no, const std::string& why) const {
    throw InputError("field \"" + table_.FieldDefs().Items(field_no).FieldName() + "\": " + why);
  }

  void Expect(int field_no, bool ok, const char* wanted, const json& value) const {
    if (!ok) Refuse(field_no, std::string("expects ") + wanted + ", not " + JsonTypeName(value));
  }

  void Write(int field_no, TFieldType type, const void* source) {
    table_.WriteFieldValue(field_no, type, source, image_.data());
  }

  void Blank(int field_no) {
    Write(field_no, TFieldType::ftUnknown, nullptr);
    // The engine keeps FoxPro's 4-byte blob numbers as text; they are a binary word.
    if (kinds_[field_no] == Kind::kFoxBlobWord)
      dbf::PutLE32(image_.data() + table_.FieldDefs().Items(field_no).Offset(), 0);
  }

  void SetValue(int field_no, const json& value) {
    const dbf::TDbfFieldDef& field = table_.FieldDefs().Items(field_no);
    const Kind kind = kinds_[field_no];
    if (kind == Kind::kNotWritable) Refuse(field_no, "the table keeps this field itself");
    if (value.is_null()) {
      Blank(field_no);
      return;
    }
    switch (kind) {
      case Kind::kCharacter: {
        Expect(field_no, value.is_string(), "text", value);
        ToTableText(field_no, value.get_ref<const std::string&>());
        if (text_.find('\0') != std::string::npos) Refuse(field_no, "text holds a NUL character");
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
        Expect(field_no, value.is_string(), "text", value);
        ToTableText(field_no, value.get_ref<const std::string&>());
        AddPending(field_no, text_);
        break;
      case Kind::kBlob:
      case Kind::kFoxBlobWord:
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
      case Kind::kNotWritable:
        break;
    }
  }

  // Text in the table's code page, into text_; a character the code page has no byte for
  // would be stored as '?', so it is refused.
  void ToTableText(int field_no, const std::string& utf8) {
    if (auto character = platform::FirstUnstorableCharacter(table_.UseCodePage(), utf8)) {
      Refuse(field_no, "\"" + *character + "\" cannot be stored in the table's code page " +
                           std::to_string(table_.UseCodePage()));
    }
    table_.Utf8ToText(utf8, text_);
  }

  // Numbers as the field's text holds them: whole numbers exactly, others rounded to the
  // field's decimals; refused when the digits before the point do not fit.
  void SetNumeric(int field_no, const dbf::TDbfFieldDef& field, const json& value) {
    Expect(field_no, value.is_number(), "a number", value);
    const int width = field.Size();
    const int decimals = field.Precision();
    size_t length = 0;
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
      dbf::FloatToText(value.get<double>(), kWide, decimals, text);
      const std::string_view formatted(text, kWide);
      length = formatted.size() - formatted.find_first_not_of(' ');
    }
    if (length > static_cast<size_t>(width)) {
      Refuse(field_no, value.dump() + " does not fit " +
                           static_cast<char>(field.NativeFieldType()) + "(" +
                           std::to_string(width) + "," + std::to_string(decimals) + ")");
    }
    if (whole) {
      const int64_t number = value.get<int64_t>();
      Write(field_no, TFieldType::ftLargeint, &number);
    } else {
      const double number = value.get<double>();
      Write(field_no, TFieldType::ftFloat, &number);
    }
  }

  int32_t Int32Of(int field_no, const json& value) const {
    constexpr int64_t kLow = std::numeric_limits<int32_t>::min();
    constexpr int64_t kHigh = std::numeric_limits<int32_t>::max();
    if (value.is_number_float()) {
      const double number = value.get<double>();
      if (std::trunc(number) != number) Refuse(field_no, value.dump() + " is not a whole number");
      if (number < static_cast<double>(kLow) || number > static_cast<double>(kHigh))
        Refuse(field_no, value.dump() + " does not fit a 32-bit integer");
      return static_cast<int32_t>(number);
    }
    const bool fits = value.is_number_unsigned()
                          ? value.get<uint64_t>() <= static_cast<uint64_t>(kHigh)
                          : value.get<int64_t>() >= kLow && value.get<int64_t>() <= kHigh;
    if (!fits) Refuse(field_no, value.dump() + " does not fit a 32-bit integer");
    return static_cast<int32_t>(value.get<int64_t>());
  }

  int64_t CurrencyOf(int field_no, const json& value) const {
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
    if (value.is_number_integer()) {
      const bool fits = value.is_number_unsigned()
                            ? value.get<uint64_t>() <= uint64_t{kLimit}
                            : value.get<int64_t>() >= -kLimit && value.get<int64_t>() <= kLimit;
      if (!fits) Refuse(field_no, value.dump() + " is beyond the currency range");
      return value.get<int64_t>() * 10000;
    }
    const double scaled = value.get<double>() * 10000.0;
    if (!(std::fabs(scaled) < 9.2e18))
      Refuse(field_no, value.dump() + " is beyond the currency range");
    return std::llround(scaled);
  }

  void AddPending(int field_no, const std::string& bytes) {
    if (pending_count_ == pending_.size()) pending_.emplace_back();
    PendingMemo& memo = pending_[pending_count_++];
    memo.field_no = field_no;
    memo.bytes = bytes;
  }

  // Memo texts go to the memo file once the whole record has been accepted.
  void WriteMemos() {
    if (pending_count_ == 0) return;
    dbf::TMemoFile* memo_file = table_.MemoFile();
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
        memo_file->ResetError();
        memo_file->WriteMemo(block, 0, memo.bytes);
        if (memo_file->WriteError()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
        if (block > std::numeric_limits<int32_t>::max())
          dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
      }
      if (kinds_[memo.field_no] == Kind::kFoxBlobWord) {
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

  dataset::TxDbf& dataset_;
  dbf::TDbfFile& table_;
  std::vector<uint8_t> image_;
  std::vector<bool> given_;
  std::vector<Kind> kinds_;
  std::vector<int> binary_fields_;
  std::unordered_map<std::string, int> by_name_;
  std::vector<PendingMemo> pending_;
  size_t pending_count_ = 0;
  std::string text_;
};

// Raises for a table the tool must not write: one the engine cannot use or reads only
// best-effort (sizes its descriptors contradict), or one whose index file would be left
// behind. (Fields reaching past the record are refused by the engine.)
void CheckWritable(dbf::TDbfFile& table) {
  if (table.ForceClose() || table.LayoutDamaged() || table.RecordSize() == 0 ||
      table.FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  // An index file the table announces but no index engine keeps would be left behind by
  // every appended record.
  constexpr size_t kProductionIndexFlag = 28;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  const std::string index_name =
      platform::ChangeFileExt(table.FileName(), foxpro ? ".cdx" : ".mdx");
  if (table.HeaderSize() > kProductionIndexFlag && table.Header()[kProductionIndexFlag] != 0 &&
      table.ProductionIndex() == nullptr && platform::FileExists(index_name)) {
    throw std::runtime_error(table.FileName() + ": its index file " + index_name +
                             " is in a format this program does not keep up to date; "
                             "nothing written");
  }
}

// Whether the table announces a production index whose file is missing. Opening for writing
// would drop the announcement, and every tag with it, without a word.
bool AnnouncedIndexIsMissing(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::TPagedFileMode::ReadOnly);
  bool missing = false;
  table.SetOnIndexMissing([&missing](bool& delete_link) {
    missing = true;
    delete_link = true;  // read-only: nothing is written
  });
  table.Open();
  return missing;
}

// The table opened through the dataset, as the register opens it: shared, with its index
// files kept and its records locked while they change.
std::unique_ptr<dataset::TxDbf> OpenForWriting(const std::string& path, bool show_deleted,
                                               bool drop_missing_index) {
  // Made first: it installs the index engine, so the tables' index files open and are kept.
  auto table = std::make_unique<dataset::TxDbf>();
  // Opening for writing already rewrites the header, so the table is looked at read-only first.
  CheckWritable(*OpenForReading(path, 0));
  if (AnnouncedIndexIsMissing(path)) {
    const std::string index_name = dbf::ProductionIndexFileName(path);
    if (!drop_missing_index) {
      throw std::runtime_error(path + ": its index file " + index_name +
                               " is missing; nothing written (--drop-missing-index writes "
                               "without it, and the table then no longer announces it)");
    }
    std::fprintf(stderr,
                 "xdbf: %s: its index file %s is missing; the table no longer announces it\n",
                 path.c_str(), index_name.c_str());
  }
  table->SetTableName(platform::ExpandFileName(path));
  table->SetShowDeleted(show_deleted);
  table->Open();
  if (!table->Active()) dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  CheckWritable(*table->DbfFile());
  if (!table->CanModify())
    throw std::runtime_error(
        path + ": the table's code page has no conversion here; it cannot be changed");
  return table;
}

// Moves to a record given on the command line, deleted or not.
void GotoRecord(dataset::TxDbf& table, const std::string& path, int64_t record) {
  const int64_t count = table.RecordCount();
  if (record < 1 || record > count) {
    throw std::runtime_error(path + ": no record " + std::to_string(record) + " (the table has " +
                             std::to_string(count) + ")");
  }
  table.GotoRecord(static_cast<int32_t>(record));
}

}  // namespace

void RunAppend(const AppendOptions& options, std::istream& in, OutputBuffer& out) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, false, options.drop_missing_index);
  RecordBuilder builder(*table);
  std::string line;
  for (int64_t line_no = 1; std::getline(in, line); ++line_no) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    int64_t record = 0;
    try {
      record = builder.Append(line);
    } catch (const InputError& e) {
      throw std::runtime_error("line " + std::to_string(line_no) + ": " + e.what());
    }
    out.AppendInt(record);
    out.Put('\n');
    out.MaybeFlush();
  }
  out.Flush();
  table->Close();
}

void RunSet(const SetOptions& options) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, true, options.drop_missing_index);
  RecordBuilder builder(*table);
  json object = json::object();
  for (const auto& [name, text] : options.values) {
    try {
      if (object.contains(name)) throw InputError("field \"" + name + "\" is given twice");
      object[name] = builder.ValueFromText(name, text);
    } catch (const InputError& e) {
      throw std::runtime_error(e.what());
    }
  }
  GotoRecord(*table, options.table, options.record);
  // Locks the record (or fails at once with "Record locked.") and reads it anew.
  table->Edit();
  try {
    builder.Change(object, table->CurrentRecordImage());
    table->Post();
  } catch (const InputError& e) {
    table->Cancel();
    throw std::runtime_error(e.what());
  } catch (...) {
    table->Cancel();
    throw;
  }
  table->Close();
}

void RunDelete(const DeleteOptions& options) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, true, options.drop_missing_index);
  GotoRecord(*table, options.table, options.record);
  // A deleted record stays as it is.
  if (table->CurrentRecordImage()[0] != '*') table->Delete();
  table->Close();
}

}  // namespace xdbf::tool
