// A parser over caller-owned variables, for testing the language without a table, and a
// rendering of results as "<kind letter>:<value>" so that tables of cases stay readable.
#pragma once

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "expr/expr_parser.h"
#include "platform/text.h"

namespace xdbf::expr::testing {

class TestParser : public TCustomExpressionParser {
 public:
  explicit TestParser(bool case_insensitive = false, bool patterns = false)
      : case_insensitive_(case_insensitive), patterns_(patterns) {
    LoadWordList();
  }

  std::string ExpressionText() const override { return {}; }

  // Variables the hook binds on first use; the names are as the test writes them.
  int32_t a = 0;
  int32_t b = 0;
  int64_t big = 0;
  double f = 0;
  double d = 0;
  uint8_t flag = 0;
  const char* x = "";
  const char* y = "";
  // Every name the hook was asked for, in order.
  std::vector<std::string> hook_calls;

 protected:
  void LoadWordList() override {
    TExpressList& words = MutableWords();
    const auto add_all = [&words](const TExpressList& list) {
      words.AddRange(list, 0, list.Count() - 1);
    };
    add_all(GeneralWords());
    if (case_insensitive_) {
      add_all(InsensitiveCompareWords());
      add_all(patterns_ ? InsensitivePatternEquals() : InsensitiveExactEquals());
    } else {
      add_all(SensitiveCompareWords());
      add_all(patterns_ ? SensitivePatternEquals() : SensitiveExactEquals());
    }
  }

  void ResolveUnknownIdentifier(const std::string& name) override {
    hook_calls.push_back(name);
    const std::string key = platform::Trim(name);
    if (platform::SameTextAscii(key, "a")) AddIntegerVariable(name, &a);
    if (platform::SameTextAscii(key, "b")) AddIntegerVariable(name, &b);
    if (platform::SameTextAscii(key, "big")) AddLargeIntVariable(name, &big);
    if (platform::SameTextAscii(key, "f")) AddFloatVariable(name, &f);
    if (platform::SameTextAscii(key, "d")) AddDateTimeVariable(name, &d);
    if (platform::SameTextAscii(key, "flag")) AddBooleanVariable(name, &flag);
    if (platform::SameTextAscii(key, "x")) AddStringVariable(name, &x);
    if (platform::SameTextAscii(key, "y")) AddStringVariable(name, &y);
  }

 private:
  bool case_insensitive_;
  bool patterns_;
};

inline std::string NumberText(double v) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v);
  return std::string(text, end);
}

// The value at `value` of the given kind: "I:14", "F:3.5", "B:1", "S:abc", "L:...", "D:...".
inline std::string Render(TExprType kind, const char* value) {
  const auto load = [value](auto zero) {
    std::memcpy(&zero, value, sizeof zero);
    return zero;
  };
  switch (kind) {
    case TExprType::xtInteger:
      return "I:" + std::to_string(load(int32_t{}));
    case TExprType::xtLargeInt:
      return "L:" + std::to_string(load(int64_t{}));
    case TExprType::xtFloat:
      return "F:" + NumberText(load(double{}));
    case TExprType::xtDateTime:
      return "D:" + NumberText(load(double{}));
    case TExprType::xtBoolean:
      return std::string("B:") + (value[0] ? "1" : "0");
    case TExprType::xtString:
      return "S:" + std::string(value);
    default:
      return "none";
  }
}

// Compiles and evaluates; a failure renders as its exception class and message.
inline std::string Outcome(TCustomExpressionParser& parser, const std::string& text) {
  parser.ClearCompiled();
  try {
    parser.Compile(text);
    parser.Evaluate();
  } catch (const EParserException& e) {
    return std::string("EParserException: ") + e.what();
  } catch (const EDivByZero& e) {
    return std::string("EDivByZero: ") + e.what();
  } catch (const platform::EConvertError& e) {
    return std::string("EConvertError: ") + e.what();
  } catch (const platform::Exception& e) {
    return std::string("Exception: ") + e.what();
  }
  return Render(parser.ResultType(), parser.ResultBuffer());
}

}  // namespace xdbf::expr::testing
