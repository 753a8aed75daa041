/*
 * Defines the words the expression compiler can look up and the lists that hold them. Constants
 * and variables carry one of the copy or append routines plus a value or a pointer to the caller's
 * value, while functions and operators carry a signature of argument-type letters, an argument
 * range and a routine. TExpressList keeps its words sorted by a case-insensitive ASCII key, with a
 * second sorted index of aliases, and Find, IndexOf, Add and AddReplace all rely on that order
 * through one binary search. Adding a word to a list raises its ref_count_, and each removal
 * lowers it. The built-in vocabulary is filled once into a static set of tables: a general list
 * plus six lists of text comparisons for a parser to choose from.
 */
#include "expr/expr_words.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "expr/expr_functions.h"
#include "platform/text.h"

namespace xdbf::expr {
namespace {

using enum TExprType;

// Static storage lets the base accessors return a reference that stays valid after the call.
const std::string kEmpty;

// Only a to z are folded. The unsigned result keeps each difference in CompareWordKeys within
// -255..255, whatever the signedness of char.
uint8_t FoldAscii(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 32) : byte;
}

// The first position whose key is not smaller than text (a binary search that lands on the
// first of several equal keys).
template <typename Items, typename KeyOf>
int LowerBound(const Items& items, std::string_view text, KeyOf key_of) {
  // For keys A, B, B, C and the text 'b': mid 1 is not smaller, so high becomes 0; mid 0 is
  // smaller, so low becomes 1; the answer is 1, the first B.
  int low = 0;
  int high = static_cast<int>(items.size()) - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    if (CompareWordKeys(key_of(items[static_cast<size_t>(mid)]), text) < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace

// Reads one letter of an argument signature such as 'FII'. Only these six upper-case letters are
// known, and any other letter, lower case included, gives xtUnknown.
TExprType ExprTypeOfLetter(char letter) {
  switch (letter) {
    case 'B':
      return xtBoolean;
    case 'D':
      return xtDateTime;
    case 'F':
      return xtFloat;
    case 'I':
      return xtInteger;
    case 'L':
      return xtLargeInt;
    case 'S':
      return xtString;
    default:
      return xtUnknown;
  }
}

const std::string& TExprWord::Description() const {
  return kEmpty;
}
const std::string& TExprWord::ArgTypes() const {
  return kEmpty;
}
const std::string& TExprWord::Alias() const {
  return kEmpty;
}

// The answer rests on the evaluator, not the class. A word is a value when it runs one of the
// seven copy or append routines that constants and variables use, so the string concatenation
// operator, whose evaluator is null, is not a value.
bool TExprWord::IsValueWord() const {
  const TExprFunc f = evaluator_;
  return f == FuncFloatCopy || f == FuncBooleanCopy || f == FuncStrConstAppend ||
         f == FuncStrVarAppend || f == FuncDateTimeCopy || f == FuncIntegerCopy ||
         f == FuncLargeIntCopy;
}

// --- Constants ---

TFloatConstant::TFloatConstant(std::string name, std::string_view value_text)
    : TConstant(std::move(name), FuncFloatCopy, xtFloat) {
  if (value_text.empty()) return;
  const char* end = value_text.data() + value_text.size();
  // from_chars reads '.' as the point whatever the locale, and the whole text must be consumed, so
  // '1.5x' is refused.
  const auto [ptr, error] = std::from_chars(value_text.data(), end, value_);
  // from_chars takes no leading '+'; a number token never has one.
  if (error != std::errc() || ptr != end) {
    throw platform::EConvertError("'" + std::string(value_text) +
                                  "' is not a valid floating point value");
  }
}

TFloatConstant::TFloatConstant(double value)
    : TConstant(std::string(), FuncFloatCopy, xtFloat), value_(value) {}

namespace {
// Both ends must hold the same quote character: a closed pair is cut off, two quotes alone leave
// an empty text, and an unclosed string from Tokenize is kept whole.
std::string StripQuotes(const std::string& text) {
  if (text.size() >= 2 && text.front() == text.back() &&
      (text.front() == '\'' || text.front() == '"')) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}
}  // namespace

// The name keeps the quotes as written, while the value has them stripped.
TStringConstant::TStringConstant(std::string text)
    : TConstant(text, FuncStrConstAppend, xtString), value_(StripQuotes(text)) {}

// The base is built before value_, so it copies computed.value before the member moves it away,
// and both end up holding the text.
TStringConstant::TStringConstant(Computed computed)
    : TConstant(computed.value, FuncStrConstAppend, xtString), value_(std::move(computed.value)) {}

// The name is the decimal text of the value, so a constant written as $FFFFFFFF is named -1.
TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(platform::IntToStr(value), FuncIntegerCopy, xtInteger), value_(value) {}

TBooleanConstant::TBooleanConstant(std::string name, bool value)
    : TConstant(std::move(name), FuncBooleanCopy, xtBoolean), value_(value ? 1 : 0) {}

// --- Variables ---

TFloatVariable::TFloatVariable(std::string name, double* value)
    : TVariable(std::move(name), FuncFloatCopy, xtFloat, value) {}

// The word holds the address of the caller's text pointer, so the caller can point it at new text
// between evaluations.
TStringVariable::TStringVariable(std::string name, const char** text)
    : TVariable(std::move(name), FuncStrVarAppend, xtString, static_cast<void*>(text)) {}

TDateTimeVariable::TDateTimeVariable(std::string name, double* value)
    : TVariable(std::move(name), FuncDateTimeCopy, xtDateTime, value) {}

TIntegerVariable::TIntegerVariable(std::string name, int32_t* value)
    : TVariable(std::move(name), FuncIntegerCopy, xtInteger, value) {}

TLargeIntVariable::TLargeIntVariable(std::string name, int64_t* value)
    : TVariable(std::move(name), FuncLargeIntCopy, xtLargeInt, value) {}

TBooleanVariable::TBooleanVariable(std::string name, uint8_t* value)
    : TVariable(std::move(name), FuncBooleanCopy, xtBoolean, value) {}

// --- Functions and operators ---

TFunction::TFunction(std::string name, std::string alias, std::string arg_types, int min_args,
                     TExprType result_kind, TExprFunc evaluator, std::string description)
    : TExprWord(std::move(name), evaluator),
      min_args_(min_args),
      description_(std::move(description)),
      arg_types_(std::move(arg_types)),
      alias_(std::move(alias)),
      result_kind_(result_kind) {
  // The signature's length sets the maximum argument count, and min_args sets the minimum; STR
  // with 'FII' and 1 takes one to three arguments.
  if (arg_types_.size() > static_cast<size_t>(kMaxArgs)) {
    throw EParserException("Too many arguments");
  }
  max_args_ = static_cast<int>(arg_types_.size());
}

std::shared_ptr<TFunction> TFunction::CreateOperator(std::string name, std::string arg_types,
                                                     TExprType result_kind, TExprFunc evaluator,
                                                     int precedence) {
  // Operators take exactly as many operands as their signature has letters, and never have an
  // alias.
  const int count = static_cast<int>(arg_types.size());
  auto word = std::make_shared<TFunction>(std::move(name), std::string(), std::move(arg_types),
                                          count, result_kind, evaluator);
  word->is_operator_ = true;
  word->precedence_ = precedence;
  return word;
}

// --- Word lists ---

int CompareWordKeys(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const int diff = FoldAscii(a[i]) - FoldAscii(b[i]);
    if (diff != 0) return diff;
  }
  // The shorter text ends with its terminator, which is smaller than any byte.
  if (a.size() == b.size()) return 0;
  // Ignoring case, a prefix sorts first: '<' against '<=' answers minus the code of '=', so '<'
  // comes before '<='.
  return a.size() < b.size() ? -FoldAscii(b[common]) : FoldAscii(a[common]);
}

// Several overloads can share a name, and the lower bound lands on the first of them. On a
// complete miss, position keeps the place where text would be inserted by name.
bool TExpressList::Find(std::string_view text, int& position) const {
  const auto name_of = [](const TExprWordPtr& w) -> std::string_view { return w->Name(); };
  position = LowerBound(items_, text, name_of);
  if (position < Count() && CompareWordKeys(items_[position]->Name(), text) == 0) return true;
  const auto alias_of = [](const TExprWord* w) -> std::string_view { return w->Alias(); };
  const int alias_position = LowerBound(aliases_, text, alias_of);
  if (alias_position < static_cast<int>(aliases_.size()) &&
      CompareWordKeys(aliases_[alias_position]->Alias(), text) == 0) {
    // An alias hit answers its owner's index in items_; an owner not found there counts as a miss.
    const int owner = IndexOf(aliases_[alias_position]);
    if (owner >= 0) {
      position = owner;
      return true;
    }
  }
  return false;
}

int TExpressList::IndexOf(const TExprWord* word) const {
  if (word == nullptr) return -1;
  const auto name_of = [](const TExprWordPtr& w) -> std::string_view { return w->Name(); };
  int position = LowerBound(items_, word->Name(), name_of);
  if (position >= Count() || CompareWordKeys(items_[position]->Name(), word->Name()) != 0) {
    return -1;
  }
  // Overloads share a name, so the scan moves forward from the first match and compares pointers.
  for (; position < Count(); ++position) {
    if (items_[position].get() == word) return position;
  }
  return -1;
}

void TExpressList::Add(TExprWordPtr word) {
  const auto name_of = [](const TExprWordPtr& w) -> std::string_view { return w->Name(); };
  // The lower bound puts a new word in front of any words that already have its name, so
  // same-named words end up in reverse order of adding: '+' with 'FF', added after '+' with 'SS',
  // sorts before it.
  const int position = LowerBound(items_, word->Name(), name_of);
  // Every list entry raises the count, and each removal path below lowers it.
  word->ref_count_.fetch_add(1, std::memory_order_relaxed);
  TExprWord* raw = word.get();
  items_.insert(items_.begin() + position, std::move(word));
  if (!raw->Alias().empty()) {
    const auto alias_of = [](const TExprWord* w) -> std::string_view { return w->Alias(); };
    const int alias_position = LowerBound(aliases_, raw->Alias(), alias_of);
    aliases_.insert(aliases_.begin() + alias_position, raw);
  }
}

void TExpressList::AddReplace(TExprWordPtr word) {
  const auto name_of = [](const TExprWordPtr& w) -> std::string_view { return w->Name(); };
  const int position = LowerBound(items_, word->Name(), name_of);
  // Only the first word of that name is taken out; any other overloads stay.
  if (position < Count() && CompareWordKeys(items_[position]->Name(), word->Name()) == 0) {
    // Unlinked, not released: the caller keeps the old word alive if it wants it.
    items_[position]->ref_count_.fetch_sub(1, std::memory_order_relaxed);
    UnlinkAlias(items_[position].get());
    items_.erase(items_.begin() + position);
  }
  Add(std::move(word));
}

void TExpressList::AddRange(const TExpressList& source, int first, int last) {
  // first is clamped at 0 and last at the end of source. The same word objects are added, and each
  // one's count is raised once more.
  for (int i = std::max(first, 0); i <= last && i < source.Count(); ++i) {
    Add(source.items_[static_cast<size_t>(i)]);
  }
}

// Swaps without re-sorting, so Find and IndexOf keep working only when both positions hold the
// same name, as overloads do.
void TExpressList::Exchange(int a, int b) {
  std::swap(items_[static_cast<size_t>(a)], items_[static_cast<size_t>(b)]);
}

void TExpressList::UnlinkAlias(const TExprWord* word) {
  auto it = std::find(aliases_.begin(), aliases_.end(), word);
  if (it != aliases_.end()) aliases_.erase(it);
}

void TExpressList::ReleaseAt(int position) {
  // The word is moved out before the erase, so it stays reachable for the count and alias steps
  // that follow.
  TExprWordPtr word = std::move(items_[static_cast<size_t>(position)]);
  items_.erase(items_.begin() + position);
  word->ref_count_.fetch_sub(1, std::memory_order_relaxed);
  UnlinkAlias(word.get());
}

void TExpressList::Release(const TExprWord* word) {
  for (int i = 0; i < Count(); ++i) {
    if (items_[static_cast<size_t>(i)].get() == word) {
      ReleaseAt(i);
      return;
    }
  }
}

void TExpressList::ReleaseAll() {
  for (const TExprWordPtr& word : items_) word->ref_count_.fetch_sub(1, std::memory_order_relaxed);
  aliases_.clear();
  items_.clear();
}

// --- The built-in table ---

namespace {

// Text comparisons live in their own lists, split by case and by exact or pattern equality, so a
// parser adds only the set that matches its text rules; general holds no string comparison.
struct WordTables {
  TExpressList general;
  TExpressList insensitive_compare;
  TExpressList insensitive_exact_equals;
  TExpressList insensitive_pattern_equals;
  TExpressList sensitive_compare;
  TExpressList sensitive_exact_equals;
  TExpressList sensitive_pattern_equals;

  WordTables();
};

// All four arithmetic operators share one precedence, as do all six comparisons; NOT, AND and OR
// take 85, 90 and 100.
constexpr int kArithmeticPrecedence = 40;
constexpr int kComparePrecedence = 80;

void AddOperator(TExpressList& list, const char* name, const char* signature, TExprType result,
                 TExprFunc evaluator, int precedence) {
  list.Add(TFunction::CreateOperator(name, signature, result, evaluator, precedence));
}

void AddFunction(TExpressList& list, const char* name, const char* alias, const char* signature,
                 int min_args, TExprFunc evaluator) {
  list.Add(std::make_shared<TFunction>(name, alias, signature, min_args, xtString, evaluator));
}

WordTables::WordTables() {
  general.Add(std::make_shared<TLeftBracket>());
  general.Add(std::make_shared<TRightBracket>());
  general.Add(std::make_shared<TComma>());

  // Concatenation has no routine: both operands append into one buffer.
  AddOperator(general, "+", "SS", xtString, nullptr, kArithmeticPrecedence);
  struct Row {
    const char* signature;
    TExprType result;
  };
  // A signature names the left operand, then the right. Any float operand makes a float, and a
  // large integer with integers makes a large integer.
  static constexpr Row kArithmeticRows[] = {
      {"FF", xtFloat},    {"FI", xtFloat}, {"IF", xtFloat},    {"II", xtInteger}, {"FL", xtFloat},
      {"IL", xtLargeInt}, {"LF", xtFloat}, {"LL", xtLargeInt}, {"LI", xtLargeInt}};
  for (const char* op : {"+", "-", "*", "/"}) {
    for (const Row& row : kArithmeticRows) {
      AddOperator(general, op, row.signature, row.result, ArithmeticFunc(op, row.signature),
                  kArithmeticPrecedence);
    }
  }

  static constexpr const char* kCompareOps[] = {"=", "<", ">", "<=", ">=", "<>"};
  // Nine numeric pairings for each of six comparisons give 54 words, all with a boolean result.
  for (const char* signature : {"FF", "FI", "II", "IF", "LL", "LF", "LI", "FL", "IL"}) {
    for (const char* op : kCompareOps) {
      AddOperator(general, op, signature, xtBoolean, NumericCompareFunc(op, signature),
                  kComparePrecedence);
    }
  }

  AddOperator(general, "NOT", "B", xtBoolean, FuncNot, 85);
  AddOperator(general, "AND", "BB", xtBoolean, FuncAnd, 90);
  AddOperator(general, "OR", "BB", xtBoolean, FuncOr, 100);

  // STR is chosen by the type of its first argument, and min_args 1 makes the two integer
  // arguments optional.
  AddFunction(general, "STR", "", "FII", 1, FuncStrFloat);
  AddFunction(general, "STR", "", "III", 1, FuncStrInteger);
  AddFunction(general, "STR", "", "LII", 1, FuncStrLargeInt);
  AddFunction(general, "DTOS", "", "D", 1, FuncDateToStr);
  // SUBSTR needs all three arguments and can also be found as 'SUBS' through the alias index.
  // AddFunction gives every function a string result.
  AddFunction(general, "SUBSTR", "SUBS", "SII", 3, FuncSubString);
  AddFunction(general, "UPPERCASE", "UPPER", "S", 1, FuncUppercase);
  AddFunction(general, "LOWERCASE", "LOWER", "S", 1, FuncLowercase);

  const auto text_operator = [](TExpressList& list, const char* op, TExprFunc evaluator) {
    AddOperator(list, op, "SS", xtBoolean, evaluator, kComparePrecedence);
  };
  text_operator(insensitive_compare, "<", FuncStrI_LT);
  text_operator(insensitive_compare, ">", FuncStrI_GT);
  text_operator(insensitive_compare, "<=", FuncStrI_LTE);
  text_operator(insensitive_compare, ">=", FuncStrI_GTE);
  text_operator(insensitive_compare, "<>", FuncStrI_NEQ);
  text_operator(insensitive_exact_equals, "=", FuncStrI_EQ);
  text_operator(insensitive_pattern_equals, "=", FuncStrIP_EQ);
  text_operator(sensitive_compare, "<", FuncStr_LT);
  text_operator(sensitive_compare, ">", FuncStr_GT);
  text_operator(sensitive_compare, "<=", FuncStr_LTE);
  text_operator(sensitive_compare, ">=", FuncStr_GTE);
  text_operator(sensitive_compare, "<>", FuncStr_NEQ);
  text_operator(sensitive_exact_equals, "=", FuncStr_EQ);
  text_operator(sensitive_pattern_equals, "=", FuncStrP_EQ);
}

const WordTables& Tables() {
  // A function-local static is built once, on first use, and C++ makes that construction
  // thread-safe.
  static const WordTables tables;
  return tables;
}

}  // namespace

const TExpressList& GeneralWords() {
  return Tables().general;
}
const TExpressList& InsensitiveCompareWords() {
  return Tables().insensitive_compare;
}
const TExpressList& InsensitiveExactEquals() {
  return Tables().insensitive_exact_equals;
}
const TExpressList& InsensitivePatternEquals() {
  return Tables().insensitive_pattern_equals;
}
const TExpressList& SensitiveCompareWords() {
  return Tables().sensitive_compare;
}
const TExpressList& SensitiveExactEquals() {
  return Tables().sensitive_exact_equals;
}
const TExpressList& SensitivePatternEquals() {
  return Tables().sensitive_pattern_equals;
}

}  // namespace xdbf::expr
