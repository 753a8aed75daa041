/*
 * Keeps the blocks in one array of capacity slots, allocated at the first Put after a Reset.
 * where_ maps a page to its slot, while pages_, referenced_ and changed_ describe each slot in
 * parallel. Slots fill in order, and once the cache is full the clock hand chooses the slot a new
 * page takes.
 */
#include "index/block_cache.h"

#include <algorithm>
#include <cstring>

namespace xdbf::index {

void TBlockCache::Reset(uint32_t block_size, uint32_t pages_per_block, size_t capacity,
                        TWriter writer) {
  block_size_ = block_size;
  pages_per_block_ = pages_per_block;
  capacity_ = capacity;
  writer_ = std::move(writer);
  // Dropped so that the next Put allocates at the new geometry.
  data_.reset();
  Clear();
}

void TBlockCache::Clear() {
  pages_.clear();
  referenced_.clear();
  changed_.clear();
  where_.clear();
  hand_ = 0;
}

bool TBlockCache::Get(int64_t page, uint8_t* out) {
  auto it = where_.find(page);
  if (it == where_.end()) return false;
  std::memcpy(out, Block(it->second), block_size_);
  // Marks the slot as used, so the clock hand passes over it once.
  referenced_[it->second] = 1;
  return true;
}

bool TBlockCache::Put(int64_t page, const uint8_t* data, bool changed) {
  if (capacity_ == 0) return false;
  if (!data_) data_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_ * block_size_);
  size_t slot;
  auto it = where_.find(page);
  if (it != where_.end()) {
    slot = it->second;
    // The changed flag is sticky: putting a clean copy of a held page does not cancel a write
    // still owed.
    changed_[slot] = changed_[slot] || changed;
  } else {
    if (pages_.size() < capacity_) {
      slot = pages_.size();
      pages_.push_back(page);
      referenced_.push_back(0);
      changed_.push_back(changed);
    } else {
      // Clears used marks as it passes until it meets an unused slot. Example: with capacity 3,
      // marks 1,0,1 and hand 0, slot 0 is cleared, slot 1 is taken and the hand moves to 2.
      while (referenced_[hand_]) {
        referenced_[hand_] = 0;
        hand_ = (hand_ + 1) % capacity_;
      }
      slot = hand_;
      hand_ = (hand_ + 1) % capacity_;
      // The victim's changes must reach the file before its block is overwritten.
      if (changed_[slot]) Flush();
      where_.erase(pages_[slot]);
      pages_[slot] = page;
      changed_[slot] = changed;
    }
    where_.emplace(page, static_cast<uint32_t>(slot));
  }
  std::memcpy(Block(slot), data, block_size_);
  return true;
}

void TBlockCache::Flush() {
  std::vector<size_t> dirty;
  for (size_t slot = 0; slot < pages_.size(); ++slot)
    if (changed_[slot]) dirty.push_back(slot);
  std::sort(dirty.begin(), dirty.end(), [&](size_t a, size_t b) { return pages_[a] < pages_[b]; });
  constexpr size_t kRunBlocks = 256;
  for (size_t i = 0; i < dirty.size();) {
    size_t end = i + 1;
    // Extends the run while each page follows the previous one by pages_per_block, up to 256
    // blocks. Example: with pages_per_block 2, changed pages 4, 6, 8 and 12 give one three-block
    // write at page 4 and one at page 12.
    while (end < dirty.size() && end - i < kRunBlocks &&
           pages_[dirty[end]] == pages_[dirty[end - 1]] + pages_per_block_)
      ++end;
    const size_t count = end - i;
    if (count == 1) {
      // A lone block is written straight from its slot, without copying into run_.
      writer_(pages_[dirty[i]], Block(dirty[i]), 1);
    } else {
      run_.resize(count * block_size_);
      for (size_t k = 0; k < count; ++k)
        std::memcpy(run_.data() + k * block_size_, Block(dirty[i + k]), block_size_);
      writer_(pages_[dirty[i]], run_.data(), count);
    }
    for (size_t k = i; k < end; ++k) changed_[dirty[k]] = 0;
    i = end;
  }
}

}  // namespace xdbf::index
