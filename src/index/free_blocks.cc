// The free-block list of a multiple-tag file: the blocks of a rebuilt tag's old tree are used
// again instead of left behind.
//
// The list is the one dBase IV keeps, so other programs that maintain these files count the
// blocks as free and take them too: file-header bytes 36-39 hold the first page of the list
// (0 when empty), and each free block holds 0 in its entry count (bytes 0-3) and the next
// free page in bytes 4-7.
//
// Order of writes, so that a kill at any point leaves no block both in a tree and on the
// list (at worst some blocks leaked, as before):
// - a block goes onto the list only once nothing points to it: the old tree of a rebuilt tag
//   is freed after the header that lists the new tree is written; the freed blocks are
//   written first, the list head last;
// - a block taken from the list leaves it on the disk at once, before it is written as a node
//   (only the four head bytes are written: the rest of the header of an exclusively used file
//   stays in memory until the new tree is there).
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dbf/byte_order.h"
#include "index/index_file.h"

namespace xdbf::index {
namespace {

using file_header::kFreeListLong;
using file_header::kPageCountLong;
using tag_header::kEntryLengthWord;
using tag_header::kMaxEntriesWord;
using tag_header::kRootLong;

// A free block's link to the next one, after its zero entry count.
constexpr size_t kNextFreeLong = 4;
constexpr int64_t kPagesPerBlock = 2;

}  // namespace

bool TIndexFile::IsBlockPage(int64_t page) {
  const int64_t pages = dbf::GetLE32(&Header()[kPageCountLong]);
  return page >= FirstNodePage() && (page - FirstNodePage()) % kPagesPerBlock == 0 &&
         page + kPagesPerBlock <= pages;
}

void TIndexFile::SetFreeListHead(int64_t page) {
  const auto head = static_cast<uint32_t>(page);
  dbf::PutLE32(&Header()[kFreeListLong], head);
  uint8_t bytes[4];
  dbf::PutLE32(bytes, head);
  WriteBlock(bytes, sizeof bytes, kFreeListLong);
}

// The list is checked as a whole before a block is taken from it, once for as long as the head
// is the next block of the checked list: a block the list names twice (a loop) or that a tree
// uses would be handed out again and written over.
int64_t TIndexFile::TakeFreeBlock() {
  if (!mdx_) return 0;
  const int64_t head = dbf::GetLE32(&Header()[kFreeListLong]);
  if (head == 0) return 0;
  if (trusted_free_.empty() || trusted_free_.back() != head) {
    trusted_free_ = FreeList();
    std::reverse(trusted_free_.begin(), trusted_free_.end());
  }
  // A list whose first block cannot be trusted is dropped: its blocks are only leaked.
  if (trusted_free_.empty()) {
    SetFreeListHead(0);
    return 0;
  }
  trusted_free_.pop_back();
  // So is the part after the last block that can.
  SetFreeListHead(trusted_free_.empty() ? 0 : trusted_free_.back());
  return head;
}

// A block is free when it lies in the file, holds no entries (as the file holds it now, this
// handle's unwritten blocks included), and is neither a tag's header nor its root (an empty
// root holds no entries either). The list ends at the first block that is not, or that it
// names a second time.
std::vector<int64_t> TIndexFile::FreeList() {
  std::vector<int64_t> pages;
  if (!mdx_) return pages;
  std::unordered_set<int64_t> tag_pages;
  for (int i = 0; i < TagCount(); ++i) {
    tag_pages.insert(Descriptor(i).HeaderPage());
    if (slots_[static_cast<size_t>(i)])
      tag_pages.insert(dbf::GetLE32(SlotHeader(Slot(i)) + kRootLong));
  }
  std::unordered_set<int64_t> seen;
  std::vector<uint8_t> block(block_size_);
  for (int64_t page = dbf::GetLE32(&Header()[kFreeListLong]);
       page != 0 && IsBlockPage(page) && !tag_pages.contains(page) && seen.insert(page).second;
       page = dbf::GetLE32(&block[kNextFreeLong])) {
    if (!ReadNode(page, block.data()) || dbf::GetLE32(&block[0]) != 0) break;
    pages.push_back(page);
  }
  return pages;
}

void TIndexFile::LinkFreeBlocks(const std::vector<int64_t>& pages, int64_t tail) {
  if (!mdx_) return;
  trusted_free_.clear();
  cache_.Flush();
  cache_.Clear();
  std::vector<uint8_t> block(block_size_, 0);
  for (size_t i = 0; i < pages.size(); ++i) {
    const int64_t next = i + 1 < pages.size() ? pages[i + 1] : tail;
    dbf::PutLE32(&block[kNextFreeLong], static_cast<uint32_t>(next));
    WriteBlock(block.data(), block.size(), static_cast<uint64_t>(pages[i]) * kIndexPageSize);
  }
  if (WriteError()) return;  // the blocks stay leaked rather than listed half-written
  SetFreeListHead(pages.empty() ? tail : pages.front());
}

void TIndexFile::FreeBlocks(const std::vector<int64_t>& pages) {
  if (pages.empty()) return;
  LinkFreeBlocks(pages, dbf::GetLE32(&Header()[kFreeListLong]));
}

// Every block of a tag: its header and the nodes of its tree, read as the file holds them. A
// tree that is not sound (a page outside the file, a node met twice) gives nothing: freeing
// a block some other structure may still use would be worse than leaving the tree's blocks.
std::vector<int64_t> TIndexFile::TagBlocks(int64_t header_page) {
  std::vector<int64_t> pages;
  if (!mdx_ || !IsBlockPage(header_page)) return pages;
  std::vector<uint8_t> block(block_size_);
  if (!ReadStoredNode(header_page, block.data())) return {};
  const int max_entries = dbf::GetLE16(&block[kMaxEntriesWord]);
  const int entry_length = dbf::GetLE16(&block[kEntryLengthWord]);
  if (entry_length < 4 || max_entries <= 0 ||
      static_cast<size_t>(max_entries) * entry_length + NodeHeaderSize() > block_size_)
    return {};
  std::unordered_set<int64_t> seen{header_page};
  pages.push_back(header_page);
  std::vector<int64_t> pending{static_cast<int64_t>(dbf::GetLE32(&block[kRootLong]))};
  while (!pending.empty()) {
    const int64_t page = pending.back();
    pending.pop_back();
    if (!IsBlockPage(page) || !seen.insert(page).second) return {};
    if (!ReadStoredNode(page, block.data())) return {};
    pages.push_back(page);
    const uint32_t n = dbf::GetLE32(&block[0]);
    auto number_of = [&](uint32_t k) {
      return static_cast<int64_t>(
          dbf::GetLE32(&block[NodeHeaderSize() + static_cast<size_t>(k) * entry_length]));
    };
    if (n >= static_cast<uint32_t>(max_entries) || number_of(n) == 0) continue;  // a leaf
    for (uint32_t k = 0; k <= n; ++k) pending.push_back(number_of(k));
  }
  return pages;
}

// The blocks of the tag in the slot, when no other tag's tree and no free block is among
// them. A damaged tree may lead into another tag's blocks; freeing those would break a
// healthy tag, so then nothing is freed, and so when another tree cannot be walked.
std::vector<int64_t> TIndexFile::BlocksOfTagAlone(int slot, const std::vector<int64_t>& free_list) {
  auto header_page_of = [&](int i) { return static_cast<int64_t>(Descriptor(i).HeaderPage()); };
  std::vector<int64_t> blocks = TagBlocks(header_page_of(slot));
  if (blocks.empty()) return blocks;
  std::unordered_set<int64_t> elsewhere(free_list.begin(), free_list.end());
  for (int i = 0; i < TagCount(); ++i) {
    if (i == slot) continue;
    const std::vector<int64_t> other = TagBlocks(header_page_of(i));
    if (other.empty()) return {};
    elsewhere.insert(other.begin(), other.end());
  }
  for (int64_t page : blocks)
    if (elsewhere.contains(page)) return {};
  return blocks;
}

}  // namespace xdbf::index
