// The expression compiler: text -> tokens -> tree -> overloads chosen -> values bound ->
// constants folded -> a linear program of steps that evaluates without parsing, lookup or (in
// the steady state) allocation.
//
// The class is abstract: a subclass supplies the vocabulary and decides what an identifier
// that is not a word means (the table parser binds it to a field).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "expr/expr_node.h"
#include "expr/expr_words.h"
#include "expr/text_rules.h"

namespace xdbf::expr {

// Deeper trees are refused; it keeps the compiler's recursion far from the stack's end.
inline constexpr int kMaxExpressionDepth = 1024;
inline constexpr std::string_view kMsgTooDeep = "Expression nested too deeply";
inline constexpr std::string_view kMsgEmptyExpression = "Empty expression";

class TCustomExpressionParser {
 public:
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Compiles onto an empty parser (ClearCompiled first). An empty text gives no program. On
  // failure the parser holds no program and the error propagates unchanged.
  void Compile(std::string_view text);
  // Runs the program once; without a program the result buffer keeps what it held.
  void Evaluate();
  virtual TExprType ResultType() const;
  virtual void ClearCompiled();
  virtual std::string ExpressionText() const = 0;

  // Words for values owned by the caller; added to Words and returned.
  TExprWord* AddIntegerVariable(std::string name, int32_t* value);
  TExprWord* AddLargeIntVariable(std::string name, int64_t* value);
  TExprWord* AddDateTimeVariable(std::string name, double* value);
  TExprWord* AddBooleanVariable(std::string name, uint8_t* value);
  TExprWord* AddFloatVariable(std::string name, double* value);
  TExprWord* AddStringVariable(std::string name, const char** text);

  // The compiled program: steps linked by Next; none when nothing is compiled.
  TExprNode* ProgramHead() const { return program_head_; }
  // Where the last step writes the expression's value.
  const char* ResultBuffer() const { return result_buffer_; }
  const TExpressList& Words() const { return words_; }
  bool FoldConstantsEnabled() const { return fold_constants_; }
  void SetFoldConstantsEnabled(bool on) { fold_constants_ = on; }
  char HexPrefix() const { return hex_prefix_; }
  char DecimalSeparator() const { return decimal_separator_; }
  TExprTextRules& TextRules() { return text_rules_; }

 protected:
  // Fills Words. A subclass calls it at the end of its own construction (a base constructor
  // cannot reach the subclass).
  virtual void LoadWordList() = 0;
  // Adds a value word named exactly text to Words, or raises.
  virtual void ResolveUnknownIdentifier(const std::string& text) = 0;
  virtual TExprNode* NewNode();

  TExpressList& MutableWords() { return words_; }

 private:
  // What tree building asks of each token, looked up once per compilation.
  struct TokenTraits {
    TExprType kind;
    int precedence;  // -1 unless an operator
  };

  void Tokenize(std::string_view text, std::vector<TExprWord*>& tokens);
  TExprWord* MakeConstant(const std::string& token);
  void CheckTokens(const std::vector<TExprWord*>& tokens) const;
  TExprNode* BuildTree(const std::vector<TExprWord*>& tokens,
                       const std::vector<TokenTraits>& traits, int first, int last, int depth);
  void ResolveOverloads(TExprNode* node);
  int CheckCandidate(TExprNode* node);
  void BindValueWords(TExprNode* node);
  void FoldConstants(TExprNode*& node);
  void LinearizeTree(TExprNode* node, std::unique_ptr<char[]>& storage, char*& buffer,
                     char*& position, int32_t& capacity);
  void FreeNodes();

  char hex_prefix_ = '$';
  char decimal_separator_ = '.';
  bool fold_constants_ = true;
  std::vector<std::shared_ptr<TExprWord>> constants_;
  // Every node of the current compilation; tree and program links borrow from here.
  std::vector<std::unique_ptr<TExprNode>> nodes_;
  // Sub-trees already settled: checking them again would find the same word.
  std::unordered_set<const TExprNode*> resolved_;
  TExprNode* program_tail_ = nullptr;
  TExprNode* program_head_ = nullptr;
  std::unique_ptr<char[]> result_storage_;
  char* result_buffer_ = nullptr;
  char* result_pos_ = nullptr;
  int32_t result_size_ = 0;
  TExpressList words_;
  TExprTextRules text_rules_;
};

}  // namespace xdbf::expr
