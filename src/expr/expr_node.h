// Value kinds, the exceptions of the expression engine, the buffer handle through which
// compiled steps write their values, and the node that is first a tree node and then a step.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/exceptions.h"

namespace xdbf::expr {

// Ordinals matter: type letters and the word table refer to them.
enum class TExprType {
  xtInteger,
  xtString,
  xtBoolean,
  xtLargeInt,
  xtFloat,
  xtDateTime,
  xtLeftBracket,
  xtRightBracket,
  xtComma,
  xtUnknown,
};

// 'B', 'D', 'F', 'I', 'L', 'S' (case-sensitive); anything else is xtUnknown.
TExprType ExprTypeOfLetter(char letter);

// Every compile error of the expression language.
class EParserException : public platform::Exception {
 public:
  using Exception::Exception;
};

// Integer division by zero while evaluating; ends the evaluation.
class EDivByZero : public platform::Exception {
 public:
  using Exception::Exception;
};

inline constexpr std::string_view kMsgDivisionByZero = "Division by zero";

// The most arguments any function or operator takes.
inline constexpr int kMaxArgs = 6;

struct TExprNode;
class TExprWord;
class TExprTextRules;

// What a step runs. Routines are plain functions so that a compiled program can be inspected
// by comparing a step's routine with the exported ones.
using TExprFunc = void (*)(TExprNode& node);

// A handle on one buffer slot owned by someone else (the parser's result, or one argument of a
// parent step). It refers to the slot's fields, so growing the buffer here updates the slot the
// consumer reads.
class TDynamicType {
 public:
  TDynamicType(std::unique_ptr<char[]>& storage, char*& memory, char*& position, int32_t& capacity)
      : storage_(storage), memory_(memory), position_(position), capacity_(capacity) {}
  TDynamicType(const TDynamicType&) = delete;
  TDynamicType& operator=(const TDynamicType&) = delete;

  char* Memory() const { return memory_; }
  char* Position() const { return position_; }
  int32_t Capacity() const { return capacity_; }

  void Rewind() { position_ = memory_; }
  // Makes room for n more bytes after Position.
  void Reserve(int64_t n) {
    const int64_t need = n + (position_ - memory_);
    if (capacity_ < need) Resize(need, false);
  }
  // Not exact: the next multiple of 32 strictly above size.
  void Resize(int64_t size, bool exact);
  // Copies n bytes to Position, advances over them and terminates the text.
  void Append(const char* source, size_t n);
  // Advances over n bytes already written at Position and terminates the text.
  void AdvanceText(size_t n) {
    position_ += n;
    *position_ = '\0';
  }
  // Writes a number or a boolean at Position without advancing.
  template <typename T>
  void Write(T value) {
    Reserve(sizeof value);
    std::memcpy(position_, &value, sizeof value);
  }

 private:
  std::unique_ptr<char[]>& storage_;
  char*& memory_;
  char*& position_;
  int32_t& capacity_;
};

// A tree node while compiling, then one step of the program.
struct TExprNode {
  TExprFunc Evaluator = nullptr;
  TExprNode* Next = nullptr;
  std::unique_ptr<TDynamicType> Result;
  TExprWord* Word = nullptr;
  bool RewindResult = false;
  bool CalledWithBrackets = false;
  // Per argument: the address of its value (its buffer). For a value word, slot 0 holds the
  // address of the value and slot 1 the address of its fixed length.
  std::array<char*, kMaxArgs> ArgBuffers{};
  std::array<char*, kMaxArgs> ArgPositions{};
  std::array<int32_t, kMaxArgs> ArgSizes{};
  std::array<TExprType, kMaxArgs> ArgKinds{TExprType::xtUnknown, TExprType::xtUnknown,
                                           TExprType::xtUnknown, TExprType::xtUnknown,
                                           TExprType::xtUnknown, TExprType::xtUnknown};
  std::array<TExprNode*, kMaxArgs> ArgNodes{};
  // The argument buffers allocated for this step; ArgBuffers point into them.
  std::array<std::unique_ptr<char[]>, kMaxArgs> ArgStorage;
  // How text is cased and compared case-blind: the owning parser's rules.
  TExprTextRules* TextRules = nullptr;
};

}  // namespace xdbf::expr
