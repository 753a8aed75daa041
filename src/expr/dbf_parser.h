// Expressions over the records of one table: identifiers that are not words of the language
// become field variables, loaded from a record image before each evaluation.
//
// TDbfParser serves the dataset filter directly and is the base of the index key parser. A
// text that is exactly one field's name is not compiled at all: EvaluateRecord then hands out
// the field's own value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/dbf_file.h"
#include "expr/expr_parser.h"

namespace xdbf::expr {

// How text fields enter expressions: raw bytes in the table's code page (padded, not
// terminated), converted to UTF-8 with the field's full width, or converted and without
// trailing spaces.
enum class TextFieldMode { tfRaw, tfConverted, tfConvertedTrimmed };

// One bound field and the value the expression reads it through.
class TFieldVar {
 public:
  TFieldVar(const dbf::TDbfFieldDef& field, int field_no, dbf::TDbfFile& table)
      : field_def_(field), field_no_(field_no), table_(table), field_name_(field.FieldName()) {}
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  // The address handed to the variable word.
  virtual char* ValueRef() = 0;
  virtual TExprType Kind() const = 0;
  virtual void SetWord(TExprWord* word) { word_ = word; }
  virtual void LoadFromRecord(const uint8_t* record) = 0;

  const dbf::TDbfFieldDef& FieldDef() const { return field_def_; }
  const std::string& FieldName() const { return field_name_; }
  TExprWord* Word() const { return word_; }

 protected:
  // Reads the field in the requested type; false when it holds no value.
  bool Read(dbf::TFieldType requested, const uint8_t* record, void* dest) const {
    return table_.ReadFieldValue(field_no_, requested, record, dest, false);
  }

  const dbf::TDbfFieldDef& field_def_;
  int field_no_;
  dbf::TDbfFile& table_;
  std::string field_name_;
  TExprWord* word_ = nullptr;
};

class TStringFieldVar : public TFieldVar {
 public:
  TStringFieldVar(const dbf::TDbfFieldDef& field, int field_no, dbf::TDbfFile& table);
  char* ValueRef() override { return reinterpret_cast<char*>(&text_); }
  const char** TextRef() { return &text_; }
  const char* Text() const { return text_; }
  TExprType Kind() const override { return TExprType::xtString; }
  void SetWord(TExprWord* word) override;
  void LoadFromRecord(const uint8_t* record) override;
  TextFieldMode Mode() const { return mode_; }
  void SetMode(TextFieldMode mode);
  // The field's width in the record.
  int Size() const { return size_; }

 private:
  // Raw text is exactly the field's bytes; converted text ends at its terminator, since a
  // character of the table may take several bytes of UTF-8.
  int FixedLengthFor(TextFieldMode mode) const { return mode == TextFieldMode::tfRaw ? size_ : -1; }

  const char* text_ = nullptr;
  TextFieldMode mode_ = TextFieldMode::tfRaw;
  int size_;
  std::string buffer_;  // converted text; keeps its capacity between records
};

class TFloatFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TExprType Kind() const override { return TExprType::xtFloat; }
  void LoadFromRecord(const uint8_t* record) override;
  double* Value() { return &value_; }

 private:
  double value_ = 0;
};

class TIntegerFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TExprType Kind() const override { return TExprType::xtInteger; }
  void LoadFromRecord(const uint8_t* record) override;
  int32_t* Value() { return &value_; }

 private:
  int32_t value_ = 0;
};

class TLargeIntFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TExprType Kind() const override { return TExprType::xtLargeInt; }
  void LoadFromRecord(const uint8_t* record) override;
  int64_t* Value() { return &value_; }

 private:
  int64_t value_ = 0;
};

class TDateTimeFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TExprType Kind() const override { return TExprType::xtDateTime; }
  void LoadFromRecord(const uint8_t* record) override;
  double* Value() { return &value_; }

 private:
  double value_ = 0;
};

class TBooleanFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TExprType Kind() const override { return TExprType::xtBoolean; }
  void LoadFromRecord(const uint8_t* record) override;
  uint8_t* Value() { return &value_; }

 private:
  uint8_t value_ = 0;
};

class TDbfParser : public TCustomExpressionParser {
 public:
  // A new parser compares text case-insensitively, without patterns, with raw text fields.
  explicit TDbfParser(dbf::TDbfFile& table);
  ~TDbfParser() override;

  // Binds and compiles a new text, replacing the previous one. On failure the parser holds
  // nothing (no program, no field variables, empty ExpressionText) and the error propagates:
  // EDbfError for an unknown field or a field of an unusable type, EParserException for the
  // language's errors, EConvertError for a malformed number.
  virtual void Prepare(std::string_view text);
  // Loads the bound fields from the record image (RecordSize bytes) and evaluates. Answers the
  // address of the value: the number, the boolean byte, or the first character of the text.
  // Valid until the next call.
  virtual const char* EvaluateRecord(const uint8_t* record);
  // The physical record number RECNO() gives from now on (0 when the caller knows none).
  void SetRecordNumber(int64_t record);
  // Whether the compiled program calls RECNO().
  bool UsesRecordNumber() const;

  TExprType ResultType() const override;
  // Bytes of the value; -1 when the length varies (zero-terminated text).
  int ResultLength() const;
  std::string ExpressionText() const override { return prepared_text_; }
  void ClearCompiled() override;

  // Changing either recompiles the current text against the new vocabulary at once.
  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool on);
  bool PartialCompare() const { return partial_compare_; }
  void SetPartialCompare(bool on);
  // Changes how the next record is read; nothing is recompiled.
  TextFieldMode GetTextFieldMode() const { return text_field_mode_; }
  void SetTextFieldMode(TextFieldMode mode);

  // False when the text is a single field's name and no program runs.
  bool IsCompiled() const { return is_compiled_; }
  int FieldVarCount() const { return static_cast<int>(field_vars_.size()); }
  const TFieldVar& FieldVar(int i) const { return *field_vars_[static_cast<size_t>(i)].second; }
  dbf::TDbfFile& Table() const { return table_; }

 protected:
  // Runs at the end of Prepare, after the text is compiled or bound (the index key parser
  // checks the key here and may choose the TextFieldMode).
  virtual void CheckPrepared(std::string_view /*text*/) {}
  void LoadWordList() override;
  void ResolveUnknownIdentifier(const std::string& name) override;

 private:
  void UpdateTextRules();

  dbf::TDbfFile& table_;
  std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>> field_vars_;
  bool is_compiled_ = false;
  TExprType single_field_kind_ = TExprType::xtInteger;
  bool case_insensitive_ = true;
  TextFieldMode text_field_mode_ = TextFieldMode::tfRaw;
  bool partial_compare_ = false;
  std::string prepared_text_;
  int32_t record_number_ = 0;
  std::shared_ptr<TExprWord> record_number_word_;
};

}  // namespace xdbf::expr
