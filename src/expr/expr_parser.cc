// The compiler's life cycle, its stages after tokenizing (tree, overloads, bound values,
// folded constants, the linear program) and the run of the program.
#include "expr/expr_parser.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "platform/text.h"

namespace xdbf::expr {
namespace {

using enum TExprType;

// The starting size of every argument slot and of the parser's result buffer; TDynamicType::Resize
// grows them on demand.
constexpr int32_t kArgBufferSize = 32;

// Keeps Word and Evaluator together, so switching an overload candidate also switches the routine
// the step will run.
void SetWord(TExprNode* node, TExprWord* word) {
  node->Word = word;
  node->Evaluator = word->Evaluator();
}

// Words that are not functions count as precedence 0.
int PrecedenceOf(const TExprWord* word) {
  const auto* function = dynamic_cast<const TFunction*>(word);
  return function ? function->Precedence() : 0;
}

// The codes are CheckCandidate's; 4 and any unknown code report a missing function.
[[noreturn]] void RaiseResolveError(int error) {
  switch (error) {
    case 1:
      throw EParserException("Function or operand has too few arguments");
    case 2:
      throw EParserException("Argument type mismatch");
    case 3:
      throw EParserException("Function or operand has too many arguments");
    default:
      throw EParserException("No function with this name, remove brackets for variable");
  }
}

// Arguments fill slots from 0 without gaps, so the first null slot ends the count.
int ArgCount(const TExprNode* node) {
  int count = 0;
  while (count < kMaxArgs && node->ArgNodes[static_cast<size_t>(count)]) ++count;
  return count;
}

// Every child is visited even after a varying one is found, so each varying node in the tree gets
// recorded.
bool MarkVarying(const TExprNode* node, std::unordered_set<const TExprNode*>& varying) {
  bool varies = node->Word->ValueCanVary();
  for (int i = 0; i < ArgCount(node); ++i) {
    if (MarkVarying(node->ArgNodes[static_cast<size_t>(i)], varying)) varies = true;
  }
  if (varies) varying.insert(node);
  return varies;
}

}  // namespace

TCustomExpressionParser::TCustomExpressionParser() {
  result_storage_ = std::make_unique<char[]>(kArgBufferSize);
  result_buffer_ = result_storage_.get();
  result_pos_ = result_buffer_;
  result_size_ = kArgBufferSize;
}

TCustomExpressionParser::~TCustomExpressionParser() {
  // Drops the program's nodes together with the folded constants they refer to.
  TCustomExpressionParser::ClearCompiled();
}

TExprNode* TCustomExpressionParser::NewNode() {
  // Each node is owned by nodes_, so its address stays valid until FreeNodes. Giving it the
  // parser's text rules lets the text routines reach them.
  nodes_.push_back(std::make_unique<TExprNode>());
  TExprNode* node = nodes_.back().get();
  node->TextRules = &text_rules_;
  return node;
}

void TCustomExpressionParser::FreeNodes() {
  // Head and tail are cleared with the nodes, so they never point at freed steps.
  program_head_ = nullptr;
  program_tail_ = nullptr;
  nodes_.clear();
}

void TCustomExpressionParser::ClearCompiled() {
  FreeNodes();
  // Nothing refers to the constants once the program is gone; dropping them keeps a parser
  // that is prepared again and again from growing.
  constants_.clear();
}

TExprType TCustomExpressionParser::ResultType() const {
  if (program_head_ == nullptr) return xtUnknown;
  const TExprNode* tail = program_tail_ ? program_tail_ : program_head_;
  while (tail->Next) tail = tail->Next;
  return tail->Word->ResultKind();
}

// --- Variables ---

TExprWord* TCustomExpressionParser::AddIntegerVariable(std::string name, int32_t* value) {
  // words_ shares ownership of the word, so the returned raw pointer lives as long as the word
  // list. The same holds for each Add*Variable below.
  auto word = std::make_shared<TIntegerVariable>(std::move(name), value);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddLargeIntVariable(std::string name, int64_t* value) {
  auto word = std::make_shared<TLargeIntVariable>(std::move(name), value);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddDateTimeVariable(std::string name, double* value) {
  auto word = std::make_shared<TDateTimeVariable>(std::move(name), value);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddBooleanVariable(std::string name, uint8_t* value) {
  auto word = std::make_shared<TBooleanVariable>(std::move(name), value);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddFloatVariable(std::string name, double* value) {
  auto word = std::make_shared<TFloatVariable>(std::move(name), value);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddStringVariable(std::string name, const char** text) {
  auto word = std::make_shared<TStringVariable>(std::move(name), text);
  TExprWord* raw = word.get();
  words_.Add(std::move(word));
  return raw;
}

// --- Compile ---

void TCustomExpressionParser::Compile(std::string_view text) {
  // Empty text leaves the parser's existing program state untouched.
  if (text.empty()) return;
  std::vector<TExprWord*> tokens;
  try {
    Tokenize(text, tokens);
    // Blanks alone are as empty as no text at all.
    if (tokens.empty()) return;
    CheckTokens(tokens);
    std::vector<TokenTraits> traits;
    traits.reserve(tokens.size());
    for (const TExprWord* token : tokens) {
      // Only operator words get a precedence; other words get -1. Since BuildTree splits only on a
      // strictly greater precedence than its start of -1, it never splits at them.
      traits.push_back({token->ResultKind(), token->IsOperatorWord() ? PrecedenceOf(token) : -1});
    }
    // The whole token range is built at depth 1, against kMaxExpressionDepth.
    TExprNode* root = BuildTree(tokens, traits, 0, static_cast<int>(tokens.size()) - 1, 1);
    if (root == nullptr) throw EParserException(std::string(kMsgEmptyExpression));
    program_head_ = nullptr;
    // resolved_ memoizes the nodes already resolved in one pass; it is cleared before and after so
    // no stale nodes are kept.
    resolved_.clear();
    ResolveOverloads(root);
    resolved_.clear();
    BindValueWords(root);
    // Folding comes after binding because folded subtrees are evaluated and need their value words
    // bound.
    if (fold_constants_) FoldConstants(root);
    program_head_ = nullptr;
    program_tail_ = nullptr;
    // Rewinding the result position makes the first step written into the result slot a rewinding
    // one.
    result_pos_ = result_buffer_;
    LinearizeTree(root, result_storage_, result_buffer_, result_pos_, result_size_);
  } catch (...) {
    // Any failure drops the half-built nodes and resolution state before rethrowing; constants
    // from earlier folds stay until ClearCompiled.
    resolved_.clear();
    FreeNodes();
    throw;
  }
}

TExprNode* TCustomExpressionParser::BuildTree(const std::vector<TExprWord*>& tokens,
                                              const std::vector<TokenTraits>& traits, int first,
                                              int last, int depth) {
  if (depth > kMaxExpressionDepth) throw EParserException(std::string(kMsgTooDeep));
  const auto at = [&tokens](int i) { return tokens[static_cast<size_t>(i)]; };
  const auto kind = [&traits](int i) { return traits[static_cast<size_t>(i)].kind; };

  // Strip redundant outer brackets: ((a+b)) loses both pairs, (a)+(b) keeps its own.
  int lead = 0;
  // For "(a)+(b)", lead and trail are both 1. The scan below drops the level to 0 at the first
  // ')', so lowest becomes 0 and nothing is stripped. For "((a+b))", the level never falls below
  // 2, so both pairs go.
  for (int i = first; i < last && kind(i) == xtLeftBracket; ++i) ++lead;
  int trail = 0;
  for (int i = last; i > first && kind(i) == xtRightBracket; --i) ++trail;
  const int k = std::min(lead, trail);
  if (k > 0) {
    int level = k;
    int lowest = k;
    // The scan stops once level reaches 0, because brackets past that point cannot make the outer
    // pairs redundant.
    for (int i = first + k; i <= last - level && level > 0; ++i) {
      if (kind(i) == xtLeftBracket) {
        ++level;
      } else if (kind(i) == xtRightBracket) {
        --level;
        lowest = std::min(lowest, level);
      }
    }
    if (lowest > 0) {
      first += lowest;
      last -= lowest;
    }
  }
  // An empty range such as "()" gives null: at the root Compile turns it into an error, and as an
  // operand the slot stays empty.
  if (last < first) return nullptr;

  TExprNode* node = NewNode();
  if (first == last) {
    SetWord(node, at(first));
    return node;
  }

  // The loosest-binding operator outside brackets splits; the leftmost wins a tie, which
  // groups equal levels to the right (10 - 2 - 3 is 10 - (2 - 3)).
  int split = -1;
  int best = -1;
  int level = 0;
  // A larger precedence value binds more loosely. Brackets hide their contents from the split
  // search.
  for (int i = first; i <= last; ++i) {
    const TokenTraits& token = traits[static_cast<size_t>(i)];
    if (token.kind == xtLeftBracket) {
      ++level;
    } else if (token.kind == xtRightBracket) {
      --level;
    } else if (level == 0 && token.precedence > best) {
      best = token.precedence;
      split = i;
    }
  }
  if (split >= 0) {
    SetWord(node, at(split));
    size_t slot = 0;
    // A prefix operator splits at first, so its only operand lands in slot 0.
    if (split > first)
      node->ArgNodes[slot++] = BuildTree(tokens, traits, first, split - 1, depth + 1);
    if (split < last) node->ArgNodes[slot] = BuildTree(tokens, traits, split + 1, last, depth + 1);
    return node;
  }

  // More than one token with no top-level operator can only be a function call.
  if (!at(first)->IsFunctionWord()) throw EParserException("Operator/function missing");
  SetWord(node, at(first));
  node->CalledWithBrackets = true;
  // A function word not followed by '(' gets no arguments; overload checks then decide whether
  // this fits.
  if (kind(first + 1) != xtLeftBracket) return node;
  int arg = 0;
  const auto add_argument = [&](int piece_first, int piece_last) {
    if (arg >= kMaxArgs) throw EParserException("Function or operand has too many arguments");
    node->ArgNodes[static_cast<size_t>(arg++)] =
        BuildTree(tokens, traits, piece_first, piece_last, depth + 1);
  };
  level = 0;
  // The first argument starts just after the call's '('.
  int piece_first = first + 2;
  for (int i = first + 1; i <= last; ++i) {
    if (kind(i) == xtLeftBracket) {
      ++level;
    } else if (kind(i) == xtRightBracket) {
      // Level 0 means this ')' closes the call's own bracket.
      if (--level == 0) {
        add_argument(piece_first, i - 1);
        return node;  // whatever follows the call inside this range is not examined
      }
    } else if (kind(i) == xtComma && level == 1) {
      add_argument(piece_first, i - 1);
      piece_first = i + 1;
    }
  }
  // Reached when the range ends before the call's matching ')'.
  add_argument(piece_first, last);
  return node;
}

// 0 when the node's current word fits; otherwise 1 too few arguments, 2 a type mismatch, 3
// too many arguments, 4 brackets that do not suit the word.
int TCustomExpressionParser::CheckCandidate(TExprNode* node) {
  const TExprWord* word = node->Word;
  // Brackets must be used exactly for function words that are not operators. Variables, constants
  // and operators must appear without them.
  if (node->CalledWithBrackets != (word->IsFunctionWord() && !word->IsOperatorWord())) return 4;
  const std::string& types = word->ArgTypes();
  int error = 0;
  for (int i = 0; i < word->MaxArgs() && i < kMaxArgs && error == 0; ++i) {
    TExprNode* arg = node->ArgNodes[static_cast<size_t>(i)];
    if (arg == nullptr) break;
    // Arguments are resolved before their kinds are compared; resolved_ keeps later candidates
    // from resolving them again.
    ResolveOverloads(arg);
    // A position beyond ArgTypes is checked against the letter 0, which ExprTypeOfLetter maps to
    // xtUnknown.
    const char letter = static_cast<size_t>(i) < types.size() ? types[static_cast<size_t>(i)] : 0;
    if (arg->Word->ResultKind() != ExprTypeOfLetter(letter)) error = 2;
  }
  if (error == 0) {
    const int count = ArgCount(node);
    if (count < word->MinArgs()) {
      error = 1;
    } else if (count > word->MaxArgs()) {
      error = 3;
    }
  }
  return error;
}

void TCustomExpressionParser::ResolveOverloads(TExprNode* node) {
  if (resolved_.contains(node)) return;
  int error = CheckCandidate(node);
  // A candidate whose operand kinds all fit but whose argument count does not says more than
  // a type mismatch of a later namesake: STR(1,2,3,4) has too many arguments.
  int count_error = error == 1 || error == 3 ? error : 0;
  int first_candidate = -1;
  int position = -1;
  // Candidates are tried in the order of words_, starting after the node's word and stopping at
  // the first word with a different key.
  while (error != 0) {
    if (first_candidate < 0) {
      first_candidate = words_.IndexOf(node->Word);
      if (first_candidate < 0) break;
      position = first_candidate;
    }
    ++position;
    if (position >= words_.Count() ||
        CompareWordKeys(words_.Items(position)->Name(), node->Word->Name()) != 0) {
      break;
    }
    SetWord(node, words_.Items(position));
    error = CheckCandidate(node);
    if (count_error == 0 && (error == 1 || error == 3)) count_error = error;
  }
  // Only reached when no namesake fits, the word was written without brackets, and it was found in
  // words_.
  if (error != 0 && !node->CalledWithBrackets && first_candidate >= 0) {
    // Perhaps an identifier that clashes with a built-in name (a field called STR).
    const std::string name = node->Word->Name();
    ResolveUnknownIdentifier(name);
    // The new value word sorted in before its namesakes: put it after the first of them, so
    // later lookups still meet the built-in word first.
    TExprWord* added = words_.Items(first_candidate);
    if (first_candidate + 1 < words_.Count() && added->IsValueWord() &&
        CompareWordKeys(added->Name(), name) == 0) {
      words_.Exchange(first_candidate, first_candidate + 1);
      SetWord(node, words_.Items(first_candidate + 1));
      error = CheckCandidate(node);
    }
  }
  // A type mismatch gives way to a count error found on any candidate.
  if (error == 2 && count_error != 0) error = count_error;
  if (error != 0) RaiseResolveError(error);
  // Only successfully resolved nodes are memoized, so a failure re-raises on a new Compile.
  resolved_.insert(node);
}

void TCustomExpressionParser::BindValueWords(TExprNode* node) {
  for (int i = 0; i < ArgCount(node); ++i) BindValueWords(node->ArgNodes[static_cast<size_t>(i)]);
  if (node->Word->IsValueWord()) {
    // Slot 0 gets the value's address and slot 1 the address of its fixed length. The value
    // routines, such as FuncStrVarAppend, read them in that layout.
    node->ArgBuffers[0] = node->Word->ValueRef();
    node->ArgBuffers[1] = reinterpret_cast<char*>(node->Word->LengthRef());
  }
}

void TCustomExpressionParser::FoldConstants(TExprNode*& root) {
  std::unordered_set<const TExprNode*> varying;
  MarkVarying(root, varying);

  // The lambda recurses through self. A varying node is kept, but its constant subtrees are still
  // folded.
  const auto fold = [&](const auto& self, TExprNode*& node) -> void {
    if (varying.contains(node)) {
      for (int i = 0; i < ArgCount(node); ++i) self(self, node->ArgNodes[static_cast<size_t>(i)]);
      return;
    }
    if (node->Word->IsValueWord()) return;
    const TExprType kind = node->Word->ResultKind();
    // Only string, boolean and float results are folded; integer and date subtrees stay as steps.
    if (kind != xtString && kind != xtBoolean && kind != xtFloat) return;

    program_head_ = nullptr;
    program_tail_ = nullptr;
    result_pos_ = result_buffer_;
    // The constant subtree is linearized alone into the parser's result buffer and run at once, so
    // its value can be read from result_buffer_.
    LinearizeTree(node, result_storage_, result_buffer_, result_pos_, result_size_);
    Evaluate();

    std::shared_ptr<TExprWord> constant;
    if (kind == xtString) {
      // The string constant is taken from the NUL-terminated text left in the result buffer.
      constant = std::make_shared<TStringConstant>(TStringConstant::Computed{result_buffer_});
    } else if (kind == xtBoolean) {
      constant = std::make_shared<TBooleanConstant>(std::string(), result_buffer_[0] != 0);
    } else {
      double value = 0;
      std::memcpy(&value, result_buffer_, sizeof value);
      constant = std::make_shared<TFloatConstant>(value);
    }
    TExprNode* fresh = NewNode();
    SetWord(fresh, constant.get());
    // BindValueWords has already run, so the fresh constant node is bound here.
    fresh->ArgBuffers[0] = constant->ValueRef();
    constants_.push_back(std::move(constant));
    // Writing through the reference replaces the subtree in its parent's argument slot, or the
    // root itself.
    node = fresh;
    // The temporary program's nodes stay unused in nodes_ until the program is cleared.
    program_head_ = nullptr;
    program_tail_ = nullptr;
  };
  fold(fold, root);
}

void TCustomExpressionParser::LinearizeTree(TExprNode* node, std::unique_ptr<char[]>& storage,
                                            char*& buffer, char*& position, int32_t& capacity) {
  // A node without a routine runs nothing itself; its operands are linked straight into this slot,
  // one after another.
  if (node->Evaluator == nullptr) {
    // String concatenation: every operand appends into the consumer's own slot.
    for (int i = 0; i < ArgCount(node); ++i) {
      LinearizeTree(node->ArgNodes[static_cast<size_t>(i)], storage, buffer, position, capacity);
    }
    return;
  }
  // The first step linked into a slot rewinds it; later ones (concatenated operands) append.
  node->RewindResult = position == buffer;
  // Moving position past the start marks the slot as already written during linking, so only its
  // first writer rewinds. At run time Rewind resets position before any write.
  if (position == buffer) position = buffer + 1;
  for (int i = 0; i < ArgCount(node); ++i) {
    const auto slot = static_cast<size_t>(i);
    TExprNode* arg = node->ArgNodes[slot];
    node->ArgKinds[slot] = arg->Word->ResultKind();
    // Each operand gets a fresh 32-byte slot. Linking it before this node makes operands run
    // before the step that reads them.
    node->ArgStorage[slot] = std::make_unique<char[]>(kArgBufferSize);
    node->ArgBuffers[slot] = node->ArgStorage[slot].get();
    node->ArgPositions[slot] = node->ArgBuffers[slot];
    node->ArgSizes[slot] = kArgBufferSize;
    LinearizeTree(arg, node->ArgStorage[slot], node->ArgBuffers[slot], node->ArgPositions[slot],
                  node->ArgSizes[slot]);
  }
  // The handle refers to the owner's slot fields, so growing the buffer at run time updates what
  // the consumer reads.
  node->Result = std::make_unique<TDynamicType>(storage, buffer, position, capacity);
  if (program_head_ == nullptr) {
    program_head_ = node;
  } else {
    program_tail_->Next = node;
  }
  program_tail_ = node;
}

void TCustomExpressionParser::Evaluate() {
  for (TExprNode* step = program_head_; step != nullptr; step = step->Next) {
    // Rewinding before the first writer of a slot makes a number or boolean land at the slot's
    // start. Text appended by later writers then follows it.
    if (step->RewindResult) step->Result->Rewind();
    step->Evaluator(*step);
  }
}

}  // namespace xdbf::expr
