// The header layout of index files: the file header of a multiple-tag file with its table of
// tag descriptors, and the tag header every tag has (a single-index file's 512-byte header is
// its tag header). Offsets name every byte this engine writes; the index file and the index
// check both read the layout through them.
//
// A multiple-tag file counts in 512-byte pages: the file header fills pages 0-3, every tag
// header and every node is a 1024-byte block addressed by its first page. A single-index file
// uses 512-byte blocks, its header in page 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dbf/table_index.h"
#include "index/index_tag.h"

namespace xdbf::index {

inline constexpr int kMaxTags = 47;
inline constexpr uint32_t kIndexPageSize = 512;
inline constexpr uint32_t kMdxHeaderSize = 2048;
inline constexpr uint32_t kMdxBlockSize = 1024;
inline constexpr uint32_t kNdxBlockSize = 512;
// Descriptor size written into new files: the level-4 form fits 32 bytes; the 43-byte
// level-7 form gets 48 so descriptors do not overlap.
inline constexpr int kLevel4DescriptorSize = 32;
inline constexpr int kLevel7DescriptorSize = 48;

// File header of a multiple-tag file.
namespace file_header {
inline constexpr size_t kVersionByte = 0;  // 2: level-4 descriptors, 3: level-7
inline constexpr size_t kCreatedDate = 1;  // year - 1900, month, day
inline constexpr size_t kStoredName = 4;
inline constexpr size_t kStoredNameField = 16;
inline constexpr size_t kStoredNameLength = 15;
inline constexpr size_t kBlockPagesWord = 20;
inline constexpr size_t kBlockBytesWord = 22;
inline constexpr size_t kProductionByte = 24;
inline constexpr size_t kSlotsByte = 25;
inline constexpr size_t kDescriptorSizeByte = 26;
inline constexpr size_t kReservedByte27 = 27;
inline constexpr size_t kTagsInUseWord = 28;
inline constexpr size_t kReservedByte30 = 30;
inline constexpr size_t kLanguageByte = 31;
inline constexpr size_t kPageCountLong = 32;
// First page of the free-block list (0: none), then four bytes kept zero.
inline constexpr size_t kFreeListLong = 36;
inline constexpr size_t kFreeListField = 8;
inline constexpr size_t kUpdatedDate = 44;
// Descriptor k (from 0) starts one descriptor size past k descriptor sizes from here.
inline constexpr size_t kTagTable = 512;
inline constexpr size_t kMarkerByte = 529;
}  // namespace file_header

// Tag header (1024 bytes in a multiple-tag file, 512 in a single-index file).
namespace tag_header {
inline constexpr size_t kRootLong = 0;
inline constexpr size_t kPageCounterLong = 4;
inline constexpr size_t kKeyFlagsByte = 8;
inline constexpr size_t kKeyTypeByte = 9;
inline constexpr size_t kReservedWord = 10;
inline constexpr size_t kKeyLengthWord = 12;
inline constexpr size_t kMaxEntriesWord = 14;
inline constexpr size_t kSecondaryTypeWord = 16;
inline constexpr size_t kEntryLengthWord = 18;
inline constexpr size_t kHeaderVersionWord = 20;
inline constexpr size_t kReservedByte22 = 22;
inline constexpr size_t kUniquenessByte = 23;
inline constexpr size_t kExpression = 24;
inline constexpr size_t kExpressionLength = 219;
inline constexpr size_t kReservedByte244 = 244;
inline constexpr size_t kFilterPresentByte = 245;
inline constexpr size_t kKeyPresentByte = 246;
inline constexpr size_t kReservedField248 = 248;
inline constexpr size_t kReservedField248Length = 8;
// The FOR condition's text, when the filter byte is set (multiple-tag files).
inline constexpr size_t kFilterExpression = 762;

inline constexpr uint8_t kFlagDescending = 0x08;
inline constexpr uint8_t kFlagCharacter = 0x10;
inline constexpr uint8_t kFlagDistinct = 0x20;
inline constexpr uint8_t kFlagUnique = 0x40;
}  // namespace tag_header

// --- Tag descriptors ---

// Bytes of a descriptor's own form, and the least descriptor size a file may state.
int DescriptorFormSize(int tag_format);
int LeastDescriptorSize(int tag_format);
// The size the file header states, or the one this engine writes when it states too little.
int DescriptorSizeOf(std::span<const uint8_t> header, int tag_format);
// How many descriptors the tag table holds at that size.
int TagTableCapacity(int descriptor_size, int tag_format);
size_t DescriptorOffset(int descriptor_size, int slot);
TTagDescriptor DescriptorAt(std::span<uint8_t> header, int tag_format, int slot);
TTagDescriptorView DescriptorAt(std::span<const uint8_t> header, int tag_format, int slot);
// Lays the first `count` descriptors out again at the size this engine writes; those that no
// longer fit are dropped from the tags in use.
void RelayDescriptors(std::span<uint8_t> header, int tag_format, int count);

// --- File header ---

// Fills the fields of a new or initialised file header; the tag table stays as it is.
void LayOutFileHeader(std::span<uint8_t> header, int tag_format, std::string_view stored_name,
                      int language);

// --- Tag header ---

struct TTagGeometry {
  int key_length = 0;
  int entry_length = 4;
  int max_entries = 0;
};

struct TNodeForm {
  bool mdx = true;
  uint32_t BlockSize() const { return mdx ? kMdxBlockSize : kNdxBlockSize; }
  int NodeHeaderSize() const { return mdx ? 8 : 4; }
  int EntryHeaderSize() const { return mdx ? 4 : 8; }
  int64_t FirstNodePage() const { return mdx ? 4 : 1; }
};

TTagGeometry StoredGeometry(const uint8_t* header);
// Whether entries of that geometry fit a node and numbers and dates have their fixed length.
bool SoundGeometry(const TTagGeometry& geometry, char key_type, TNodeForm form);
// The geometry a key length gives; numbers and dates get their fixed length.
TTagGeometry GeometryForKey(int key_length, char key_type, TNodeForm form);
void StoreGeometry(uint8_t* header, const TTagGeometry& geometry);

std::string ExpressionOf(const uint8_t* header);
// The FOR condition's text; empty when the header has none or it is blank.
std::string FilterOf(const uint8_t* header, TNodeForm form);

// Writes the key description of a new tag: its type, flags, geometry and expression. The root
// and the page counter are left as they are.
void LayOutTagHeader(uint8_t* header, char key_type, dbf::TIndexOptions options, int key_length,
                     std::string_view expression, TNodeForm form);

}  // namespace xdbf::index
