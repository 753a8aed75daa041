// What a tag asks of its key expression: compile it for the table, say what kind of value it
// gives and how long a text key is, and compute the value for a record image.
//
// The production implementation is the expression engine's key parser (TDbfIndexParser);
// a different one can be installed for tools that index without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace xdbf::dbf {
class TDbfFile;
}

namespace xdbf::index {

class TKeyExpression {
 public:
  enum class TResultKind { kText, kInteger, kLargeInt, kFloat, kDateTime, kBoolean, kOther };

  virtual ~TKeyExpression() = default;

  // Compiles the text for the table; raises the expression engine's errors, and EDbfError
  // "Index result for ... too long" for a text result longer than 100 characters.
  virtual void Prepare(const std::string& text) = 0;
  virtual const std::string& Text() const = 0;
  virtual TResultKind ResultKind() const = 0;
  // The length of a text key, fixed when the text was prepared.
  virtual int KeyResultLength() const = 0;
  // True when a text result has that length exactly (the bytes of a field, no terminator);
  // false when it is zero-terminated and may be shorter.
  virtual bool FixedLengthText() const = 0;
  // True when text results are in the program's encoding (UTF-8) rather than the table's code
  // page, so the key must be converted before it is stored.
  virtual bool ConvertedText() const = 0;
  // The value for a record image: text bytes, a 32-bit or 64-bit integer, a double (also
  // for a date-time, 0 for an empty date) or a boolean byte. The
  // address stays valid until the next call.
  virtual const uint8_t* Evaluate(const uint8_t* record) = 0;
};

// How a tag stores its keys.
struct TKeyForm {
  char key_type = 'C';  // 'C' text, 'N' (or 'F') number, 'D' date (Julian day)
  int key_length = 0;
  bool multiple_tag = true;  // numbers as the 12-byte decimal form, else as doubles
  int code_page = 0;         // of the table, for converted text
};

// A computed number in the form of a numeric key (key_length bytes are written; the decimal
// form is 12 bytes, the double 8).
void EncodeNumberKey(const void* value, TKeyExpression::TResultKind kind, bool multiple_tag,
                     uint8_t* key);
// The stored key of a record image, written to key (key_length bytes and a terminating zero).
// Text is cut or filled with spaces to the key length; program text is converted to the
// table's code page first. A date key of anything but a date-time is the empty date's key.
// scratch is reused between calls.
void BuildRecordKey(TKeyExpression& expression, const TKeyForm& form, const uint8_t* image,
                    uint8_t* key, std::string& scratch);

using TKeyExpressionFactory = std::function<std::unique_ptr<TKeyExpression>(dbf::TDbfFile& table)>;

// Replaces the maker of key expressions; an empty factory restores the default.
void SetKeyExpressionFactory(TKeyExpressionFactory factory);
std::unique_ptr<TKeyExpression> MakeKeyExpression(dbf::TDbfFile& table);

}  // namespace xdbf::index
