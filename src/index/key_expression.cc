/*
 * Computes the stored key of a record for a tag and makes the key expressions that compute it.
 * BuildRecordKey evaluates the expression once, then chooses the encoding by the tag's key type.
 * Date and number results go through the encoders from index_keys, and EncodeNumberKey picks the
 * decimal or the double form. Text is copied or converted to the table's code page, then padded
 * with spaces. MakeKeyExpression asks the installed factory first and falls back to the
 * parser-based expression.
 */
#include "index/key_expression.h"

#include <algorithm>
#include <cstring>

#include "index/index_keys.h"
#include "index/index_parser.h"
#include "platform/codepage.h"

namespace xdbf::index {

namespace {
// A function-local static is built on first use, so setting or reading the factory does not depend
// on the order in which other files' statics are built.
TKeyExpressionFactory& Factory() {
  static TKeyExpressionFactory factory;
  return factory;
}
}  // namespace

void SetKeyExpressionFactory(TKeyExpressionFactory factory) {
  // An empty factory here makes MakeKeyExpression fall back to the parser expression.
  Factory() = std::move(factory);
}

void EncodeNumberKey(const void* value, TKeyExpression::TResultKind kind, bool multiple_tag,
                     uint8_t* key) {
  using Kind = TKeyExpression::TResultKind;
  // The whole decimal-sized buffer is zeroed first, so any bytes a shorter encoding leaves
  // unwritten are zero.
  std::memset(key, 0, kDecimalKeyLength);
  if (kind == Kind::kInteger || kind == Kind::kLargeInt) {
    int64_t v;
    // memcpy into a local makes no assumption about the alignment of the value's address; a 32-bit
    // result is then widened to 64 bits.
    if (kind == Kind::kInteger) {
      int32_t narrow;
      std::memcpy(&narrow, value, sizeof narrow);
      v = narrow;
    } else {
      std::memcpy(&v, value, sizeof v);
    }
    if (multiple_tag) {
      EncodeDecimalInteger(v, key);
    } else {
      EncodeDouble(static_cast<double>(v), key);
    }
  } else if (kind == Kind::kFloat) {
    double d;
    std::memcpy(&d, value, sizeof d);
    if (multiple_tag) {
      EncodeDecimalDouble(d, key);
    } else {
      EncodeDouble(d, key);
    }
  } else if (multiple_tag) {
    EncodeDecimalInteger(0, key);
  } else {
    EncodeDouble(0, key);
  }
}

void BuildRecordKey(TKeyExpression& expression, const TKeyForm& form, const uint8_t* image,
                    uint8_t* key, std::string& scratch) {
  // A negative or oversized length from the form is clamped, so at most kMaxKeyLength bytes are
  // written; key must hold one more byte for the terminator.
  const size_t key_length = static_cast<size_t>(std::clamp(form.key_length, 0, kMaxKeyLength));
  const uint8_t* value = expression.Evaluate(image);
  const TKeyExpression::TResultKind kind = expression.ResultKind();
  if (form.key_type == 'D') {
    double date_time = 0;
    // Anything but a date-time leaves date_time at 0, which encodes the empty date.
    if (value && kind == TKeyExpression::TResultKind::kDateTime)
      std::memcpy(&date_time, value, sizeof date_time);
    uint8_t date[kDateKeyLength];
    EncodeDateKey(date_time, date);
    std::memset(key, 0, key_length);
    std::memcpy(key, date, std::min(key_length, sizeof date));
  } else if (form.key_type == 'N' || form.key_type == 'F') {
    uint8_t number[kDecimalKeyLength];
    // A null value is passed as kOther, so the encoder writes the zero key without reading through
    // the null pointer.
    EncodeNumberKey(value, value ? kind : TKeyExpression::TResultKind::kOther, form.multiple_tag,
                    number);
    std::memset(key, 0, key_length);
    std::memcpy(key, number, std::min(key_length, sizeof number));
  } else if (kind != TKeyExpression::TResultKind::kText || value == nullptr) {
    // A non-text result, or a null value, gives a key of key_length spaces.
    std::memset(key, ' ', key_length);
  } else if (expression.ConvertedText()) {
    // The expression worked on program text; the key holds the table's code page. The whole
    // text is converted before it is cut, so no character is lost to the width of UTF-8.
    const char* text = reinterpret_cast<const char*>(value);
    scratch.clear();
    platform::AppendUtf8ToCodePage(form.code_page, std::string_view(text, strlen(text)), scratch);
    // The converted text is cut only here. For example, six two-byte UTF-8 characters (12 bytes)
    // become 6 single-byte characters, and all of them fit a 10-byte key with 4 spaces after.
    const size_t n = std::min(scratch.size(), key_length);
    std::memcpy(key, scratch.data(), n);
    std::memset(key + n, ' ', key_length - n);
  } else {
    // Field bytes are taken as they are; a computed text ends at its terminator.
    size_t n = std::min(key_length, static_cast<size_t>(std::max(0, expression.KeyResultLength())));
    // For example, a computed "AB" with result length 5 and key length 10 gives n = 2, and then 8
    // spaces follow.
    if (!expression.FixedLengthText()) n = strnlen(reinterpret_cast<const char*>(value), n);
    std::memcpy(key, value, n);
    std::memset(key + n, ' ', key_length - n);
  }
  key[key_length] = 0;
}

// The factory is consulted on every call, so a factory set later affects only expressions made
// after it.
std::unique_ptr<TKeyExpression> MakeKeyExpression(dbf::TDbfFile& table) {
  if (Factory()) return Factory()(table);
  return MakeParserKeyExpression(table);
}

}  // namespace xdbf::index
