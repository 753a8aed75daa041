// Text fields, and the fields of bytes and blobs, which also read and write as text.
#include "db/fields.h"

#include <cmath>
#include <cstring>
#include <string>

#include "db/dataset.h"
#include "db/db_errors.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace xdbf::db {

// Reads the value buffer (Size bytes plus a terminator) into raw_, which grows once and is reused
// on later reads; strnlen stops at the first zero or at the buffer end. Transliterated fields
// convert through the dataset's Translate, passing false when reading and true when writing.
bool TStringField::ReadText(std::string& out) const {
  const size_t size = static_cast<size_t>(DataSize());
  if (raw_.size() < size) raw_.resize(size);
  if (!GetData(raw_.data())) {
    out.clear();
    return false;
  }
  const std::string_view bytes(raw_.data(), strnlen(raw_.data(), size));
  if (Transliterate()) {
    CheckedDataSet().Translate(bytes, out, false);
  } else {
    out.assign(bytes);
  }
  return true;
}

void TStringField::GetAsString(std::string& out) const {
  // The null flag is dropped here, so a null field reads as empty text.
  ReadText(out);
}

void TStringField::SetAsStringValue(std::string_view text) {
  std::string_view bytes = text;
  if (Transliterate()) {
    CheckedDataSet().Translate(text, translated_, true);
    bytes = translated_;
  }
  // A whole value buffer, so calculated fields copy DataSize bytes safely.
  const size_t size = static_cast<size_t>(DataSize());
  // Translation happens before truncation, so the cut counts translated bytes: with Size 20, a
  // 25-byte text keeps its first 20 bytes and the rest of the buffer is zeros.
  if (raw_.size() < size) raw_.resize(size);
  const size_t n = std::min(bytes.size(), size - 1);
  std::memcpy(raw_.data(), bytes.data(), n);
  std::fill(raw_.begin() + static_cast<std::ptrdiff_t>(n), raw_.end(), '\0');
  SetData(raw_.data());
}

int64_t TStringField::GetAsLargeInt() const {
  const std::string text = AsString();
  // Blank text reads as 0 rather than raising; any other text goes to StrToInt.
  return platform::Trim(text).empty() ? 0 : platform::StrToInt(text);
}

void TStringField::SetAsLargeIntValue(int64_t value) {
  SetAsStringValue(platform::IntToStr(value));
}

double TStringField::GetAsFloat() const {
  const std::string text = AsString();
  return platform::Trim(text).empty() ? 0 : TextToFloatStrict(text);
}

void TStringField::SetAsFloatValue(double value) {
  SetAsStringValue(FloatToText(value));
}

platform::TDateTime TStringField::GetAsDateTime() const {
  const std::string text = AsString();
  return platform::Trim(text).empty() ? 0 : TextToDateTime(text);
}

void TStringField::SetAsDateTimeValue(platform::TDateTime value) {
  SetAsStringValue(platform::DateTimeToStr(value));
}

bool TStringField::GetAsBoolean() const {
  const std::string text = platform::Trim(AsString());
  if (text.empty()) return false;
  // Only the first character decides: "Yes" and "true" give true, "no" gives false, and text such
  // as "1" raises through AccessError.
  switch (text[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return false;
    default:
      AccessError("Boolean");
  }
}

void TStringField::SetAsBooleanValue(bool value) {
  // Written as "True" or "False", which GetAsBoolean reads back by their first letter.
  SetAsStringValue(value ? "True" : "False");
}

TVariant TStringField::GetValue() const {
  std::string text;
  // A null field gives a null variant, whereas AsString gives empty text.
  if (!ReadText(text)) return {};
  return TVariant(std::move(text));
}

void TStringField::SetVariantValue(const TVariant& value) {
  SetAsStringValue(value.AsString());
}

void TBytesField::GetAsString(std::string& out) const {
  // Sized to DataSize before reading, so a non-null value has exactly Size bytes, zeros included;
  // null gives empty.
  out.assign(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(out.data())) out.clear();
}

void TBlobField::GetAsString(std::string& out) const {
  // The read stream is released when the stream ref leaves scope; const_cast is needed because
  // CreateBlobStream takes a mutable field.
  TBlobStreamRef stream =
      CheckedDataSet().CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  out.assign(stream->Bytes());
}

void TBlobField::SetAsStringValue(std::string_view text) {
  TBlobStreamRef stream = CheckedDataSet().CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  // Clear calls this with empty text, so clearing a blob writes an empty value through a write
  // stream.
  stream->Write(text.data(), text.size());
}

TVariant TBlobField::GetValue() const {
  // Checked before reading so that a null blob gives a null variant rather than empty text.
  if (IsNull()) return {};
  return TVariant(AsString());
}

}  // namespace xdbf::db
