// Field definitions and field objects: how a dataset describes its columns and how callers
// read and write the values of the current record.
//
// A TField reads and writes through its dataset's GetFieldData/SetFieldData, in the value
// formats of dbf/field_values.h (ftString: zero-terminated bytes; integers, doubles, 16-bit
// booleans, date-times as platform::TDateTime). Reading never caches a value: each call decodes
// the record the dataset's state points at. String fields keep one scratch buffer each, so
// reading a value in a walk allocates nothing once the buffers have grown.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_types.h"
#include "db/variant.h"
#include "platform/date_time.h"

namespace xdbf::db {

class TDataSet;
class TField;

// --- Field definitions ---

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, bool required, int field_no)
      : name_(std::move(name)),
        data_type_(type),
        size_(size),
        required_(required),
        field_no_(field_no) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  // 1-based position among the definitions.
  int FieldNo() const { return field_no_; }

 private:
  std::string name_;
  TFieldType data_type_;
  int size_;
  int precision_ = 0;
  bool required_;
  int field_no_;
};

class TFieldDefs {
 public:
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises std::out_of_range outside 0..Count()-1.
  TFieldDef& Items(int index);
  const TFieldDef& Items(int index) const;
  // Names compare ignoring case; -1 / nullptr when absent.
  int IndexOf(std::string_view name) const;
  TFieldDef* Find(std::string_view name);
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

// Field names compare as the framework compares them: ignoring case (ASCII quickly, other
// letters through the platform's Unicode folding).
bool SameFieldName(std::string_view a, std::string_view b);

// --- Blob streams ---

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// A memory stream over the bytes of one blob value. Handed out by the dataset's
// CreateBlobStream through a TBlobStreamRef, which tells the stream when its holder is done.
class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  TBlobStream() = default;
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;

  // Read and Write move the position; writing past the end grows the stream.
  size_t Read(void* buffer, size_t count);
  size_t Write(const void* buffer, size_t count);
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position; }
  size_t Size() const { return data_.size(); }
  // Cuts or extends with zero bytes; the position stays where it was.
  void SetSize(size_t size) { data_.resize(size); }
  // The whole contents, whatever the position.
  const std::string& Bytes() const { return data_; }

  // Called when a holder lets go of the stream.
  virtual void Release() {}

 protected:
  std::string& MutableBytes() { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;
};

// Holds a blob stream for as long as the caller works with it; must not outlive the dataset's
// open period (the dataset frees its streams at close).
class TBlobStreamRef {
 public:
  TBlobStreamRef() = default;
  explicit TBlobStreamRef(TBlobStream* stream) : stream_(stream) {}
  ~TBlobStreamRef() { Reset(); }
  TBlobStreamRef(TBlobStreamRef&& other) noexcept : stream_(other.stream_) {
    other.stream_ = nullptr;
  }
  TBlobStreamRef& operator=(TBlobStreamRef&& other) noexcept {
    if (this != &other) {
      Reset();
      stream_ = other.stream_;
      other.stream_ = nullptr;
    }
    return *this;
  }
  TBlobStreamRef(const TBlobStreamRef&) = delete;
  TBlobStreamRef& operator=(const TBlobStreamRef&) = delete;

  TBlobStream* operator->() const { return stream_; }
  TBlobStream& operator*() const { return *stream_; }
  TBlobStream* Get() const { return stream_; }
  // Lets go of the stream now.
  void Reset() {
    if (stream_ != nullptr) std::exchange(stream_, nullptr)->Release();
  }

 private:
  TBlobStream* stream_ = nullptr;
};

// --- Field objects ---

enum class TFieldKind { fkData, fkCalculated };

using TFieldNotifyEvent = std::function<void(TField&)>;

class TField {
 public:
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  const std::string& DisplayName() const { return field_name_; }
  TFieldType DataType() const { return data_type_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind) { field_kind_ = kind; }
  // 1-based number of the field definition a data field is bound to; 0 for calculated fields.
  int FieldNo() const { return field_no_; }
  // Position in the dataset's field list.
  int Index() const { return index_; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  // Bytes of one value in the value format.
  virtual int DataSize() const = 0;
  // Calculated fields: where the value sits in the record buffer's calculated-fields area.
  int Offset() const { return offset_; }
  virtual bool IsBlob() const { return false; }

  bool Required() const { return required_; }
  void SetRequired(bool on) { required_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }
  bool Visible() const { return visible_; }
  void SetVisible(bool on) { visible_ = on; }
  // Text values pass through the dataset's Translate on every read and write.
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool on) { transliterate_ = on; }

  TFieldNotifyEvent OnChange;
  // Called before a value is stored while editing; may raise to refuse it.
  TFieldNotifyEvent OnValidate;

  // --- Values of the record the dataset's state points at ---
  virtual bool IsNull() const;
  virtual void Clear();
  std::string AsString() const;
  // The same text into a caller's buffer, which keeps its capacity between records.
  void ReadAsString(std::string& out) const { GetAsString(out); }
  void SetAsString(std::string_view text) { SetAsStringValue(text); }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value) { SetAsLargeIntValue(value); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t value) { SetAsLargeIntValue(value); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double value) { SetAsFloatValue(value); }
  platform::TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(platform::TDateTime value) { SetAsDateTimeValue(value); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool value) { SetAsBooleanValue(value); }
  // Null for a null field.
  TVariant Value() const;
  void SetValue(const TVariant& value);
  // The text a grid shows; numeric fields apply their DisplayFormat.
  virtual std::string DisplayText() const { return AsString(); }

  // --- Raw access through the dataset ---
  // False when the field is null; the value goes to buffer (DataSize bytes) when given.
  bool GetData(void* buffer) const;
  // nullptr stores null. Raises when the dataset is not in a writing state or the field is
  // read-only.
  void SetData(const void* buffer);
  // Runs OnValidate; the dataset calls it before storing a value while editing.
  void Validate(const void* buffer);
  // Runs OnChange; the dataset calls it after a value was stored.
  void Change();

 protected:
  TField(TFieldType type, int size) : data_type_(type), size_(size) {}

  virtual void GetAsString(std::string& out) const;
  virtual void SetAsStringValue(std::string_view text);
  virtual int64_t GetAsLargeInt() const;
  virtual void SetAsLargeIntValue(int64_t value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double value);
  virtual platform::TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(platform::TDateTime value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool value);
  virtual TVariant GetValue() const;
  virtual void SetVariantValue(const TVariant& value);

  [[noreturn]] void AccessError(std::string_view type_name) const;
  TDataSet& CheckedDataSet() const;

 private:
  friend class TDataSet;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  TFieldType data_type_;
  TFieldKind field_kind_ = TFieldKind::fkData;
  int field_no_ = 0;
  int index_ = -1;
  int size_;
  int offset_ = 0;
  bool required_ = false;
  bool read_only_ = false;
  bool visible_ = true;
  bool transliterate_ = false;
};

// Text of up to Size bytes in the table; its value is trimmed of trailing blanks.
class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = TFieldType::ftString)
      : TField(type, size) {}
  int DataSize() const override { return Size() + 1; }

 protected:
  void GetAsString(std::string& out) const override;
  void SetAsStringValue(std::string_view text) override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  platform::TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(platform::TDateTime value) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TVariant GetValue() const override;
  void SetVariantValue(const TVariant& value) override;

 private:
  // The text into out; false when the field is null.
  bool ReadText(std::string& out) const;

  // Raw bytes as the record holds them, and the translated text.
  mutable std::vector<char> raw_;
  mutable std::string translated_;
};

// Base of the number fields; DisplayFormat "0.00" shows two decimals.
class TNumericField : public TField {
 public:
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string format) { display_format_ = std::move(format); }
  std::string DisplayText() const override;

 protected:
  using TField::TField;
  void SetAsStringValue(std::string_view text) override;
  bool GetAsBoolean() const override { return GetAsFloat() != 0; }
  void SetAsBooleanValue(bool value) override { SetAsLargeIntValue(value ? 1 : 0); }

 private:
  std::string display_format_;
};

// Whole numbers kept in a 16-, 32- or 64-bit value buffer.
class TIntegerFieldBase : public TNumericField {
 public:
  int DataSize() const override { return width_; }

 protected:
  TIntegerFieldBase(TFieldType type, int width) : TNumericField(type, 0), width_(width) {}
  void GetAsString(std::string& out) const override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override;
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  void SetAsFloatValue(double value) override;
  TVariant GetValue() const override;

 private:
  bool ReadValue(int64_t& value) const;

  int width_;
};

class TSmallintField : public TIntegerFieldBase {
 public:
  TSmallintField() : TIntegerFieldBase(TFieldType::ftSmallint, 2) {}
};

class TIntegerField : public TIntegerFieldBase {
 public:
  TIntegerField() : TIntegerFieldBase(TFieldType::ftInteger, 4) {}

 protected:
  explicit TIntegerField(TFieldType type) : TIntegerFieldBase(type, 4) {}
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(TFieldType::ftAutoInc) {}
};

class TLargeintField : public TIntegerFieldBase {
 public:
  TLargeintField() : TIntegerFieldBase(TFieldType::ftLargeint, 8) {}
};

class TFloatField : public TNumericField {
 public:
  TFloatField() : TNumericField(TFieldType::ftFloat, 0) {}
  int DataSize() const override { return 8; }
  // Decimals of the table column; 0 when it has none.
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }

 protected:
  explicit TFloatField(TFieldType type) : TNumericField(type, 0) {}
  void GetAsString(std::string& out) const override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TVariant GetValue() const override;

 private:
  int precision_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(TFieldType::ftCurrency) {}
};

// Currency amounts handed over as 64-bit ten-thousandths.
class TBCDField : public TNumericField {
 public:
  TBCDField() : TNumericField(TFieldType::ftBCD, 0) {}
  int DataSize() const override { return 8; }

 protected:
  void GetAsString(std::string& out) const override;
  int64_t GetAsLargeInt() const override;
  void SetAsLargeIntValue(int64_t value) override { SetAsFloatValue(static_cast<double>(value)); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double value) override;
  TVariant GetValue() const override;
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(TFieldType::ftBoolean, 0) {}
  int DataSize() const override { return 2; }

 protected:
  void GetAsString(std::string& out) const override;
  void SetAsStringValue(std::string_view text) override;
  int64_t GetAsLargeInt() const override { return GetAsBoolean() ? 1 : 0; }
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool value) override;
  TVariant GetValue() const override;
};

// Date and time; the text form is "dd.mm.yyyy hh:nn:ss" without a midnight time.
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TField(TFieldType::ftDateTime, 0) {}
  int DataSize() const override { return 8; }

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
  void GetAsString(std::string& out) const override;
  void SetAsStringValue(std::string_view text) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double value) override { SetAsDateTimeValue(value); }
  platform::TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(platform::TDateTime value) override;
  TVariant GetValue() const override;
};

// A date without time; the text form is "dd.mm.yyyy".
class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(TFieldType::ftDate) {}

 protected:
  void GetAsString(std::string& out) const override;
};

// Fixed raw bytes (a FoxPro null-flags column).
class TBytesField : public TField {
 public:
  explicit TBytesField(int size) : TField(TFieldType::ftBytes, size) {}
  int DataSize() const override { return Size(); }

 protected:
  void GetAsString(std::string& out) const override;
};

// Values that live outside the record (memo file); read and written through the dataset's
// blob streams.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = TFieldType::ftBlob) : TField(type, 0) {}
  int DataSize() const override { return 0; }
  bool IsBlob() const override { return true; }
  void Clear() override { SetAsStringValue({}); }

 protected:
  void GetAsString(std::string& out) const override;
  void SetAsStringValue(std::string_view text) override;
  TVariant GetValue() const override;
};

// Memo text; converted between the table's code page and program text by the blob stream.
class TMemoField : public TBlobField {
 public:
  TMemoField() : TBlobField(TFieldType::ftMemo) { SetTransliterate(true); }
};

// The field class for a dataset field type; raises for a type the framework cannot show.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size, const std::string& name);

}  // namespace xdbf::db
