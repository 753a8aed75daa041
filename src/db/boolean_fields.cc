// Logical fields: the two texts they show and accept.
#include "db/fields.h"

#include <string>

#include "db/db_errors.h"
#include "platform/text.h"

namespace xdbf::db {

// A null field shows as empty text; any non-zero stored value reads as True.
void TBooleanField::GetAsString(std::string& out) const {
  uint16_t value = 0;
  if (GetData(&value)) {
    out = value != 0 ? "True" : "False";
  } else {
    out.clear();
  }
}

// Blank text clears the field. Otherwise any prefix of True, Yes, False or No in any ASCII case,
// or exactly 1 or 0, is accepted: "ye" sets true, "f" sets false, and "yess" raises.
void TBooleanField::SetAsStringValue(std::string_view text) {
  const std::string trimmed = platform::Trim(text);
  if (trimmed.empty()) {
    Clear();
    return;
  }
  auto starts = [&](std::string_view word) {
    return trimmed.size() <= word.size() &&
           platform::SameTextAscii(trimmed, word.substr(0, trimmed.size()));
  };
  if (starts("True") || starts("Yes") || trimmed == "1") {
    SetAsBooleanValue(true);
  } else if (starts("False") || starts("No") || trimmed == "0") {
    SetAsBooleanValue(false);
  } else {
    throw platform::EConvertError("'" + trimmed + "' is not a valid boolean value");
  }
}

bool TBooleanField::GetAsBoolean() const {
  uint16_t value = 0;
  return GetData(&value) && value != 0;
}

void TBooleanField::SetAsBooleanValue(bool value) {
  // Stored as a 16-bit 0 or 1, the same width that GetData reads back.
  const uint16_t stored = value ? 1 : 0;
  SetData(&stored);
}

TVariant TBooleanField::GetValue() const {
  uint16_t value = 0;
  if (!GetData(&value)) return {};
  return TVariant(value != 0);
}

}  // namespace xdbf::db
