// Whether a table's sizes agree with each other: the header length with the descriptors, the
// record length with the fields, the file length with whole records, the memo file's block
// length with what dBase writes. Each check answers a fault text for messages ("the header
// length (98) ...") or an empty text when the geometry holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dbf/field_types.h"

namespace xdbf::dbf {

// Reads up to size bytes of the table file at offset; answers how many it read.
using TGeometryReader = std::function<size_t(uint64_t offset, uint8_t* bytes, size_t size)>;

struct TTableSizes {
  uint64_t header_length = 0;  // the header's word
  uint64_t record_length = 0;  // the header's word
  uint64_t fields_length = 0;  // the deletion flag and every field, as the descriptors say
  int field_count = 0;
  // Where the descriptors' terminator ends, and where what the header is known to hold ends
  // (FoxPro's backlink, level 7's field properties); no record starts before the latter.
  uint64_t descriptors_end = 0;
  uint64_t known_header_end = 0;
  uint64_t file_length = 0;
  uint64_t count_word = 0;  // the header's record count
};

// The header length or record length contradicts the descriptors, or the file ends inside the
// header. A header longer than what it is known to hold passes when the records start at its
// length and not inside that padding (see the definition for the rule).
std::string RecordLayoutFault(const TTableSizes& sizes, const TGeometryReader& read);

// The file ends inside a record: more than the one end-of-file byte past the whole records.
std::string CutRecordFault(const TTableSizes& sizes);

// The header counts more records than the file holds, past the one an appender is writing (or
// died writing): the file lost records at its end.
std::string MissingRecordsFault(const TTableSizes& sizes);

// The block length in a memo file's header is not one that dBase writes for the table's level.
std::string MemoBlockLengthFault(TXBaseVersion version, uint32_t block_length);

}  // namespace xdbf::dbf
