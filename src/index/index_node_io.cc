// Reading and writing node blocks, through the cache while nobody else can write the file,
// and the budgets that keep a walk of a damaged tree from running for ever.

#include <algorithm>

#include "index/index_file.h"

namespace xdbf::index {

// --- Node I/O and damage ---

bool TIndexFile::ReadNode(int64_t page, uint8_t* buffer) {
  if (page < 0) return false;
  const bool shared = IsSharedAccess();
  // A block written here may not be in the file yet.
  if (!shared && cache_.Get(page, buffer)) return true;
  if (shared) RecordCount();  // refreshes the known length
  const uint64_t offset = static_cast<uint64_t>(page) * kIndexPageSize;
  if (offset + block_size_ > CachedLength()) return false;
  if (ReadBlock(buffer, block_size_, offset) != block_size_) return false;
  if (!shared) cache_.Put(page, buffer, false);
  return true;
}

bool TIndexFile::ReadStoredNode(int64_t page, uint8_t* buffer) {
  if (page < 0) return false;
  return ReadBlock(buffer, block_size_, static_cast<uint64_t>(page) * kIndexPageSize) ==
         block_size_;
}

void TIndexFile::WriteNode(int64_t page, const uint8_t* buffer) {
  if (IsSharedAccess() || !cache_.Put(page, buffer, true)) WriteRecord(page, buffer);
}

// A change whose writes already failed is given up anyway; it takes no new block.
bool TIndexFile::WriteNewNode(int64_t page, const uint8_t* buffer) {
  if (!IsSharedAccess() && cache_.Put(page, buffer, true)) return true;
  if (WriteError()) return false;
  WriteRecord(page, buffer);
  return !WriteError();
}

// Consecutive blocks go in one write; the last one through WriteRecord, which also keeps the
// known length of the file up to date.
void TIndexFile::WriteBlocks(int64_t page, const uint8_t* data, size_t count) {
  const int64_t pages = block_size_ / kIndexPageSize;
  if (count > 1)
    WriteBlock(data, (count - 1) * block_size_, static_cast<uint64_t>(page) * kIndexPageSize);
  WriteRecord(page + static_cast<int64_t>(count - 1) * pages, data + (count - 1) * block_size_);
}

void TIndexFile::NoteDamage() {
  if (IsSharedAccess() && writer_lock_depth_ == 0) return;
  damaged_ = true;
  may_edit_ = false;
}

void TIndexFile::ResetWalkBudget() {
  walk_reads_ = 0;
  walk_steps_ = 0;
}

// Only a file nobody else can write may hold blocks in the cache that are not in it yet.
bool TIndexFile::CountWalkStep() {
  int64_t pages = static_cast<int64_t>(CachedLength() / kIndexPageSize);
  if (!IsSharedAccess()) pages += static_cast<int64_t>(kCacheBytes / kIndexPageSize);
  return ++walk_steps_ <= 64 + pages * std::max(current_->geometry.max_entries, 1);
}

// A tree holds at most as many nodes as there are blocks in the file and in the cache (blocks
// written here may not have reached the file yet); a call reading more is going round in
// circles.
bool TIndexFile::CountNodeRead() {
  const int64_t pages = static_cast<int64_t>(CachedLength() / kIndexPageSize) +
                        static_cast<int64_t>(kCacheBytes / kIndexPageSize);
  return ++walk_reads_ <= 64 + 4 * pages;
}

void TIndexFile::ReleaseHeaderLock() {
  if (header_locked_page_ < 0) return;
  UnlockPage(header_locked_page_);
  header_locked_page_ = -1;
}

}  // namespace xdbf::index
