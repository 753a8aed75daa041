// The header layout shared by the index file and the index check: key geometry, descriptor
// sizes and the re-laying of a foreign tag table.

#include "index/index_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/byte_order.h"

namespace xdbf::index {
namespace {

constexpr TNodeForm kMdx{true};
constexpr TNodeForm kNdx{false};

TEST(IndexHeaderLayout, GeometryOfAKeyFitsItsNode) {
  struct Case {
    int key_length;
    char key_type;
    TNodeForm form;
    TTagGeometry expected;
  };
  // Entries are padded to four bytes after a 4-byte (.mdx) or 8-byte (.ndx) entry header;
  // numbers are 12-byte decimals in .mdx files and doubles in .ndx files, dates doubles.
  const Case cases[] = {
      {10, 'C', kMdx, {10, 16, 63}}, {10, 'C', kNdx, {10, 20, 25}}, {0, 'N', kMdx, {12, 16, 63}},
      {0, 'N', kNdx, {8, 16, 31}},   {30, 'D', kMdx, {8, 12, 84}},  {200, 'C', kMdx, {100, 104, 9}},
  };
  for (const Case& c : cases) {
    const TTagGeometry g = GeometryForKey(c.key_length, c.key_type, c.form);
    EXPECT_EQ(g.key_length, c.expected.key_length) << c.key_type << c.key_length;
    EXPECT_EQ(g.entry_length, c.expected.entry_length) << c.key_type << c.key_length;
    EXPECT_EQ(g.max_entries, c.expected.max_entries) << c.key_type << c.key_length;
    EXPECT_TRUE(SoundGeometry(g, c.key_type, c.form)) << c.key_type << c.key_length;
  }
}

TEST(IndexHeaderLayout, UnsoundGeometryIsRecognised) {
  struct Case {
    TTagGeometry geometry;
    char key_type;
    const char* why;
  };
  const Case cases[] = {
      {{8, 12, 84}, 'N', "a number of double length in a multiple-tag file"},
      {{12, 12, 84}, 'C', "an entry shorter than its key and entry header"},
      {{10, 16, 2}, 'C', "fewer than three entries a node"},
      {{10, 16, 64}, 'C', "more entries than the node holds"},
      {{101, 108, 9}, 'C', "a key longer than the key buffers"},
      {{12, 16, 63}, 'D', "a date key that is not a double"},
  };
  for (const Case& c : cases) EXPECT_FALSE(SoundGeometry(c.geometry, c.key_type, kMdx)) << c.why;
}

TEST(IndexHeaderLayout, DescriptorSizeAndTagTableCapacity) {
  std::vector<uint8_t> header(kMdxHeaderSize, 0);
  EXPECT_EQ(DescriptorSizeOf(header, 4), kLevel4DescriptorSize);  // none stated
  EXPECT_EQ(DescriptorSizeOf(header, 7), kLevel7DescriptorSize);
  header[file_header::kDescriptorSizeByte] = 21;
  EXPECT_EQ(DescriptorSizeOf(header, 4), 21);
  EXPECT_EQ(DescriptorSizeOf(header, 7), kLevel7DescriptorSize);  // too small for the form
  EXPECT_EQ(TagTableCapacity(kLevel4DescriptorSize, 4), kMaxTags);
  EXPECT_EQ(TagTableCapacity(kLevel7DescriptorSize, 7), 31);
  EXPECT_EQ(TagTableCapacity(21, 4), kMaxTags);
}

// A file written with packed 21-byte descriptors gets this engine's 32-byte ones, names and
// header pages kept.
TEST(IndexHeaderLayout, RelayingKeepsEveryDescriptor) {
  std::vector<uint8_t> header(kMdxHeaderSize, 0);
  header[file_header::kDescriptorSizeByte] = 21;
  const char* names[] = {"FIRST", "SECOND", "THIRD"};
  for (int i = 0; i < 3; ++i) {
    TTagDescriptor d = DescriptorAt(std::span<uint8_t>(header), 4, i);
    d.SetHeaderPage(static_cast<uint32_t>(4 + 2 * i));
    d.SetName(names[i]);
    d.SetKeyType('C');
  }
  dbf::PutLE16(&header[file_header::kTagsInUseWord], 3);

  RelayDescriptors(header, 4, 3);

  EXPECT_EQ(header[file_header::kDescriptorSizeByte], kLevel4DescriptorSize);
  EXPECT_EQ(dbf::GetLE16(&header[file_header::kTagsInUseWord]), 3);
  for (int i = 0; i < 3; ++i) {
    const TTagDescriptorView d = DescriptorAt(std::span<const uint8_t>(header), 4, i);
    EXPECT_EQ(d.Name(), names[i]);
    EXPECT_EQ(d.HeaderPage(), static_cast<uint32_t>(4 + 2 * i));
    EXPECT_EQ(d.KeyType(), 'C');
    EXPECT_EQ(header[file_header::kTagTable + kLevel4DescriptorSize * (i + 1) + 4], names[i][0]);
  }
}

TEST(IndexHeaderLayout, NewFileHeaderFields) {
  std::vector<uint8_t> header(kMdxHeaderSize, 0xEE);
  LayOutFileHeader(header, 7, "A_VERY_LONG_TABLE_NAME", 0x26);
  using namespace file_header;
  EXPECT_EQ(header[kVersionByte], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[kStoredName])),
            std::string("A_VERY_LONG_TAB"));  // cut to 15, zero-terminated
  EXPECT_EQ(dbf::GetLE16(&header[kBlockPagesWord]), 2);
  EXPECT_EQ(dbf::GetLE16(&header[kBlockBytesWord]), 1024);
  EXPECT_EQ(header[kDescriptorSizeByte], kLevel7DescriptorSize);
  EXPECT_EQ(header[kLanguageByte], 0x26);
  EXPECT_EQ(dbf::GetLE32(&header[kPageCountLong]), 4u);
  EXPECT_EQ(dbf::GetLE32(&header[kFreeListLong]), 0u);
  EXPECT_EQ(header[kMarkerByte], 1);
  EXPECT_EQ(header[kTagTable], 0xEE);  // the tag table is the caller's
}

}  // namespace
}  // namespace xdbf::index
