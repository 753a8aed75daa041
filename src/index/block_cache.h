// Recently read and written blocks of an index file that no other process can change.
//
// Searches start at the root every time; without a cache each would ask the system again for
// the blocks of the upper levels. Written blocks stay in memory too and reach the file when
// they are replaced or flushed, in page order, so building a tag does not write each node
// several times. Blocks are replaced by the clock rule: a block used since the hand last
// passed it gets one more round. A changed block that has to go first sends every changed
// block to the file, so that the writes come in long runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace xdbf::index {

class TBlockCache {
 public:
  // Writes count blocks that follow each other in the file, starting at page.
  using TWriter = std::function<void(int64_t page, const uint8_t* data, size_t count)>;

  // Empties the cache (changed blocks are lost) and sets its geometry; capacity 0 turns it
  // off. The writer puts changed blocks into the file; pages_per_block tells which pages
  // follow each other.
  void Reset(uint32_t block_size, uint32_t pages_per_block, size_t capacity, TWriter writer);
  // Forgets every block; call Flush first to keep changes.
  void Clear();
  bool Holds(int64_t page) const { return where_.count(page) != 0; }
  // Copies the block into out; false when the page is not held.
  bool Get(int64_t page, uint8_t* out);
  // Keeps a block read from the file, or (changed) one that the file does not have yet.
  // False when the cache is off: the caller writes the block itself.
  bool Put(int64_t page, const uint8_t* data, bool changed);
  // Writes every changed block, lowest page first, neighbours in one write.
  void Flush();

 private:
  uint8_t* Block(size_t slot) { return data_.get() + slot * block_size_; }

  uint32_t block_size_ = 0;
  uint32_t pages_per_block_ = 1;
  size_t capacity_ = 0;
  std::vector<uint8_t> run_;
  TWriter writer_;
  std::unique_ptr<uint8_t[]> data_;
  std::vector<int64_t> pages_;
  std::vector<uint8_t> referenced_;
  std::vector<uint8_t> changed_;
  std::unordered_map<int64_t, uint32_t> where_;
  size_t hand_ = 0;
};

}  // namespace xdbf::index
