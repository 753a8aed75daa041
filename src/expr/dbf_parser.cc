/*
 * Loads a table's field values into typed variables that the expression program reads, and drives
 * compilation against the table. Prepare either compiles the text or, when the text is exactly a
 * field's name, binds that one field. ResolveUnknownIdentifier makes the variable that matches the
 * field's type and registers its address with the word list. EvaluateRecord loads each bound
 * variable from the record image, then runs the program or hands out the single field's value.
 * LoadWordList rebuilds the vocabulary for the case and pattern settings, then recompiles the
 * remembered text.
 */
#include "expr/dbf_parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dbf/dbf_errors.h"

namespace xdbf::expr {

using dbf::TFieldType;
using enum TExprType;

// --- Field variables ---

TStringFieldVar::TStringFieldVar(const dbf::TDbfFieldDef& field, int field_no, dbf::TDbfFile& table)
    : TFieldVar(field, field_no, table) {
  // Never past the record image, whatever a foreign header claims.
  const int room = static_cast<int>(table.RecordSize()) - field.Offset();
  // Example: record size 100, field offset 95 and declared size 10 give room 5 and size_ 5; an
  // offset past the record gives 0.
  size_ = std::clamp(field.Size(), 0, std::max(room, 0));
}

void TStringFieldVar::SetWord(TExprWord* word) {
  TFieldVar::SetWord(word);
  // The new word gets the current mode's length at once, because SetMode returns early when the
  // mode does not change.
  if (word) word->SetFixedLength(FixedLengthFor(mode_));
}

void TStringFieldVar::SetMode(TextFieldMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  if (mode == TextFieldMode::tfRaw) {
    std::string().swap(buffer_);  // releases the storage, unlike assigning
  } else {
    // Each table byte becomes at most three UTF-8 bytes.
    buffer_.reserve(3 * static_cast<size_t>(size_) + 1);
  }
  // Only a word already bound is told the new length; before SetWord there is none.
  if (word_) word_->SetFixedLength(FixedLengthFor(mode));
}

void TStringFieldVar::LoadFromRecord(const uint8_t* record) {
  const char* source = reinterpret_cast<const char*>(record) + field_def_.Offset();
  if (mode_ == TextFieldMode::tfRaw) {
    // Raw mode points straight into the record: no copy and no terminator, and the text is valid
    // only while that image is.
    text_ = source;
    return;
  }
  size_t n = static_cast<size_t>(size_);
  if (mode_ == TextFieldMode::tfConvertedTrimmed) {
    // Register texts are short in wide fields: skip the padding eight bytes at a time.
    constexpr uint64_t kEightSpaces = 0x2020202020202020ull;
    // Eight bytes are compared as one word through memcpy, which needs no alignment. Example: "AB"
    // in a 20-byte field: n goes 20 to 12, then 12 to 4, then the byte loop takes it from 4 to 2.
    uint64_t tail = 0;
    while (n >= 8 && (std::memcpy(&tail, source + n - 8, 8), tail == kEightSpaces)) n -= 8;
    while (n > 0 && source[n - 1] == ' ') --n;
  }
  // Converts into buffer_, which keeps its capacity between records.
  table_.TextToUtf8(std::string_view(source, n), buffer_);
  // The untrimmed mode reads exactly Size bytes; a text that converted shorter must not let
  // it read past its end.
  if (mode_ == TextFieldMode::tfConverted && buffer_.size() < static_cast<size_t>(size_)) {
    buffer_.resize(static_cast<size_t>(size_), '\0');
  }
  // text_ points into buffer_, so it holds only until the next load.
  text_ = buffer_.c_str();
}

// A field without a value reads as 0, here and in the large-integer and date-time variables.
void TFloatFieldVar::LoadFromRecord(const uint8_t* record) {
  if (!Read(field_def_.FieldType(), record, &value_)) value_ = 0;
}

void TIntegerFieldVar::LoadFromRecord(const uint8_t* record) {
  // A small numeric field comes as 16 bits; widening keeps its sign (-5 stays -5).
  if (field_def_.FieldType() == TFieldType::ftSmallint) {
    int16_t small = 0;
    Read(TFieldType::ftSmallint, record, &small);
    value_ = small;
    return;
  }
  // Cleared first, with Read's answer ignored, so a field that Read does not write reads as 0
  // rather than as the previous record's number.
  value_ = 0;
  Read(field_def_.FieldType(), record, &value_);
}

void TLargeIntFieldVar::LoadFromRecord(const uint8_t* record) {
  if (!Read(field_def_.FieldType(), record, &value_)) value_ = 0;
}

void TDateTimeFieldVar::LoadFromRecord(const uint8_t* record) {
  if (!Read(TFieldType::ftDateTime, record, &value_)) value_ = 0;
}

void TBooleanFieldVar::LoadFromRecord(const uint8_t* record) {
  uint16_t word = 0;
  const bool answered = Read(TFieldType::ftBoolean, record, &word);
  // Any nonzero word reads as true; a field without a value reads as false.
  value_ = answered && word != 0 ? 1 : 0;
}

// --- The parser ---

namespace {

// RECNO(): the physical number of the record being evaluated, as SetRecordNumber gave it.
class TRecordNumberFunction : public TFunction {
 public:
  // Holds the address of the parser's record_number_, so each evaluation sees the number set last.
  explicit TRecordNumberFunction(const int32_t* number)
      : TFunction("RECNO", "", "", 0, xtInteger, Evaluate), number_(number) {}
  // The result changes from record to record even though the function takes no arguments.
  bool ValueCanVary() const override { return true; }

 private:
  static void Evaluate(TExprNode& node) {
    node.Result->Write(*static_cast<const TRecordNumberFunction*>(node.Word)->number_);
  }

  const int32_t* number_;
};

}  // namespace

TDbfParser::TDbfParser(dbf::TDbfFile& table) : table_(table) {
  UpdateTextRules();
  // The vocabulary is built at once, so a text can be prepared right after construction.
  LoadWordList();
}

TDbfParser::~TDbfParser() {
  // A qualified call: in a destructor no derived override runs anyway, and naming the class makes
  // that plain.
  TDbfParser::ClearCompiled();
}

void TDbfParser::UpdateTextRules() {
  // Raw text is in the table's code page; converted text is UTF-8.
  TextRules().SetCodePage(text_field_mode_ == TextFieldMode::tfRaw ? table_.UseCodePage() : 0);
}

void TDbfParser::LoadWordList() {
  // The text is copied before ClearCompiled empties prepared_text_ and is recompiled at the end
  // against the new words; a text that no longer compiles throws from here.
  const std::string remembered = prepared_text_;
  ClearCompiled();
  TExpressList& words = MutableWords();
  words.ReleaseAll();
  const auto add_all = [&words](const TExpressList& list) {
    words.AddRange(list, 0, list.Count() - 1);
  };
  add_all(GeneralWords());
  // A field of that name keeps its name.
  if (table_.FindField("RECNO") == nullptr) {
    // The RECNO word is made once per parser and reused across rebuilds, so UsesRecordNumber can
    // compare words by address.
    if (!record_number_word_)
      record_number_word_ = std::make_shared<TRecordNumberFunction>(&record_number_);
    words.Add(record_number_word_);
  }
  if (case_insensitive_) {
    add_all(InsensitiveCompareWords());
    // Pattern equality when partial_compare_ is set, exact equality otherwise, each in the case
    // rule chosen above.
    add_all(partial_compare_ ? InsensitivePatternEquals() : InsensitiveExactEquals());
  } else {
    add_all(SensitiveCompareWords());
    add_all(partial_compare_ ? SensitivePatternEquals() : SensitiveExactEquals());
  }
  if (!remembered.empty()) Prepare(remembered);
}

void TDbfParser::SetCaseInsensitive(bool on) {
  if (on == case_insensitive_) return;
  case_insensitive_ = on;
  LoadWordList();
}

void TDbfParser::SetPartialCompare(bool on) {
  if (on == partial_compare_) return;
  partial_compare_ = on;
  LoadWordList();
}

void TDbfParser::SetTextFieldMode(TextFieldMode mode) {
  if (mode == text_field_mode_) return;
  text_field_mode_ = mode;
  // Text variables already bound switch now; a field bound later gets the mode in
  // ResolveUnknownIdentifier.
  for (auto& [name, var] : field_vars_) {
    if (var->Kind() == xtString) static_cast<TStringFieldVar&>(*var).SetMode(mode);
  }
  UpdateTextRules();
}

void TDbfParser::ClearCompiled() {
  TCustomExpressionParser::ClearCompiled();
  // Each field's word leaves the vocabulary before the variable it points into is destroyed.
  for (auto& [name, var] : field_vars_) MutableWords().Release(var->Word());
  field_vars_.clear();
  prepared_text_.clear();
}

void TDbfParser::Prepare(std::string_view text) {
  // Every earlier binding goes first, so variables never pile up across calls.
  ClearCompiled();
  UpdateTextRules();
  const std::string prepared(text);
  try {
    // Example: with a NAME field, "NAME" binds that field directly, while "NAME+CITY" is compiled.
    is_compiled_ = table_.FindField(prepared) == nullptr;
    if (is_compiled_) {
      Compile(prepared);
    } else {
      ResolveUnknownIdentifier(prepared);
      // Here field_vars_ holds exactly the one variable just bound.
      single_field_kind_ = field_vars_.front().second->Kind();
    }
    CheckPrepared(prepared);
    prepared_text_ = prepared;
  } catch (...) {
    ClearCompiled();
    is_compiled_ = true;  // nothing to evaluate, result type unknown
    throw;
  }
}

void TDbfParser::ResolveUnknownIdentifier(const std::string& name) {
  dbf::TDbfFieldDef* field = table_.FindField(name);
  if (field == nullptr) dbf::RaiseDbfError(dbf::kMsgIndexBasedOnUnknownField, {name});
  const dbf::TDbfFieldDefs& defs = table_.FieldDefs();
  int field_no = 0;
  while (field_no < defs.Count() && &defs.Items(field_no) != field) ++field_no;

  std::unique_ptr<TFieldVar> var;
  switch (field->FieldType()) {
    case TFieldType::ftString: {
      auto text = std::make_unique<TStringFieldVar>(*field, field_no, table_);
      // The word is bound to the address of text_, so each load that repoints text_ reaches the
      // program; SetMode follows SetWord so the word gets the mode's fixed length.
      text->SetWord(AddStringVariable(name, text->TextRef()));
      text->SetMode(text_field_mode_);
      var = std::move(text);
      break;
    }
    // Small, regular and auto-increment integers all land in one 32-bit variable; the small one is
    // widened when it loads.
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      auto number = std::make_unique<TIntegerFieldVar>(*field, field_no, table_);
      number->SetWord(AddIntegerVariable(name, number->Value()));
      var = std::move(number);
      break;
    }
    case TFieldType::ftBoolean: {
      auto flag = std::make_unique<TBooleanFieldVar>(*field, field_no, table_);
      flag->SetWord(AddBooleanVariable(name, flag->Value()));
      var = std::move(flag);
      break;
    }
    case TFieldType::ftFloat: {
      auto number = std::make_unique<TFloatFieldVar>(*field, field_no, table_);
      number->SetWord(AddFloatVariable(name, number->Value()));
      var = std::move(number);
      break;
    }
    // Dates and date-times share one double variable, which is read as ftDateTime.
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
      auto date = std::make_unique<TDateTimeFieldVar>(*field, field_no, table_);
      date->SetWord(AddDateTimeVariable(name, date->Value()));
      var = std::move(date);
      break;
    }
    case TFieldType::ftLargeint: {
      auto number = std::make_unique<TLargeIntFieldVar>(*field, field_no, table_);
      number->SetWord(AddLargeIntVariable(name, number->Value()));
      var = std::move(number);
      break;
    }
    default:
      // Any other field type raises kMsgIndexBasedOnInvalidField.
      dbf::RaiseDbfError(dbf::kMsgIndexBasedOnInvalidField, {name});
  }
  field_vars_.emplace_back(name, std::move(var));
}

void TDbfParser::SetRecordNumber(int64_t record) {
  // Clamped to RECNO's 32-bit result: a negative number becomes 0, and one past INT32_MAX becomes
  // INT32_MAX.
  record_number_ = static_cast<int32_t>(std::clamp<int64_t>(record, 0, INT32_MAX));
}

bool TDbfParser::UsesRecordNumber() const {
  // With no RECNO word (the table has a field of that name), the null check keeps a step without a
  // word from matching.
  for (const TExprNode* step = ProgramHead(); step; step = step->Next)
    if (step->Word == record_number_word_.get() && step->Word != nullptr) return true;
  return false;
}

const char* TDbfParser::EvaluateRecord(const uint8_t* record) {
  // Every bound field loads before evaluation, for a compiled text and for a single field alike.
  for (auto& [name, var] : field_vars_) var->LoadFromRecord(record);
  // After a failed Prepare, is_compiled_ is set, so this path runs the empty program.
  if (is_compiled_ || field_vars_.empty()) {
    Evaluate();
    return ResultBuffer();
  }
  TFieldVar& var = *field_vars_.front().second;
  // A text field hands out its text pointer, not ValueRef, which is the address of that pointer.
  if (var.Kind() == xtString) return static_cast<const TStringFieldVar&>(var).Text();
  return var.ValueRef();
}

TExprType TDbfParser::ResultType() const {
  return is_compiled_ ? TCustomExpressionParser::ResultType() : single_field_kind_;
}

int TDbfParser::ResultLength() const {
  // Fixed lengths follow the variables: 4 for int32, 1 for the boolean byte, 8 for a double.
  switch (ResultType()) {
    case xtInteger:
      return 4;
    case xtString:
      if (!is_compiled_ && !field_vars_.empty()) {
        const auto& text = static_cast<const TStringFieldVar&>(*field_vars_.front().second);
        // A single text field has a known width unless trimmed. Example: a 20-byte field gives 20
        // in raw or full-width converted mode and -1 when trimmed.
        if (text.Mode() != TextFieldMode::tfConvertedTrimmed) return text.Size();
      }
      return -1;
    case xtBoolean:
      return 1;
    case xtFloat:
    case xtDateTime:
      return 8;
    default:
      return -1;
  }
}

}  // namespace xdbf::expr
