// How the tool reads and writes a field: the form a type letter is stored in at the table's
// level. The reader (dump) and the writer (append, set) take each field's kind from here, so
// both agree on every letter.
#pragma once

#include "dbf/dbf_file.h"

namespace xdbf::tool {

enum class FieldKind {
  kCharacter,
  kNumeric,
  kDate,
  kLogical,
  kMemoText,       // block number as text
  kMemoBinary,     // block number as text; the memo is given in base64
  kFoxMemoText,    // block number as a 4-byte word
  kFoxMemoBinary,  // block number as a 4-byte word; base64
  kInteger,        // through the engine
  kAutoIncrement,  // an integer the table numbers itself
  kFloat,          // through the engine
  kCurrency,       // through the engine, in ten-thousandths
  kDateTime,       // through the engine
  kTextDateTime,   // "yyyymmddhhmmss"
  kNullFlags,      // FoxPro's hidden null flags, kept by the table itself
};

FieldKind FieldKindOf(const dbf::TDbfFieldDef& field, bool foxpro);

}  // namespace xdbf::tool
