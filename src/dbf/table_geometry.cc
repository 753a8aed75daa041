#include "dbf/table_geometry.h"

#include <optional>

#include "dbf/dbf_header_layout.h"

namespace xdbf::dbf {
namespace {

using header_layout::kEndOfFile;

std::string Number(uint64_t value) {
  return std::to_string(value);
}

std::optional<uint8_t> ByteAt(const TGeometryReader& read, uint64_t offset) {
  uint8_t byte = 0;
  if (read(offset, &byte, 1) != 1) return std::nullopt;
  return byte;
}

bool IsDeletionFlag(const std::optional<uint8_t>& byte) {
  return byte && (*byte == ' ' || *byte == '*');
}

// Whether records laid from `start` fill the file exactly, whole records and then the
// end-of-file marker when the file ends with one, each of the first and last opening with a
// deletion flag.
bool RecordsStartAt(const TTableSizes& sizes, uint64_t start, const TGeometryReader& read) {
  if (sizes.file_length <= start) return false;
  const uint64_t span = sizes.file_length - start;
  const uint64_t count = span / sizes.record_length;
  const uint64_t rest = span % sizes.record_length;
  if (count == 0 || rest > 1) return false;
  const std::optional<uint8_t> last = ByteAt(read, sizes.file_length - 1);
  if (!last || (rest == 1) != (*last == kEndOfFile)) return false;
  return IsDeletionFlag(ByteAt(read, start)) &&
         IsDeletionFlag(ByteAt(read, start + (count - 1) * sizes.record_length));
}

}  // namespace

std::string RecordLayoutFault(const TTableSizes& sizes, const TGeometryReader& read) {
  if (sizes.record_length != sizes.fields_length) {
    return "the record length in the header (" + Number(sizes.record_length) +
           ") is not the length of its fields (" + Number(sizes.fields_length) + ")";
  }
  if (sizes.header_length < sizes.descriptors_end) {
    return "the header length (" + Number(sizes.header_length) + ") is shorter than its " +
           Number(sizes.field_count) + " field descriptors need (" + Number(sizes.descriptors_end) +
           ")";
  }
  if (sizes.file_length < sizes.header_length) {
    return "the file (" + Number(sizes.file_length) + " bytes) ends inside its header (" +
           Number(sizes.header_length) + " bytes)";
  }
  if (sizes.header_length == sizes.descriptors_end || sizes.record_length == 0) return {};

  // Some writers pad the header past the descriptors (a 0 byte after the terminator, FoxPro's
  // backlink, level 7's field properties), so a longer header alone is no fault. A header length
  // too large by a few bytes looks the same, and records read from it come out shifted; the
  // padding tells the two apart. The records at the header's length must open with deletion
  // flags, the first and the last. And no byte of the padding past what the header is known to
  // hold may start records that fill the file exactly, as records do: padding is zeros or
  // header data, while a deletion flag there followed by whole records to the file's end is
  // where the records really start. (A writer padding with spaces a whole record long would be
  // taken for damage; none is known, and a refused write loses nothing.)
  const uint64_t count = (sizes.file_length - sizes.header_length) / sizes.record_length;
  if (count > 0) {
    const uint64_t last = sizes.header_length + (count - 1) * sizes.record_length;
    for (const uint64_t start : {uint64_t{sizes.header_length}, last}) {
      if (!IsDeletionFlag(ByteAt(read, start))) {
        return "the header length (" + Number(sizes.header_length) +
               ") does not start the records: the record at byte " + Number(start) +
               " opens without a deletion flag";
      }
    }
  }
  for (uint64_t start = sizes.known_header_end; start < sizes.header_length; ++start) {
    const uint64_t rest = (sizes.file_length - start) % sizes.record_length;
    if (rest > 1 || !RecordsStartAt(sizes, start, read)) continue;
    return "the header length (" + Number(sizes.header_length) +
           ") runs past the start of the records at byte " + Number(start);
  }
  return {};
}

std::string CutRecordFault(const TTableSizes& sizes) {
  if (sizes.record_length == 0 || sizes.file_length < sizes.header_length) return {};
  const uint64_t span = sizes.file_length - sizes.header_length;
  const uint64_t rest = span % sizes.record_length;
  // One byte past the whole records is the end-of-file marker.
  if (rest <= 1) return {};
  return "the file is cut in the middle of record " + Number(span / sizes.record_length + 1) +
         " (" + Number(rest) + " of its " + Number(sizes.record_length) + " bytes are there)";
}

std::string MissingRecordsFault(const TTableSizes& sizes) {
  if (sizes.record_length == 0 || sizes.file_length < sizes.header_length) return {};
  const uint64_t records = (sizes.file_length - sizes.header_length) / sizes.record_length;
  if (sizes.count_word <= records + 1) return {};
  return "the header counts " + Number(sizes.count_word) + " records, the file holds " +
         Number(records) + ": it is cut short";
}

// dBase IV and 7 write blocks of 64 to 32768 bytes in steps of 64 (SET BLOCKSIZE and the BDE's
// block size), and leave 0 for the 512 default; level 3 always uses 512 whatever the header
// says. FoxPro's SET BLOCKSIZE gives any length its 16-bit word holds (0 meaning 1-byte blocks
// in Visual FoxPro; the engine takes it as the 512 default), so no .fpt length is refused.
std::string MemoBlockLengthFault(TXBaseVersion version, uint32_t block_length) {
  if (version != TXBaseVersion::xBaseIV && version != TXBaseVersion::xBaseVII) return {};
  if (block_length == 0 || (block_length % 64 == 0 && block_length <= 32768)) return {};
  return "a block length of " + Number(block_length) +
         ", not one dBase writes (a multiple of 64 from 64 to 32768)";
}

}  // namespace xdbf::dbf
