/*
 * Maps a field's native type letter to the form the tool reads and writes it in. The foxpro flag
 * settles letters whose storage differs between dialects.
 */
#include "tools/xdbf/field_kind.h"

namespace xdbf::tool {

FieldKind FieldKindOf(const dbf::TDbfFieldDef& field, bool foxpro) {
  switch (field.NativeFieldType()) {
    case 'N':
    case 'F':
      return FieldKind::kNumeric;
    case 'D':
      return FieldKind::kDate;
    case 'L':
      return FieldKind::kLogical;
    case 'M':
      // Only a 4-byte FoxPro memo field holds its block number as a binary word. Any other size
      // keeps it as text.
      return foxpro && field.Size() == 4 ? FieldKind::kFoxMemoText : FieldKind::kMemoText;
    case 'G':
      return foxpro && field.Size() == 4 ? FieldKind::kFoxMemoBinary : FieldKind::kMemoBinary;
    case 'B':
      return foxpro ? FieldKind::kFloat : FieldKind::kMemoBinary;
    case 'I':
      return FieldKind::kInteger;
    case '+':
      return FieldKind::kAutoIncrement;
    case 'O':
      return FieldKind::kFloat;
    case 'Y':
      return FieldKind::kCurrency;
    case '@':
      return FieldKind::kDateTime;
    case 'T':
      return foxpro ? FieldKind::kDateTime : FieldKind::kTextDateTime;
    case dbf::kNullFlagsLetter:
      return FieldKind::kNullFlags;
    // Letters not listed here are treated as character fields.
    default:
      return FieldKind::kCharacter;
  }
}

}  // namespace xdbf::tool
