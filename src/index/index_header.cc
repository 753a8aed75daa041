/*
 * Reads and writes the header layout of index files: the file header of a multiple-tag file with
 * its table of tag descriptors, and the header each tag has. The descriptor functions all take the
 * slot size from the file header's size byte, so a file stating another size is read at its own
 * spacing; RelayDescriptors moves a table onto the size this engine writes. LayOutFileHeader and
 * LayOutTagHeader fill new headers, and the geometry functions compute, check and store the key
 * length, entry length and entries per node that the tag header keeps.
 */
#include "index/index_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/byte_order.h"
#include "index/index_keys.h"
#include "platform/system_facts.h"

namespace xdbf::index {

using dbf::GetLE16;
using dbf::PutLE16;
using dbf::PutLE32;

namespace {

// Three bytes from local time: the year as an offset from 1900, then month and day.
void StampDate(uint8_t* p) {
  platform::SystemTime now = platform::LocalTime();
  p[0] = static_cast<uint8_t>(now.year - 1900);
  p[1] = static_cast<uint8_t>(now.month);
  p[2] = static_cast<uint8_t>(now.day);
}

// Every key that is not text is ordered as a number, so its length must be a number's: a
// foreign or damaged type byte too, or the comparisons would read past its keys.
bool IsNumericKey(char key_type) {
  return key_type != 'C';
}

// Date keys take 8 bytes in either file form; other numbers take the 12-byte decimal form in a
// multiple-tag file and an 8-byte double in a single-index file.
int NumericKeyLength(char key_type, TNodeForm form) {
  return key_type == 'D' ? kDateKeyLength : form.mdx ? kDecimalKeyLength : kDoubleKeyLength;
}

}  // namespace

// --- Tag descriptors ---

int DescriptorFormSize(int tag_format) {
  // The level-7 form is 43 bytes, every other format 32.
  return tag_format == 7 ? 43 : 32;
}

int LeastDescriptorSize(int tag_format) {
  return tag_format == 7 ? 43 : 21;
}

// A stated size below the form's least size falls back to the written size: a level-4 header
// stating 0 reads as 32, while one stating 24 keeps 24.
int DescriptorSizeOf(std::span<const uint8_t> header, int tag_format) {
  const int size = header[file_header::kDescriptorSizeByte];
  if (size >= LeastDescriptorSize(tag_format)) return size;
  return tag_format == 7 ? kLevel7DescriptorSize : kLevel4DescriptorSize;
}

// Descriptor k ends at kTagTable + size*(k+1) + form, which must stay within the 2048-byte header.
// Level 4 at 32: (1536-32)/32 = 47 slots; level 7 at 48: (1536-43)/48 = 31.
int TagTableCapacity(int descriptor_size, int tag_format) {
  const int room = static_cast<int>(kMdxHeaderSize - file_header::kTagTable);
  return std::clamp((room - DescriptorFormSize(tag_format)) / descriptor_size, 0, kMaxTags);
}

// The table's first descriptor-sized stretch holds no descriptor (kMarkerByte lies in it), hence
// slot + 1: at size 32, slot 0 starts at byte 544.
size_t DescriptorOffset(int descriptor_size, int slot) {
  return file_header::kTagTable + static_cast<size_t>(descriptor_size) * (slot + 1);
}

// The size byte is read again on every call, so views taken before RelayDescriptors change it
// point at the old spacing.
TTagDescriptor DescriptorAt(std::span<uint8_t> header, int tag_format, int slot) {
  return {header.data() + DescriptorOffset(DescriptorSizeOf(header, tag_format), slot), tag_format};
}

TTagDescriptorView DescriptorAt(std::span<const uint8_t> header, int tag_format, int slot) {
  return {header.data() + DescriptorOffset(DescriptorSizeOf(header, tag_format), slot), tag_format};
}

// Old and new slots overlap, so the form bytes of each descriptor are copied out before the table
// is cleared and rewritten.
void RelayDescriptors(std::span<uint8_t> header, int tag_format, int count) {
  const int old_size = DescriptorSizeOf(header, tag_format);
  const int new_size = tag_format == 7 ? kLevel7DescriptorSize : kLevel4DescriptorSize;
  // When the sizes already match, nothing is written, not even the tags-in-use word.
  if (old_size == new_size) return;
  const auto form = static_cast<size_t>(DescriptorFormSize(tag_format));
  std::vector<uint8_t> forms(static_cast<size_t>(count) * form);
  for (int i = 0; i < count; ++i)
    std::memcpy(&forms[static_cast<size_t>(i) * form], &header[DescriptorOffset(old_size, i)],
                form);
  // This zeroes everything from kTagTable to the span's end, kMarkerByte included.
  std::fill(header.begin() + file_header::kTagTable, header.end(), 0);
  header[file_header::kDescriptorSizeByte] = static_cast<uint8_t>(new_size);
  // Descriptors past the new capacity are lost: 35 level-7 tags stated at 43 bytes keep 31 at 48.
  const int fit = std::min(count, TagTableCapacity(new_size, tag_format));
  for (int i = 0; i < fit; ++i)
    std::memcpy(&header[DescriptorOffset(new_size, i)], &forms[static_cast<size_t>(i) * form],
                form);
  PutLE16(&header[file_header::kTagsInUseWord], static_cast<uint16_t>(fit));
}

// --- File header ---

void LayOutFileHeader(std::span<uint8_t> header, int tag_format, std::string_view stored_name,
                      int language) {
  using namespace file_header;
  uint8_t* h = header.data();
  h[kVersionByte] = tag_format == 7 ? 3 : 2;
  StampDate(&h[kCreatedDate]);
  std::memset(&h[kStoredName], 0, kStoredNameField);
  // The 16-byte field is zeroed first and at most 15 name bytes are copied, so the name stays
  // zero-terminated.
  std::memcpy(&h[kStoredName], stored_name.data(), std::min(stored_name.size(), kStoredNameLength));
  // 1024 / 512 gives 2 pages per block.
  PutLE16(&h[kBlockPagesWord], kMdxBlockSize / kIndexPageSize);
  PutLE16(&h[kBlockBytesWord], static_cast<uint16_t>(kMdxBlockSize));
  h[kProductionByte] = 1;
  h[kSlotsByte] = 48;
  h[kDescriptorSizeByte] =
      static_cast<uint8_t>(tag_format == 7 ? kLevel7DescriptorSize : kLevel4DescriptorSize);
  h[kReservedByte27] = 0;
  h[kReservedByte30] = 0;
  h[kLanguageByte] = static_cast<uint8_t>(language);
  // The header's own 4 pages, so the first block handed out follows the header.
  PutLE32(&h[kPageCountLong], kMdxHeaderSize / kIndexPageSize);
  std::memset(&h[kFreeListLong], 0, kFreeListField);  // every old block is cut off
  StampDate(&h[kUpdatedDate]);
  h[kMarkerByte] = 1;
}

// --- Tag header ---

TTagGeometry StoredGeometry(const uint8_t* header) {
  using namespace tag_header;
  return {GetLE16(&header[kKeyLengthWord]), GetLE16(&header[kEntryLengthWord]),
          GetLE16(&header[kMaxEntriesWord])};
}

// The product is taken in 64 bits because both stored words may reach 65535. A multiple-tag node
// has 1024 - 8 = 1016 bytes for entries.
bool SoundGeometry(const TTagGeometry& g, char key_type, TNodeForm form) {
  const int node_space = static_cast<int>(form.BlockSize()) - form.NodeHeaderSize();
  return g.key_length <= kMaxKeyLength && g.entry_length >= g.key_length + form.EntryHeaderSize() &&
         g.max_entries >= 3 && int64_t{g.max_entries} * g.entry_length <= node_space &&
         (!IsNumericKey(key_type) || g.key_length == NumericKeyLength(key_type, form));
}

TTagGeometry GeometryForKey(int key_length, char key_type, TNodeForm form) {
  TTagGeometry g;
  g.key_length = std::clamp(key_length, 0, kMaxKeyLength);
  if (IsNumericKey(key_type)) g.key_length = NumericKeyLength(key_type, form);
  // Entries are rounded up to a multiple of 4: a 10-byte text key in a multiple-tag file gives 10
  // + 4 = 14, so 16 bytes and 1016 / 16 = 63 entries; a single-index double gives 8 + 8 = 16 and
  // 508 / 16 = 31.
  g.entry_length = (g.key_length + form.EntryHeaderSize() + 3) / 4 * 4;
  g.max_entries = (static_cast<int>(form.BlockSize()) - form.NodeHeaderSize()) / g.entry_length;
  return g;
}

void StoreGeometry(uint8_t* header, const TTagGeometry& g) {
  using namespace tag_header;
  PutLE16(&header[kKeyLengthWord], static_cast<uint16_t>(g.key_length));
  PutLE16(&header[kEntryLengthWord], static_cast<uint16_t>(g.entry_length));
  PutLE16(&header[kMaxEntriesWord], static_cast<uint16_t>(g.max_entries));
}

std::string ExpressionOf(const uint8_t* header) {
  const char* text = reinterpret_cast<const char*>(header + tag_header::kExpression);
  // strnlen stops at the field's length, so an expression without a terminating zero is still read
  // within the field.
  return std::string(text, strnlen(text, tag_header::kExpressionLength));
}

std::string FilterOf(const uint8_t* header, TNodeForm form) {
  using namespace tag_header;
  // Single-index headers carry no filter; a header whose filter byte is clear yields empty text.
  if (!form.mdx || header[kFilterPresentByte] == 0) return {};
  const char* text = reinterpret_cast<const char*>(header + kFilterExpression);
  std::string filter(text, strnlen(text, kExpressionLength));
  if (filter.find_first_not_of(' ') == std::string::npos) filter.clear();
  return filter;
}

void LayOutTagHeader(uint8_t* h, char key_type, dbf::TIndexOptions options, int key_length,
                     std::string_view expression, TNodeForm form) {
  using namespace tag_header;
  uint8_t flags = options.Contains(dbf::TIndexOption::ixDescending) ? kFlagDescending : 0;
  if (key_type == 'C') flags |= kFlagCharacter;
  h[kUniquenessByte] = 0;
  // Primary takes precedence over unique, adding the distinct flag and uniqueness byte 0x21 rather
  // than 0x01.
  if (options.Contains(dbf::TIndexOption::ixPrimary)) {
    flags |= kFlagDistinct | kFlagUnique;
    h[kUniquenessByte] = 0x21;
  } else if (options.Contains(dbf::TIndexOption::ixUnique)) {
    flags |= kFlagUnique;
    h[kUniquenessByte] = 0x01;
  }
  h[kKeyFlagsByte] = flags;
  h[kKeyTypeByte] = static_cast<uint8_t>(key_type);
  StoreGeometry(h, GeometryForKey(key_length, key_type, form));
  // One byte more than the text's length is cleared, so even a 219-byte expression ends with a
  // zero.
  std::memset(&h[kExpression], 0, kExpressionLength + 1);
  std::memcpy(&h[kExpression], expression.data(), std::min(expression.size(), kExpressionLength));
  // Single-index headers get 0x5800 here and, for numeric keys, secondary type 1; multiple-tag
  // headers get 0 in both.
  PutLE16(&h[kReservedWord], form.mdx ? 0 : 0x5800);
  PutLE16(&h[kSecondaryTypeWord], key_type == 'N' && !form.mdx ? 1 : 0);
  PutLE16(&h[kHeaderVersionWord], 2);
  h[kReservedByte22] = 0;
  h[kReservedByte244] = 0;
  h[kFilterPresentByte] = 0;
  h[kKeyPresentByte] = 1;
  std::memset(&h[kReservedField248], 0, kReservedField248Length);
}

}  // namespace xdbf::index
