// The words of the expression language: brackets, comma, constants, variables, functions and
// operators; the sorted word lists they are looked up in; and the built-in word table.
//
// Lookup is case-blind for ASCII letters only and finds functions by their alias too. Several
// words may share a name (operator overloads); inside a parser's list they stand in the order
// the table registers them, which is the order overload resolution tries them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_node.h"

namespace xdbf::expr {

class TExprWord {
 public:
  TExprWord(std::string name, TExprFunc evaluator)
      : name_(std::move(name)), evaluator_(evaluator) {}
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  const std::string& Name() const { return name_; }
  TExprFunc Evaluator() const { return evaluator_; }
  // The number of word lists (TExpressList) holding the word.
  uint32_t RefCount() const { return ref_count_.load(std::memory_order_relaxed); }

  virtual bool IsOperatorWord() const { return false; }
  virtual int FixedLength() const { return -1; }
  virtual bool ValueCanVary() const { return false; }
  virtual TExprType ResultKind() const { return TExprType::xtUnknown; }
  virtual int MinArgs() const { return 0; }
  virtual int MaxArgs() const { return 0; }
  virtual const std::string& Description() const;
  virtual const std::string& ArgTypes() const;
  virtual const std::string& Alias() const;
  virtual void SetFixedLength(int /*length*/) {}
  virtual int32_t* LengthRef() { return nullptr; }
  virtual char* ValueRef() { return nullptr; }
  virtual bool IsFunctionWord() const { return false; }

  // Constants and variables: the word's routine is one of the seven value routines.
  bool IsValueWord() const;

 private:
  friend class TExpressList;
  std::string name_;
  TExprFunc evaluator_;
  std::atomic<uint32_t> ref_count_{0};
};

using TExprWordPtr = std::shared_ptr<TExprWord>;

// --- Punctuation ---

class TLeftBracket : public TExprWord {
 public:
  TLeftBracket() : TExprWord("(", nullptr) {}
  TExprType ResultKind() const override { return TExprType::xtLeftBracket; }
};

class TRightBracket : public TExprWord {
 public:
  TRightBracket() : TExprWord(")", nullptr) {}
  TExprType ResultKind() const override { return TExprType::xtRightBracket; }
};

class TComma : public TExprWord {
 public:
  TComma() : TExprWord(",", nullptr) {}
  TExprType ResultKind() const override { return TExprType::xtComma; }
};

// --- Constants ---

class TConstant : public TExprWord {
 public:
  TConstant(std::string name, TExprFunc evaluator, TExprType kind)
      : TExprWord(std::move(name), evaluator), kind_(kind) {}
  TExprType ResultKind() const override { return kind_; }

 private:
  TExprType kind_;
};

class TFloatConstant : public TConstant {
 public:
  // An empty value text is 0.0; otherwise the text must be a decimal number with '.' as
  // separator (EConvertError when it is not).
  TFloatConstant(std::string name, std::string_view value_text);
  // Made by constant folding: no name.
  explicit TFloatConstant(double value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  double Value() const { return value_; }

 private:
  double value_ = 0;
};

class TStringConstant : public TConstant {
 public:
  // The token text is the name; matching outer quotes (' or ") are not part of the value.
  explicit TStringConstant(std::string text);
  // Made by constant folding: the computed text as it is, without quote processing.
  struct Computed {
    std::string value;
  };
  explicit TStringConstant(Computed computed);
  char* ValueRef() override { return value_.data(); }
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  int32_t Value() const { return value_; }

 private:
  int32_t value_;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string name, bool value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  bool Value() const { return value_ != 0; }

 private:
  uint8_t value_;
};

// --- Variables: words for values that belong to someone else ---

class TVariable : public TExprWord {
 public:
  TVariable(std::string name, TExprFunc evaluator, TExprType kind, void* value)
      : TExprWord(std::move(name), evaluator), kind_(kind), value_(static_cast<char*>(value)) {}
  bool ValueCanVary() const override { return true; }
  TExprType ResultKind() const override { return kind_; }
  char* ValueRef() override { return value_; }

 private:
  TExprType kind_;
  char* value_;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(std::string name, double* value);
};

// The value address holds a pointer to the text. A fixed length of -1 means the text is
// zero-terminated; otherwise it is exactly that many bytes and need not be terminated.
class TStringVariable : public TVariable {
 public:
  TStringVariable(std::string name, const char** text);
  int FixedLength() const override { return fixed_length_; }
  void SetFixedLength(int length) override { fixed_length_ = length; }
  int32_t* LengthRef() override { return &fixed_length_; }

 private:
  int32_t fixed_length_ = -1;
};

class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(std::string name, double* value);
};

class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(std::string name, int32_t* value);
};

class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(std::string name, int64_t* value);
};

class TBooleanVariable : public TVariable {
 public:
  TBooleanVariable(std::string name, uint8_t* value);
};

// --- Functions and operators ---

class TFunction : public TExprWord {
 public:
  // A function: no precedence. Raises EParserException "Too many arguments" for more than six
  // type letters.
  TFunction(std::string name, std::string alias, std::string arg_types, int min_args,
            TExprType result_kind, TExprFunc evaluator, std::string description = {});
  // An operator takes exactly as many operands as it has type letters.
  static std::shared_ptr<TFunction> CreateOperator(std::string name, std::string arg_types,
                                                   TExprType result_kind, TExprFunc evaluator,
                                                   int precedence);

  bool IsOperatorWord() const override { return is_operator_; }
  TExprType ResultKind() const override { return result_kind_; }
  int MinArgs() const override { return min_args_; }
  int MaxArgs() const override { return max_args_; }
  const std::string& Description() const override { return description_; }
  const std::string& ArgTypes() const override { return arg_types_; }
  const std::string& Alias() const override { return alias_; }
  bool IsFunctionWord() const override { return true; }
  // A higher number binds looser; 0 for functions.
  int Precedence() const { return precedence_; }

 private:
  bool is_operator_ = false;
  int precedence_ = 0;
  int min_args_ = 0;
  int max_args_ = 0;
  std::string description_;
  std::string arg_types_;
  std::string alias_;
  TExprType result_kind_;
};

// Byte order after mapping only a-z to A-Z; the difference of the first differing bytes.
int CompareWordKeys(std::string_view a, std::string_view b);

// A word list sorted by name (case-blind for ASCII), with a second index by alias. Holding a
// word counts as one reference to it; the last list to let go frees it.
class TExpressList {
 public:
  TExpressList() = default;
  ~TExpressList() { ReleaseAll(); }
  TExpressList(const TExpressList&) = delete;
  TExpressList& operator=(const TExpressList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TExprWord* Items(int position) const { return items_[static_cast<size_t>(position)].get(); }

  // Searches by name, then by alias. Found: the position of the first word of that name (or
  // of the word carrying that alias). Not found: the position where the name would go.
  bool Find(std::string_view text, int& position) const;
  // The position of this very word, or -1.
  int IndexOf(const TExprWord* word) const;
  // Inserts before the words that already have an equal name.
  void Add(TExprWordPtr word);
  // Unlinks (without releasing) the first word of an equal name, then adds.
  void AddReplace(TExprWordPtr word);
  // Adds the source's words from first to last position, in ascending order.
  void AddRange(const TExpressList& source, int first, int last);
  void Exchange(int a, int b);
  // Drops this list's reference; the word is freed when no list holds it any more.
  void ReleaseAt(int position);
  void Release(const TExprWord* word);
  void ReleaseAll();

 private:
  void UnlinkAlias(const TExprWord* word);

  std::vector<TExprWordPtr> items_;
  std::vector<TExprWord*> aliases_;  // the words that have an alias, sorted by alias
};

// The built-in vocabulary, filled once and read-only afterwards.
const TExpressList& GeneralWords();
const TExpressList& InsensitiveCompareWords();
const TExpressList& InsensitiveExactEquals();
const TExpressList& InsensitivePatternEquals();
const TExpressList& SensitiveCompareWords();
const TExpressList& SensitiveExactEquals();
const TExpressList& SensitivePatternEquals();

}  // namespace xdbf::expr
