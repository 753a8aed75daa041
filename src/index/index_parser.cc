/*
 * Turns the table expression parser into a tag's key expression and adds the checks a key needs.
 * TParserKeyExpression owns one TDbfIndexParser. It forwards Prepare to it, keeps the compiled
 * text, maps the parser's result type onto TResultKind and returns the parser's result for a
 * record image. After compiling, TDbfIndexParser::CheckPrepared refuses RECNO(). It then picks raw
 * or converted text fields from the routines in the compiled program, and fixes the key length.
 */
#include "index/index_parser.h"

#include <cstring>
#include <vector>

#include "dbf/dbf_errors.h"
#include "expr/expr_functions.h"
#include "platform/codepage.h"

namespace xdbf::index {

namespace {

// The routines that change or compare letter case and so need program text.
bool NeedsConvertedText(expr::TExprFunc f) {
  using namespace expr;
  // One of these routines anywhere in the program is enough to switch every text field of the
  // expression to converted mode.
  return f == FuncUppercase || f == FuncLowercase || f == FuncStrI_NEQ || f == FuncStrI_LT ||
         f == FuncStrI_GT || f == FuncStrI_LTE || f == FuncStrI_GTE || f == FuncStrI_EQ ||
         f == FuncStrIP_EQ || f == FuncStrP_EQ || f == FuncStr_LT || f == FuncStr_GT ||
         f == FuncStr_LTE || f == FuncStr_GTE;
}

class TParserKeyExpression : public TKeyExpression {
 public:
  explicit TParserKeyExpression(dbf::TDbfFile& table) : parser_(table) {}

  void Prepare(const std::string& text) override {
    parser_.Prepare(text);
    text_ = parser_.ExpressionText();
  }
  const std::string& Text() const override { return text_; }
  TResultKind ResultKind() const override {
    switch (parser_.ResultType()) {
      case expr::TExprType::xtString:
        return TResultKind::kText;
      case expr::TExprType::xtInteger:
        return TResultKind::kInteger;
      case expr::TExprType::xtLargeInt:
        return TResultKind::kLargeInt;
      case expr::TExprType::xtFloat:
        return TResultKind::kFloat;
      case expr::TExprType::xtDateTime:
        return TResultKind::kDateTime;
      case expr::TExprType::xtBoolean:
        return TResultKind::kBoolean;
      default:
        return TResultKind::kOther;
    }
  }
  int KeyResultLength() const override { return parser_.KeyResultLength(); }
  bool FixedLengthText() const override {
    // A text whose compiled length is zero or more counts as fixed; a negative length does not,
    // whatever length CheckPrepared later measured.
    return parser_.ResultType() == expr::TExprType::xtString && parser_.ResultLength() >= 0;
  }
  bool ConvertedText() const override {
    return parser_.GetTextFieldMode() == expr::TextFieldMode::tfConverted;
  }
  const uint8_t* Evaluate(const uint8_t* record) override {
    return reinterpret_cast<const uint8_t*>(parser_.EvaluateRecord(record));
  }

 private:
  TDbfIndexParser parser_;
  std::string text_;
};

}  // namespace

void TDbfIndexParser::CheckPrepared(std::string_view text) {
  // A key must come from the record alone: the record's number is not known where keys are made.
  if (UsesRecordNumber()) throw expr::EParserException("RECNO() cannot be part of an index key");
  bool converted = false;
  // The compiled program is a linked list of steps; every step is checked, so a case routine
  // nested deep inside the expression still counts.
  for (expr::TExprNode* step = ProgramHead(); step; step = step->Next)
    if (NeedsConvertedText(step->Evaluator)) converted = true;
  SetTextFieldMode(converted ? expr::TextFieldMode::tfConverted : expr::TextFieldMode::tfRaw);

  result_length_ = ResultLength();
  // -1 means the compiled program does not know the text's length, so it is measured by evaluating
  // the expression once on a blank record.
  if (result_length_ == -1) {
    dbf::TDbfFile& table = Table();
    // One byte longer than the record and zero filled; InitRecord then gives it the contents of a
    // new, empty record.
    std::vector<uint8_t> blank(table.RecordSize() + 1, 0);
    table.InitRecord(blank.data());
    const char* value = EvaluateRecord(blank.data());
    // A null result gives a key length of 0.
    result_length_ = value ? static_cast<int>(strlen(value)) : 0;
    if (value && converted) {
      // The key holds the table's code page: its length counts characters, not UTF-8 bytes.
      std::string stored;
      platform::AppendUtf8ToCodePage(table.UseCodePage(), std::string_view(value), stored);
      result_length_ = static_cast<int>(stored.size());
    }
  }
  // A key measured at, say, 120 is refused with the expression text and that length; exactly 100
  // is still allowed.
  if (result_length_ > 100)
    dbf::RaiseDbfError(dbf::kMsgIndexResultTooLong, {std::string(text), result_length_});
}

std::unique_ptr<TKeyExpression> MakeParserKeyExpression(dbf::TDbfFile& table) {
  return std::make_unique<TParserKeyExpression>(table);
}

}  // namespace xdbf::index
