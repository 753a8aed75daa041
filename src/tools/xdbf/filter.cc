#include "tools/xdbf/filter.h"

#include <stdexcept>

namespace xdbf::tool {

using expr::TExprType;

std::unique_ptr<expr::TDbfParser> CompileExpression(dbf::TDbfFile& table, std::string_view text,
                                                    const ExpressionOptions& options,
                                                    std::string_view what) {
  auto parser = std::make_unique<expr::TDbfParser>(table);
  // Set before the text is prepared, so nothing is compiled twice.
  parser->SetTextFieldMode(expr::TextFieldMode::tfConvertedTrimmed);
  parser->SetCaseInsensitive(options.case_insensitive);
  parser->SetPartialCompare(options.partial_compare);
  parser->Prepare(text);
  // Blank text compiles to no program at all; evaluating it would answer stale bytes.
  if (parser->ResultType() == TExprType::xtUnknown)
    throw std::runtime_error("the " + std::string(what) + " is empty");
  return parser;
}

std::string_view ExprTypeName(TExprType type) {
  switch (type) {
    case TExprType::xtInteger:
      return "xtInteger";
    case TExprType::xtString:
      return "xtString";
    case TExprType::xtBoolean:
      return "xtBoolean";
    case TExprType::xtLargeInt:
      return "xtLargeInt";
    case TExprType::xtFloat:
      return "xtFloat";
    case TExprType::xtDateTime:
      return "xtDateTime";
    case TExprType::xtLeftBracket:
      return "xtLeftBracket";
    case TExprType::xtRightBracket:
      return "xtRightBracket";
    case TExprType::xtComma:
      return "xtComma";
    case TExprType::xtUnknown:
      break;
  }
  return "xtUnknown";
}

RecordFilter::RecordFilter(dbf::TDbfFile& table, std::string_view text,
                           const ExpressionOptions& options)
    : parser_(CompileExpression(table, text, options, "filter")) {
  const TExprType type = parser_->ResultType();
  // The dataset would judge any other kind by its first byte; a command line says so instead.
  if (type != TExprType::xtBoolean) {
    throw std::runtime_error("the filter \"" + std::string(text) +
                             "\" is not a condition: its value is " +
                             std::string(ExprTypeName(type)) + ", not xtBoolean");
  }
}

}  // namespace xdbf::tool
