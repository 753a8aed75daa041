// Field definitions of a table: name, dBase type letter, length, decimal count, place in the
// record, and the dataset field type the rest of the system sees the field as.
//
// The type letter and the dataset type are tied together, and both decide which lengths and
// decimal counts are legal; those rules also depend on the table version, which a definition
// takes from its collection (a standalone definition carries its own).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dbf/field_types.h"

namespace xdbf::dbf {

class TDbfFieldDefs;

// Type letters that need a name in code.
inline constexpr uint8_t kAltCharacterLetter = 0x91;  // character, alternative letter
inline constexpr uint8_t kNullFlagsLetter = '0';

class TDbfFieldDef {
 public:
  // A standalone definition whose rules follow `version` (the register's tables are level 4).
  explicit TDbfFieldDef(TXBaseVersion version = TXBaseVersion::xBaseIV);
  // Definitions point back at their collection: copy members with CopyFrom instead.
  TDbfFieldDef(const TDbfFieldDef&) = delete;
  TDbfFieldDef& operator=(const TDbfFieldDef&) = delete;

  TXBaseVersion Version() const;
  // Only meaningful for a standalone definition; one in a collection follows the collection.
  void SetVersion(TXBaseVersion version) { version_ = version; }
  TDbfFieldDefs* Collection() const { return collection_; }

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  const std::string& DisplayName() const { return field_name_; }

  TFieldType FieldType() const { return field_type_; }
  // Derives the type letter, then applies the type's default length and the letter's length
  // rules. A type without a letter at this version raises EDbfError and changes nothing.
  void SetFieldType(TFieldType type);

  // The dBase type letter; 0 when the definition has none (an unknown letter was set).
  uint8_t NativeFieldType() const { return native_type_; }
  // Upper-cases 'a'..'z', derives FieldType (ftUnknown for a letter without a dataset type;
  // an unknown letter is also dropped to 0), then applies the letter's length rules.
  void SetNativeFieldType(uint8_t letter);

  int Size() const { return size_; }
  void SetSize(int size);
  int Precision() const { return precision_; }
  void SetPrecision(int precision);

  // Position in the record image; the deletion flag is at 0.
  int Offset() const { return offset_; }
  void SetOffset(int offset) { offset_ = offset; }

  // Level 7: the next value of a '+' field.
  uint32_t AutoInc() const { return auto_inc_; }
  void SetAutoInc(uint32_t value) { auto_inc_ = value; }

  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }

  // FoxPro: bit number in the "_NULLFLAGS" field, -1 when the field cannot be null.
  int NullPosition() const { return null_position_; }
  void SetNullPosition(int position) { null_position_ = position; }

  // Level-7 field properties. The three values share one buffer of 3 x Size bytes, made
  // zero-filled by AllocValueBuffers for the current Size; before that the spans are empty.
  void AllocValueBuffers();
  std::span<uint8_t> DefaultValue() { return ValuePart(0); }
  std::span<uint8_t> MinValue() { return ValuePart(1); }
  std::span<uint8_t> MaxValue() { return ValuePart(2); }
  std::span<const uint8_t> DefaultValue() const { return ValuePart(0); }
  std::span<const uint8_t> MinValue() const { return ValuePart(1); }
  std::span<const uint8_t> MaxValue() const { return ValuePart(2); }
  bool HasDefault() const { return has_default_; }
  void SetHasDefault(bool on) { has_default_ = on; }
  bool HasMin() const { return has_min_; }
  void SetHasMin(bool on) { has_min_ = on; }
  bool HasMax() const { return has_max_; }
  void SetHasMax(bool on) { has_max_ = on; }

  // Memo, OLE and binary fields keep their data in the memo file.
  bool IsBlob() const;

  // Every member, value buffers with their contents; the collection stays.
  void CopyFrom(const TDbfFieldDef& other);
  // From a dataset field definition: size 0 takes the type's default length. No field
  // properties, offset 0, auto-increment 0, not nullable. Raises like SetFieldType.
  void CopyFromFieldDef(const std::string& name, TFieldType type, int size, int precision,
                        bool required);

 private:
  friend class TDbfFieldDefs;

  uint8_t LetterOf(TFieldType type) const;
  void ApplyDefaultSize();
  void DeriveFieldType();
  void CheckSizePrecision();
  std::span<uint8_t> ValuePart(int index);
  std::span<const uint8_t> ValuePart(int index) const;

  TDbfFieldDefs* collection_ = nullptr;
  TXBaseVersion version_ = TXBaseVersion::xBaseIV;
  std::string field_name_;
  TFieldType field_type_ = TFieldType::ftUnknown;
  uint8_t native_type_ = 0;
  int size_ = 0;
  int precision_ = 0;
  int offset_ = 0;
  uint32_t auto_inc_ = 0;
  bool required_ = false;
  int null_position_ = -1;
  std::vector<uint8_t> values_;
  bool has_default_ = false;
  bool has_min_ = false;
  bool has_max_ = false;
};

// The definitions of one table, in field order. Definitions keep their addresses while they
// are in the collection: the table holds pointers to its special fields.
class TDbfFieldDefs {
 public:
  explicit TDbfFieldDefs(TXBaseVersion version = TXBaseVersion::xBaseIV) : version_(version) {}
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  TXBaseVersion Version() const { return version_; }
  void SetVersion(TXBaseVersion version) { version_ = version; }

  TDbfFieldDef& Add();
  // Raises std::out_of_range for an index outside 0..Count()-1.
  TDbfFieldDef& Items(int index);
  const TDbfFieldDef& Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }

 private:
  TXBaseVersion version_;
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

}  // namespace xdbf::dbf
