// The compiler's first stage: expression text into words, constants made on the way, and
// the check that the words can stand in that order.
#include <cstdint>
#include <string>
#include <string_view>

#include "expr/expr_parser.h"
#include "platform/text.h"

namespace xdbf::expr {
namespace {

using enum TExprType;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexLetter(char c) {
  return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Every byte below 33 counts as blank, which covers the space and all control characters such as
// tab and newline; because of the unsigned cast, bytes 128 and above do not.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) < 33;
}

// An all-blank text trims to an empty view, so Tokenize produces no tokens for it.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsKind(const TExprWord* word, TExprType kind) {
  return word->ResultKind() == kind;
}

// Throws the same error type that Tokenize catches from StrToInt, so both kinds of bad integer
// reach the caller alike.
[[noreturn]] void RaiseInvalidInteger(const std::string& text) {
  throw platform::EConvertError("'" + text + "' is not a valid integer value");
}

// dBase's dotted words, in any case: .AND., .OR., .NOT. and the logical constants .T. and
// .F. Answers the length of the one that starts the text (0 for none) and its plain spelling.
size_t DottedWord(std::string_view text, std::string_view& plain) {
  static constexpr std::string_view kWords[] = {"AND", "OR", "NOT", "T", "F"};
  for (std::string_view word : kWords) {
    const size_t length = word.size() + 2;
    if (text.size() < length || text[0] != '.' || text[length - 1] != '.') continue;
    bool same = true;
    // Clearing bit 0x20 upper-cases an ASCII letter and leaves an upper-case one unchanged, so
    // '.and.' and '.And.' both match; for example, '.t.x' answers 3 with plain 'T'.
    for (size_t k = 0; k < word.size(); ++k)
      same = same && (static_cast<unsigned char>(text[k + 1]) & ~0x20u) ==
                         static_cast<unsigned char>(word[k]);
    if (same) {
      plain = word;
      return length;
    }
  }
  return 0;
}

}  // namespace

void TCustomExpressionParser::Tokenize(std::string_view source, std::vector<TExprWord*>& tokens) {
  const std::string_view text = TrimBlanks(source);
  const size_t len = text.size();
  size_t i2 = 0;  // one past the end of the current token
  while (i2 < len) {
    bool constant = false;
    size_t i1 = i2;
    while (i1 + 1 < len && text[i1] == ' ') ++i1;
    i2 = i1;

    const auto read_number = [&](bool hex) {
      constant = true;
      while (i2 < len && (IsDigit(text[i2]) || (hex && IsHexLetter(text[i2])))) ++i2;
      std::string_view unused;
      // 42.AND. is 42 followed by .AND.
      if (i2 < len && text[i2] == decimal_separator_ &&
          !(text[i2] == '.' && DottedWord(text.substr(i2), unused) > 0)) {
        ++i2;
        while (i2 < len && IsDigit(text[i2])) ++i2;
      }
      // Only a lower-case 'e' starts an exponent; 'E' ends the number.
      if (i2 < len && text[i2] == 'e') {
        ++i2;
        if (i2 < len && (text[i2] == '+' || text[i2] == '-')) ++i2;
        while (i2 < len && IsDigit(text[i2])) ++i2;
      }
    };
    const auto take_if = [&](std::string_view followers) {
      if (i2 < len && followers.find(text[i2]) != std::string_view::npos) ++i2;
    };

    const char c = text[i2];
    std::string_view dotted;
    size_t dotted_length = 0;
    // A '.' that starts no dotted word falls through to the number branch when it is the decimal
    // separator, so '.5' reads as a number.
    if (c == '.' && (dotted_length = DottedWord(text.substr(i2), dotted)) > 0) {
      i2 += dotted_length;
    } else if (c == hex_prefix_) {
      ++i2;
      const size_t digits_start = i2;
      read_number(true);
      if (i2 == digits_start) {
        // No number after all: an identifier that begins with the prefix.
        constant = false;
        while (i2 < len && (IsLetter(text[i2]) || IsDigit(text[i2]))) ++i2;
      }
    } else if (c == decimal_separator_ || IsDigit(c)) {
      read_number(false);
    } else if (c == '\'' || c == '"') {
      // The token keeps its quotes, and an unclosed string runs to the end of the text.
      constant = true;
      ++i2;
      while (i2 < len && text[i2] != c) ++i2;
      if (i2 < len) ++i2;  // no escapes: the first matching quote closes
    } else if (IsLetter(c)) {
      while (i2 < len && (IsLetter(text[i2]) || IsDigit(text[i2]))) ++i2;
    } else if (c == '<' || c == '>' || c == '=') {
      ++i2;
      take_if("<=>");
    } else if (c == '!' || c == ':') {
      ++i2;
      take_if("=");
    } else if (c == '&' || c == '|') {
      ++i2;
      take_if(std::string_view(&c, 1));
    } else if (c == '+' || c == '-') {
      ++i2;
      int unused = 0;
      const char doubled[2] = {c, c};
      // A doubled sign stays one token only if Words knows it; without a '--' word, '5--3' gives
      // 5, '-', '-', 3.
      if (i2 < len && text[i2] == c && words_.Find(std::string_view(doubled, 2), unused)) ++i2;
    } else {
      ++i2;
    }

    // .T. and .F. become boolean constants named by their spelling in the text, such as '.t.';
    // constants_ keeps each one alive, because tokens holds only raw pointers.
    if (dotted == "T" || dotted == "F") {
      auto constant =
          std::make_shared<TBooleanConstant>(std::string(text.substr(i1, i2 - i1)), dotted == "T");
      tokens.push_back(constant.get());
      constants_.push_back(std::move(constant));
      continue;
    }
    // A dotted operator is the word of its plain spelling.
    const std::string word_text(dotted.empty() ? TrimBlanks(text.substr(i1, i2 - i1)) : dotted);
    if (word_text.empty()) continue;
    if (constant) {
      tokens.push_back(MakeConstant(word_text));
      continue;
    }
    int position = 0;
    // Lookup ignores ASCII case and also tries aliases. A miss gives the subclass one chance to
    // add the word, and after that the word must be found.
    if (!words_.Find(word_text, position)) {
      ResolveUnknownIdentifier(word_text);
      if (!words_.Find(word_text, position)) {
        throw EParserException("Unknown variable '" + word_text + "' found.");
      }
    }
    tokens.push_back(words_.Items(position));
  }
}

TExprWord* TCustomExpressionParser::MakeConstant(const std::string& token) {
  std::shared_ptr<TExprWord> word;
  // token is never empty here, because Tokenize drops empty words. The prefix is rewritten to '$',
  // so StrToInt always receives the same hex form whatever hex_prefix_ is.
  if (token.front() == hex_prefix_) {
    std::string hex = token;
    hex[0] = '$';
    int64_t value = 0;
    try {
      value = platform::StrToInt(hex);
    } catch (const platform::EConvertError&) {
      // The failure is reported with the token as written, prefix included.
      RaiseInvalidInteger(token);
    }
    // Thirty-two bits, as the language's integers: $FFFFFFFF is -1.
    if (value < 0 || value > 0xFFFFFFFFLL) RaiseInvalidInteger(token);
    // Values from 0 to 0xFFFFFFFF keep their bit pattern in 32 bits; for example, $80000000 gives
    // -2147483648.
    word = std::make_shared<TIntegerConstant>(static_cast<int32_t>(static_cast<uint32_t>(value)));
  } else if (token.front() == '\'' || token.front() == '"') {
    word = std::make_shared<TStringConstant>(token);
  } else if (token.find(decimal_separator_) != std::string::npos) {
    // Read with the parser's separator whatever the locale's is ('.' here).
    std::string number = token;
    // Only the first separator is replaced, and the '.' form becomes both the constant's name and
    // the text it parses.
    number[number.find(decimal_separator_)] = '.';
    word = std::make_shared<TFloatConstant>(number, number);
  } else {
    const int64_t value = platform::StrToInt(token);
    // A decimal integer must fit in signed 32 bits, so '3000000000' raises even though the same
    // bits written in hex are accepted.
    if (value < INT32_MIN || value > INT32_MAX) RaiseInvalidInteger(token);
    word = std::make_shared<TIntegerConstant>(static_cast<int32_t>(value));
  }
  constants_.push_back(word);
  return word.get();
}

void TCustomExpressionParser::CheckTokens(const std::vector<TExprWord*>& tokens) const {
  // Only the totals are compared here, so ')(' and ')+(' pass this count and are caught by the
  // pair rules below.
  int balance = 0;
  for (const TExprWord* token : tokens) {
    if (IsKind(token, xtLeftBracket)) ++balance;
    if (IsKind(token, xtRightBracket)) --balance;
  }
  if (balance != 0) throw EParserException("Unequal brackets");
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    const TExprWord* token = tokens[i];
    const TExprWord* next = i + 1 < n ? tokens[i + 1] : nullptr;
    if (next && token->IsValueWord() && next->IsValueWord()) {
      throw EParserException("Missing operator between '" + token->Name() + "' and '" +
                             next->Name() + "'");
    }
    // This is reachable with balanced totals, as in ')+(' where the '(' ends the list.
    if (IsKind(token, xtLeftBracket) && next == nullptr) {
      throw EParserException("Missing closing bracket");
    }
    if (IsKind(token, xtRightBracket) && next && IsKind(next, xtLeftBracket)) {
      throw EParserException("Missing operator between )(");
    }
    if (IsKind(token, xtRightBracket) && next && next->IsValueWord()) {
      throw EParserException("Missing operator between ) and constant/variable");
    }
    // Function names are not value words, so 'STR(' passes, while a constant or variable followed
    // by '(' raises.
    if (IsKind(token, xtLeftBracket) && i > 0 && tokens[i - 1]->IsValueWord()) {
      throw EParserException("Missing operator between constant/variable and (");
    }
  }
}

}  // namespace xdbf::expr
