// Making a new, empty table file (and its memo file) from field definitions.
//
// The one way programs, tests and benchmarks lay out a table: it never replaces a file, checks
// that the fields fit the header's 16-bit lengths, and leaves nothing behind when it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dbf/field_def.h"
#include "dbf/field_types.h"

namespace xdbf::dbf {

// A field as a type letter and its lengths; the letter's own rules apply (see TDbfFieldDef).
struct FieldSpec {
  std::string name;
  char letter;
  int size = 0;
  int decimals = 0;
};

// The block length new memo files get.
inline constexpr int kDefaultMemoBlockLength = 512;

// Why the fields cannot make one table of the version: a record or a header longer than 65535
// bytes. Empty when they can.
std::string TableLayoutProblem(TXBaseVersion version, const TDbfFieldDefs& fields);

// Creates `path` as a table without records, with a memo file beside it when a field needs
// one. language_id 0 takes the default driver for new tables; level 3 writes none. Raises
// EDbfError for fields that do not fit and platform::Exception when the table or memo file
// already exists ("PATH: the file exists; not replaced") or cannot be written; whatever it
// made is removed again then.
void CreateEmptyTable(const std::string& path, TXBaseVersion version, uint8_t language_id,
                      const TDbfFieldDefs& fields, int memo_block_length = kDefaultMemoBlockLength);
// The same for fields given by letter; an unknown letter raises EDbfError.
void CreateEmptyTable(const std::string& path, TXBaseVersion version, uint8_t language_id,
                      std::span<const FieldSpec> fields,
                      int memo_block_length = kDefaultMemoBlockLength);

}  // namespace xdbf::dbf
