// The key parser of a tag: the table expression parser with the checks a key needs.
//
// After compiling, it decides whether text fields enter the expression as stored or converted
// to program text (they are converted when the expression changes or compares letter case, so
// those functions see real characters), fixes the key's length (a computed text's length is
// measured on the blank record), and refuses keys longer than 100 characters.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "expr/dbf_parser.h"
#include "index/key_expression.h"

namespace xdbf::index {

class TDbfIndexParser : public expr::TDbfParser {
 public:
  explicit TDbfIndexParser(dbf::TDbfFile& table) : TDbfParser(table) {}

  int KeyResultLength() const { return result_length_; }

 protected:
  void CheckPrepared(std::string_view text) override;

 private:
  int result_length_ = 0;
};

// The key expression of a tag, computed by TDbfIndexParser.
std::unique_ptr<TKeyExpression> MakeParserKeyExpression(dbf::TDbfFile& table);

}  // namespace xdbf::index
