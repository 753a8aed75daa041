// Field definitions and their names, the field base class, blob streams and the factory of
// typed fields.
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

// --- Field definitions ---

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  // The last argument, Count() + 1, is the 1-based position the new definition takes, e.g. 3 when
  // two exist.
  items_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required, Count() + 1));
  return *items_.back();
}

TFieldDef& TFieldDefs::Items(int index) {
  // Bad indexes throw std::out_of_range, not a database error.
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

const TFieldDef& TFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    // Names compare as SameFieldName does; the first match wins, -1 when none.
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
    // A non-ASCII byte anywhere in the shared prefix hands the whole comparison to the Unicode
    // folding.
    if (((x | y) & 0x80) != 0) return platform::SameTextIgnoreCase(a, b);
    // OR-ing 0x20 maps 'A'..'Z' onto 'a'..'z', so bytes that still differ after it cannot match.
    if (x != y && (x | 0x20) != (y | 0x20)) return false;
    // Bytes equal after the fold but different before must be letters: '@' and '`' fold alike yet
    // are different names.
    if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
  }
  if (a.size() == b.size()) return true;
  // Different lengths: ASCII tails can never match, but a non-ASCII tail may fold to another
  // length, so the Unicode folding decides; "ab" against "abc" is false here.
  return !platform::IsAscii(a.substr(common)) || !platform::IsAscii(b.substr(common))
             ? platform::SameTextIgnoreCase(a, b)
             : false;
}

// --- Blob streams ---

size_t TBlobStream::Read(void* buffer, size_t count) {
  // Reads stop at the end: 10 bytes at position 8 give 2 for a request of 5, and 0 at or past the
  // end.
  if (position_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TBlobStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Writing grows data_ to reach position_ + count; a zero-byte write leaves everything as it is.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

// --- TField ---

TDataSet& TField::CheckedDataSet() const {
  // The message has no dataset name, since there is no dataset to name.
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
  // Read-only only stops data fields, so calculated fields stay writable while OnCalcFields runs.
  if (read_only_ && field_kind_ == TFieldKind::fkData)
    DatabaseError(kMsgFieldReadOnly, &dataset, {field_name_});
  // Writing also needs a write state, e.g. dsEdit, dsInsert or dsCalcFields.
  if (!IsWriteState(dataset.State())) DatabaseError(kMsgNotEditing, &dataset);
  dataset.SetFieldData(*this, buffer);
}

void TField::Validate(const void* /*buffer*/) {
  // OnValidate and OnChange run only when set.
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

bool TField::IsNull() const {
  // Null means GetData, given no buffer, reports no data.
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
  // Values outside int32 raise kMsgFieldRange, e.g. 3000000000, instead of wrapping.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    DatabaseError(kMsgFieldRange, dataset_, {platform::IntToStr(value), field_name_});
  return static_cast<int32_t>(value);
}

TVariant TField::Value() const {
  return GetValue();
}

void TField::SetValue(const TVariant& value) {
  // A null variant clears the field instead of being converted.
  if (value.IsNull()) {
    Clear();
  } else {
    SetVariantValue(value);
  }
}

// The base conversions all raise kMsgFieldAccess naming the wanted type, so a field type offers a
// conversion only by overriding it; DatabaseError never returns, so no value is needed.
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
      // A date-time variant is passed on as its number, AsFloat.
      SetAsDateTimeValue(value.AsFloat());
      break;
    default:
      // Every other kind, strings included, goes through the text setter.
      SetAsStringValue(value.AsString());
      break;
  }
}

// --- Factory ---

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size, const std::string& name) {
  std::unique_ptr<TField> field;
  // Size is used only by string and bytes fields; several types share one class, which keeps the
  // type where it takes one.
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
      // Unsupported types raise with the type's number, no dataset named.
      DatabaseError(kMsgFieldTypeNotSupported, nullptr, {name, static_cast<int>(type)});
  }
  field->SetFieldName(name);
  return field;
}

}  // namespace xdbf::db
