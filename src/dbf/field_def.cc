/*
 * Maps dataset field types to dBase type letters and back, and keeps each definition's length and
 * decimal count within the rules of its letter and table version. Setting a dataset type picks the
 * letter through LetterFor, applies the type's default length, then the letter's limits. Setting a
 * letter derives the dataset type from the current length and decimals, then applies the same
 * limits. A definition in a TDbfFieldDefs takes its version from the collection, which owns each
 * definition through a unique_ptr so the definition's address survives growth.
 */
#include "dbf/field_def.h"

#include <algorithm>
#include <stdexcept>

#include "dbf/dbf_errors.h"

namespace xdbf::dbf {
namespace {

using enum TFieldType;

// The letter a dataset type is stored as, or 0 when the version has none for it.
uint8_t LetterFor(TFieldType type, TXBaseVersion version) {
  const bool level7 = version == TXBaseVersion::xBaseVII;
  const bool foxpro = version == TXBaseVersion::xFoxPro;
  switch (type) {
    case ftAutoInc:
      return '+';
    case ftDateTime:
      // Levels 3 and 4 have no date-time letter, so a date-time there becomes a 'D' field, which
      // keeps only the date.
      return level7 ? '@' : foxpro ? 'T' : 'D';
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 'C';
    case ftBoolean:
      return 'L';
    case ftFloat:
    case ftSmallint:
    case ftWord:
    case ftLargeint:
      return 'N';
    case ftInteger:
      // Binary 'I' integers exist only at level 7; other versions store integers as 'N' digits.
      return level7 ? 'I' : 'N';
    case ftDate:
      return 'D';
    case ftMemo:
      return 'M';
    case ftBlob:
      return 'B';
    case ftDBaseOle:
      return 'G';
    case ftCurrency:
    case ftBCD:
      // Only FoxPro has a currency letter. Elsewhere the 0 makes CheckedLetterFor raise.
      return foxpro ? 'Y' : 0;
    default:
      // ftTime, ftBytes and the other remaining types have no letter at any version, even though
      // DeriveFieldType maps the '0' letter back to ftBytes.
      return 0;
  }
}

uint8_t CheckedLetterFor(TFieldType type, TXBaseVersion version, const std::string& name) {
  const uint8_t letter = LetterFor(type, version);
  // Raises with the field name and the type ordinal. Callers assign nothing until this returns, so
  // a failure leaves the definition unchanged.
  if (letter == 0) RaiseDbfError(kMsgInvalidFieldType, {name, static_cast<int>(type)});
  return letter;
}

}  // namespace

TDbfFieldDef::TDbfFieldDef(TXBaseVersion version) : version_(version) {}

TXBaseVersion TDbfFieldDef::Version() const {
  // A definition in a collection always follows the collection's version; version_ matters only
  // for a standalone one.
  return collection_ ? collection_->Version() : version_;
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  const uint8_t letter = CheckedLetterFor(type, Version(), DisplayName());
  field_type_ = type;
  native_type_ = letter;
  // The default length overwrites any earlier size. For example, switching to ftString always
  // gives 30 characters; CheckSizePrecision then clamps the result.
  ApplyDefaultSize();
  CheckSizePrecision();
}

void TDbfFieldDef::SetNativeFieldType(uint8_t letter) {
  // Only ASCII lower-case letters are raised, so 'n' becomes 'N'. Bytes outside 'a'..'z', such as
  // kAltCharacterLetter, pass unchanged.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
  native_type_ = letter;
  // Unlike SetFieldType, this keeps the current size and decimals, and DeriveFieldType reads them
  // for 'N' and 'F'. Set the size and precision before the letter to get the intended dataset
  // type.
  DeriveFieldType();
  CheckSizePrecision();
}

void TDbfFieldDef::SetSize(int size) {
  size_ = size;
  // FieldType is not re-derived here. An 'N' field keeps its dataset type even when the new size
  // would derive a different one.
  CheckSizePrecision();
}

void TDbfFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  CheckSizePrecision();
}

void TDbfFieldDef::AllocValueBuffers() {
  // A negative size gives an empty buffer. Reallocating discards any values held before.
  values_.assign(3 * static_cast<size_t>(std::max(size_, 0)), 0);
}

std::span<uint8_t> TDbfFieldDef::ValuePart(int index) {
  // Each part is a third of the buffer. With a size of 10 the buffer is 30 bytes and part 1,
  // MinValue, covers bytes 10..19. A size changed after allocation does not move the parts.
  const size_t part = values_.size() / 3;
  return std::span<uint8_t>(values_).subspan(index * part, part);
}

std::span<const uint8_t> TDbfFieldDef::ValuePart(int index) const {
  const size_t part = values_.size() / 3;
  return std::span<const uint8_t>(values_).subspan(index * part, part);
}

bool TDbfFieldDef::IsBlob() const {
  // Decided by the letter alone, whatever the version.
  return native_type_ == 'M' || native_type_ == 'G' || native_type_ == 'B';
}

void TDbfFieldDef::CopyFrom(const TDbfFieldDef& other) {
  if (&other == this) return;
  // Takes the other definition's effective version, so a copy made from a collection member
  // carries that version. collection_ is kept, so an attached target still follows its own
  // collection.
  version_ = other.Version();
  field_name_ = other.field_name_;
  field_type_ = other.field_type_;
  native_type_ = other.native_type_;
  size_ = other.size_;
  precision_ = other.precision_;
  offset_ = other.offset_;
  auto_inc_ = other.auto_inc_;
  required_ = other.required_;
  null_position_ = other.null_position_;
  values_ = other.values_;
  has_default_ = other.has_default_;
  has_min_ = other.has_min_;
  has_max_ = other.has_max_;
}

void TDbfFieldDef::CopyFromFieldDef(const std::string& name, TFieldType type, int size,
                                    int precision, bool required) {
  // Checked before any member changes, so a raise leaves the definition as it was.
  const uint8_t letter = CheckedLetterFor(type, Version(), name);
  field_name_ = name;
  field_type_ = type;
  native_type_ = letter;
  required_ = required;
  size_ = size;
  precision_ = precision;
  // ApplyDefaultSize reads field_type_, so it must run after the assignments above. Example:
  // ftInteger with size 0 at level 4 becomes 'N' with 9 digits and 0 decimals.
  if (size == 0) ApplyDefaultSize();
  CheckSizePrecision();
  offset_ = 0;
  auto_inc_ = 0;
  null_position_ = -1;
  values_.clear();
  has_default_ = has_min_ = has_max_ = false;
}

// A default length of an integer type means no decimals: otherwise the 'N' field would read
// back as a float.
void TDbfFieldDef::ApplyDefaultSize() {
  switch (field_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      size_ = 30;
      precision_ = 0;
      break;
    case ftSmallint:
    case ftWord:
      size_ = 4;
      precision_ = 0;
      break;
    case ftInteger:
    case ftAutoInc:
      // At level 7 integers are 4-byte binary 'I' fields. Elsewhere a 9-digit 'N' field derives
      // back to ftInteger, because sizes 5..9 map to it.
      size_ = Version() == TXBaseVersion::xBaseVII ? 4 : 9;
      precision_ = 0;
      break;
    case ftLargeint:
      // 18 digits is past 9, so DeriveFieldType maps the field back to ftLargeint.
      size_ = 18;
      precision_ = 0;
      break;
    case ftFloat:
      size_ = 18;
      precision_ = 8;
      break;
    case ftCurrency:
    case ftBCD:
      // Matches the 8 bytes and 4 decimals that CheckSizePrecision forces on 'Y'.
      size_ = 8;
      precision_ = 4;
      break;
    default:
      break;
  }
}

void TDbfFieldDef::DeriveFieldType() {
  const bool foxpro = Version() == TXBaseVersion::xFoxPro;
  switch (native_type_) {
    case 'C':
    case kAltCharacterLetter:
      field_type_ = ftString;
      break;
    case 'N':
    case 'F':
      // With decimals the field is always ftFloat. Otherwise the digit count decides: size 4 gives
      // ftSmallint, 9 gives ftInteger and 10 gives ftLargeint.
      field_type_ = precision_ > 0 ? ftFloat
                    : size_ <= 4   ? ftSmallint
                    : size_ <= 9   ? ftInteger
                                   : ftLargeint;
      break;
    case 'D':
      field_type_ = ftDate;
      break;
    case 'L':
      field_type_ = ftBoolean;
      break;
    case 'M':
      field_type_ = ftMemo;
      break;
    case 'G':
      field_type_ = ftDBaseOle;
      break;
    case 'B':
      // In FoxPro 'B' is an 8-byte binary double in the record; in other versions it is a
      // memo-file blob.
      field_type_ = foxpro ? ftFloat : ftBlob;
      break;
    case 'I':
      field_type_ = ftInteger;
      break;
    case '+':
      // Auto-increment exists only at level 7; elsewhere the letter has no dataset type,
      // which makes the table unreadable.
      field_type_ = Version() == TXBaseVersion::xBaseVII ? ftAutoInc : ftUnknown;
      break;
    case 'O':
      field_type_ = ftFloat;
      break;
    case '@':
    case 'T':
      field_type_ = ftDateTime;
      break;
    case 'Y':
      // Currency is always handed to datasets as BCD.
      field_type_ = ftBCD;
      break;
    // The null-flags field is handed to datasets as raw bytes.
    case kNullFlagsLetter:
      field_type_ = ftBytes;
      break;
    default:
      field_type_ = ftUnknown;
      // The unknown letter is dropped so that NativeFieldType reports none.
      native_type_ = 0;
      break;
  }
}

void TDbfFieldDef::CheckSizePrecision() {
  const bool foxpro = Version() == TXBaseVersion::xFoxPro;
  auto fixed = [this](int size, int precision) {
    size_ = size;
    precision_ = precision;
  };
  switch (native_type_) {
    case 'C':
      // Character fields hold 0..255 bytes, or up to 65535 in FoxPro, and never have decimals.
      size_ = std::clamp(size_, 0, foxpro ? 65535 : 255);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 1, 20);
      // Decimals are at most size - 2, leaving room for the point and one digit. For example, size
      // 5 with 4 decimals becomes 3; sizes 1 and 2 always get 0.
      precision_ = std::max(std::min(precision_, size_ - 2), 0);
      break;
    case 'D':
      fixed(8, 0);
      break;
    case 'L':
      fixed(1, 0);
      break;
    case 'M':
    case 'G':
      if (foxpro) {
        // FoxPro keeps a memo block number either as 4 binary bytes or as 10 digits. Any size
        // other than 10 becomes 4.
        fixed(size_ == 10 ? 10 : 4, 0);
      } else {
        fixed(10, 0);
      }
      break;
    case 'B':
      // A FoxPro 'B' double keeps whatever size was set.
      if (!foxpro) fixed(10, 0);
      break;
    case 'I':
    case '+':
      fixed(4, 0);
      break;
    case 'O':
    case '@':
      fixed(8, 0);
      break;
    case 'T':
      // FoxPro 'T' is 8 binary bytes; elsewhere 'T' is 14 bytes of text.
      fixed(foxpro ? 8 : 14, 0);
      break;
    case 'Y':
      // Currency is 8 bytes counted in ten-thousandths, hence the fixed 4 decimals.
      fixed(8, 4);
      break;
    default:
      // Other letters, including 0 and the null-flags '0', keep any size and precision.
      break;
  }
}

TDbfFieldDef& TDbfFieldDefs::Add() {
  // The new definition records the collection's version, though Version() reads the collection
  // anyway while the definition is attached.
  auto def = std::make_unique<TDbfFieldDef>(version_);
  def->collection_ = this;
  // Stored through a unique_ptr so the definition's address survives later growth of items_, which
  // the table's pointers rely on.
  items_.push_back(std::move(def));
  return *items_.back();
}

TDbfFieldDef& TDbfFieldDefs::Items(int index) {
  // Bounds are checked here; TDbfFile's field accessors test the index themselves before calling.
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

const TDbfFieldDef& TDbfFieldDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("field definition index");
  return *items_[static_cast<size_t>(index)];
}

}  // namespace xdbf::dbf
