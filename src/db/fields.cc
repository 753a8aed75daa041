#include "db/fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "db/dataset.h"
#include "db/db_errors.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace xdbf::db {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsWriteState(TDataSetState state) {
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
      return true;
    default:
      return false;
  }
}

bool IsIntegerType(TFieldType type) {
  return type == TFieldType::ftSmallint || type == TFieldType::ftInteger ||
         type == TFieldType::ftLargeint || type == TFieldType::ftAutoInc ||
         type == TFieldType::ftWord;
}

// Formats with the decimals a "0.00"-style pattern asks for; other patterns show the value
// as it is.
std::string FormatNumber(double value, std::string_view format) {
  const size_t point = format.find('.');
  if (format.find_first_not_of("#0,.") != std::string_view::npos) return FloatToText(value);
  const int decimals =
      point == std::string_view::npos ? 0 : static_cast<int>(format.size() - point - 1);
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

}  // namespace

// --- Field definitions ---

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required, Count() + 1));
  return *items_.back();
}

TFieldDef& TFieldDefs::Items(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

const TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameFieldName(items_[static_cast<size_t>(i)]->Name(), name)) return i;
  }
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

bool SameFieldName(std::string_view a, std::string_view b) {
  // ASCII letters fold to ASCII only, so an ASCII mismatch settles it; other letters go to
  // the Unicode folding.
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (((x | y) & 0x80) != 0) return platform::SameTextIgnoreCase(a, b);
    if (x != y && (x | 0x20) != (y | 0x20)) return false;
    if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
  }
  if (a.size() == b.size()) return true;
  return !IsAscii(a.substr(common)) || !IsAscii(b.substr(common))
             ? platform::SameTextIgnoreCase(a, b)
             : false;
}

// --- Blob streams ---

size_t TBlobStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TBlobStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

// --- TField ---

TDataSet& TField::CheckedDataSet() const {
  if (dataset_ == nullptr) DatabaseError("Field '%s' has no dataset", nullptr, {field_name_});
  return *dataset_;
}

void TField::AccessError(std::string_view type_name) const {
  DatabaseError(kMsgFieldAccess, dataset_, {field_name_, type_name});
}

bool TField::GetData(void* buffer) const {
  return CheckedDataSet().GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
  TDataSet& dataset = CheckedDataSet();
  if (read_only_ && field_kind_ == TFieldKind::fkData)
    DatabaseError(kMsgFieldReadOnly, &dataset, {field_name_});
  if (!IsWriteState(dataset.State())) DatabaseError(kMsgNotEditing, &dataset);
  dataset.SetFieldData(*this, buffer);
}

void TField::Validate(const void* /*buffer*/) {
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  return !GetData(nullptr);
}

void TField::Clear() {
  SetData(nullptr);
}

std::string TField::AsString() const {
  std::string text;
  GetAsString(text);
  return text;
}

int32_t TField::AsInteger() const {
  const int64_t value = GetAsLargeInt();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    DatabaseError(kMsgFieldRange, dataset_, {platform::IntToStr(value), field_name_});
  return static_cast<int32_t>(value);
}

TVariant TField::Value() const {
  return GetValue();
}

void TField::SetValue(const TVariant& value) {
  if (value.IsNull()) {
    Clear();
  } else {
    SetVariantValue(value);
  }
}

void TField::GetAsString(std::string& /*out*/) const {
  AccessError("String");
}
void TField::SetAsStringValue(std::string_view /*text*/) {
  AccessError("String");
}
int64_t TField::GetAsLargeInt() const {
  AccessError("Integer");
}
void TField::SetAsLargeIntValue(int64_t /*value*/) {
  AccessError("Integer");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloatValue(double /*value*/) {
  AccessError("Float");
}
platform::TDateTime TField::GetAsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTimeValue(platform::TDateTime /*value*/) {
  AccessError("DateTime");
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBooleanValue(bool /*value*/) {
  AccessError("Boolean");
}
TVariant TField::GetValue() const {
  AccessError("Variant");
}

void TField::SetVariantValue(const TVariant& value) {
  switch (value.Kind()) {
    case TVariant::TKind::vkBoolean:
      SetAsBooleanValue(value.AsBoolean());
      break;
    case TVariant::TKind::vkInteger:
      SetAsLargeIntValue(value.AsInteger());
      break;
    case TVariant::TKind::vkFloat:
      SetAsFloatValue(value.AsFloat());
      break;
    case TVariant::TKind::vkDateTime:
      SetAsDateTimeValue(value.AsFloat());
      break;
    default:
      SetAsStringValue(value.AsString());
      break;
  }
}

// --- TStringField ---

bool TStringField::ReadText(std::string& out) const {
  const size_t size = static_cast<size_t>(DataSize());
  if (raw_.size() < size) raw_.resize(size);
  if (!GetData(raw_.data())) {
    out.clear();
    return false;
  }
  const std::string_view bytes(raw_.data(), strnlen(raw_.data(), size));
  if (Transliterate()) {
    CheckedDataSet().Translate(bytes, out, false);
  } else {
    out.assign(bytes);
  }
  return true;
}

void TStringField::GetAsString(std::string& out) const {
  ReadText(out);
}

void TStringField::SetAsStringValue(std::string_view text) {
  std::string_view bytes = text;
  if (Transliterate()) {
    CheckedDataSet().Translate(text, translated_, true);
    bytes = translated_;
  }
  // A whole value buffer, so calculated fields copy DataSize bytes safely.
  const size_t size = static_cast<size_t>(DataSize());
  if (raw_.size() < size) raw_.resize(size);
  const size_t n = std::min(bytes.size(), size - 1);
  std::memcpy(raw_.data(), bytes.data(), n);
  std::fill(raw_.begin() + static_cast<std::ptrdiff_t>(n), raw_.end(), '\0');
  SetData(raw_.data());
}

int64_t TStringField::GetAsLargeInt() const {
  const std::string text = AsString();
  return platform::Trim(text).empty() ? 0 : platform::StrToInt(text);
}

void TStringField::SetAsLargeIntValue(int64_t value) {
  SetAsStringValue(platform::IntToStr(value));
}

double TStringField::GetAsFloat() const {
  const std::string text = AsString();
  return platform::Trim(text).empty() ? 0 : TextToFloatStrict(text);
}

void TStringField::SetAsFloatValue(double value) {
  SetAsStringValue(FloatToText(value));
}

platform::TDateTime TStringField::GetAsDateTime() const {
  const std::string text = AsString();
  return platform::Trim(text).empty() ? 0 : TextToDateTime(text);
}

void TStringField::SetAsDateTimeValue(platform::TDateTime value) {
  SetAsStringValue(platform::DateTimeToStr(value));
}

bool TStringField::GetAsBoolean() const {
  const std::string text = platform::Trim(AsString());
  if (text.empty()) return false;
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return false;
    default:
      AccessError("Boolean");
  }
}

void TStringField::SetAsBooleanValue(bool value) {
  SetAsStringValue(value ? "True" : "False");
}

TVariant TStringField::GetValue() const {
  std::string text;
  if (!ReadText(text)) return {};
  return TVariant(std::move(text));
}

void TStringField::SetVariantValue(const TVariant& value) {
  SetAsStringValue(value.AsString());
}

// --- Numbers ---

std::string TNumericField::DisplayText() const {
  if (display_format_.empty() || IsNull()) return AsString();
  return FormatNumber(AsFloat(), display_format_);
}

void TNumericField::SetAsStringValue(std::string_view text) {
  const std::string trimmed = platform::Trim(text);
  if (trimmed.empty()) {
    Clear();
  } else if (IsIntegerType(DataType())) {
    SetAsLargeIntValue(platform::StrToInt(trimmed));
  } else {
    SetAsFloatValue(TextToFloatStrict(trimmed));
  }
}

bool TIntegerFieldBase::ReadValue(int64_t& value) const {
  switch (width_) {
    case 2: {
      int16_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    case 4: {
      int32_t v = 0;
      if (!GetData(&v)) return false;
      value = v;
      return true;
    }
    default:
      return GetData(&value);
  }
}

void TIntegerFieldBase::GetAsString(std::string& out) const {
  int64_t value = 0;
  if (ReadValue(value)) {
    out = platform::IntToStr(value);
  } else {
    out.clear();
  }
}

int64_t TIntegerFieldBase::GetAsLargeInt() const {
  int64_t value = 0;
  return ReadValue(value) ? value : 0;
}

void TIntegerFieldBase::SetAsLargeIntValue(int64_t value) {
  auto out_of_range = [&] {
    DatabaseError(kMsgFieldRange, DataSet(), {platform::IntToStr(value), FieldName()});
  };
  switch (width_) {
    case 2: {
      if (value < std::numeric_limits<int16_t>::min() ||
          value > std::numeric_limits<int16_t>::max())
        out_of_range();
      const int16_t v = static_cast<int16_t>(value);
      SetData(&v);
      break;
    }
    case 4: {
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max())
        out_of_range();
      const int32_t v = static_cast<int32_t>(value);
      SetData(&v);
      break;
    }
    default:
      SetData(&value);
      break;
  }
}

void TIntegerFieldBase::SetAsFloatValue(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
    DatabaseError(kMsgFieldRange, DataSet(), {FloatToText(value), FieldName()});
  SetAsLargeIntValue(std::llround(value));
}

TVariant TIntegerFieldBase::GetValue() const {
  int64_t value = 0;
  if (!ReadValue(value)) return {};
  return TVariant(value);
}

void TFloatField::GetAsString(std::string& out) const {
  double value = 0;
  if (GetData(&value)) {
    out = FloatToText(value);
  } else {
    out.clear();
  }
}

int64_t TFloatField::GetAsLargeInt() const {
  return std::llround(GetAsFloat());
}

double TFloatField::GetAsFloat() const {
  double value = 0;
  return GetData(&value) ? value : 0;
}

void TFloatField::SetAsFloatValue(double value) {
  SetData(&value);
}

TVariant TFloatField::GetValue() const {
  double value = 0;
  if (!GetData(&value)) return {};
  return TVariant(value);
}

void TBCDField::GetAsString(std::string& out) const {
  int64_t value = 0;
  if (GetData(&value)) {
    out = FloatToText(static_cast<double>(value) / 10000.0);
  } else {
    out.clear();
  }
}

int64_t TBCDField::GetAsLargeInt() const {
  return std::llround(GetAsFloat());
}

double TBCDField::GetAsFloat() const {
  int64_t value = 0;
  return GetData(&value) ? static_cast<double>(value) / 10000.0 : 0;
}

void TBCDField::SetAsFloatValue(double value) {
  const int64_t stored = std::llround(value * 10000.0);
  SetData(&stored);
}

TVariant TBCDField::GetValue() const {
  if (IsNull()) return {};
  return TVariant(GetAsFloat());
}

// --- Booleans ---

void TBooleanField::GetAsString(std::string& out) const {
  uint16_t value = 0;
  if (GetData(&value)) {
    out = value != 0 ? "True" : "False";
  } else {
    out.clear();
  }
}

void TBooleanField::SetAsStringValue(std::string_view text) {
  const std::string trimmed = platform::Trim(text);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  auto starts = [&](std::string_view word) {
    return trimmed.size() <= word.size() &&
           platform::SameTextAscii(trimmed, word.substr(0, trimmed.size()));
  };
  if (starts("True") || starts("Yes") || trimmed == "1") {
    SetAsBooleanValue(true);
  } else if (starts("False") || starts("No") || trimmed == "0") {
    SetAsBooleanValue(false);
  } else {
    throw platform::EConvertError("'" + trimmed + "' is not a valid boolean value");
  }
}

bool TBooleanField::GetAsBoolean() const {
  uint16_t value = 0;
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  const uint16_t stored = value ? 1 : 0;
  SetData(&stored);
}

TVariant TBooleanField::GetValue() const {
  uint16_t value = 0;
  if (!GetData(&value)) return {};
  return TVariant(value != 0);
}

// --- Dates ---

void TDateTimeField::GetAsString(std::string& out) const {
  platform::TDateTime value = 0;
  if (GetData(&value)) {
    out = platform::DateTimeToStr(value);
  } else {
    out.clear();
  }
}

void TDateTimeField::SetAsStringValue(std::string_view text) {
  if (platform::Trim(text).empty()) {
    Clear();
  } else {
    SetAsDateTimeValue(TextToDateTime(text));
  }
}

platform::TDateTime TDateTimeField::GetAsDateTime() const {
  platform::TDateTime value = 0;
  return GetData(&value) ? value : 0;
}

void TDateTimeField::SetAsDateTimeValue(platform::TDateTime value) {
  SetData(&value);
}

TVariant TDateTimeField::GetValue() const {
  platform::TDateTime value = 0;
  if (!GetData(&value)) return {};
  return TVariant::DateTime(value);
}

void TDateField::GetAsString(std::string& out) const {
  platform::TDateTime value = 0;
  if (GetData(&value)) {
    out = platform::DateToStr(value);
  } else {
    out.clear();
  }
}

// --- Bytes and blobs ---

void TBytesField::GetAsString(std::string& out) const {
  out.assign(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(out.data())) out.clear();
}

void TBlobField::GetAsString(std::string& out) const {
  TBlobStreamRef stream =
      CheckedDataSet().CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  out.assign(stream->Bytes());
}

void TBlobField::SetAsStringValue(std::string_view text) {
  TBlobStreamRef stream = CheckedDataSet().CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  stream->Write(text.data(), text.size());
}

TVariant TBlobField::GetValue() const {
  if (IsNull()) return {};
  return TVariant(AsString());
}

// --- Factory ---

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size, const std::string& name) {
  std::unique_ptr<TField> field;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      field = std::make_unique<TStringField>(size, type);
      break;
    case TFieldType::ftSmallint:
      field = std::make_unique<TSmallintField>();
      break;
    case TFieldType::ftInteger:
      field = std::make_unique<TIntegerField>();
      break;
    case TFieldType::ftAutoInc:
      field = std::make_unique<TAutoIncField>();
      break;
    case TFieldType::ftLargeint:
      field = std::make_unique<TLargeintField>();
      break;
    case TFieldType::ftFloat:
      field = std::make_unique<TFloatField>();
      break;
    case TFieldType::ftCurrency:
      field = std::make_unique<TCurrencyField>();
      break;
    case TFieldType::ftBCD:
      field = std::make_unique<TBCDField>();
      break;
    case TFieldType::ftBoolean:
      field = std::make_unique<TBooleanField>();
      break;
    case TFieldType::ftDate:
      field = std::make_unique<TDateField>();
      break;
    case TFieldType::ftDateTime:
      field = std::make_unique<TDateTimeField>();
      break;
    case TFieldType::ftBytes:
      field = std::make_unique<TBytesField>(size);
      break;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      field = std::make_unique<TMemoField>();
      break;
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
      field = std::make_unique<TBlobField>(type);
      break;
    default:
      DatabaseError(kMsgFieldTypeNotSupported, nullptr, {name, static_cast<int>(type)});
  }
  field->SetFieldName(name);
  return field;
}

}  // namespace xdbf::db
