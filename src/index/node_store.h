// What a node object (index_page.h) asks of the index file that holds its tree: the blocks,
// their locks and their geometry, and the search in progress.
//
// The index file is the only implementation; the node objects see it through this interface
// alone, so the file's own calls stay out of their reach and theirs out of its public face.
#pragma once

#include <cstdint>

#include "index/index_header.h"
#include "index/index_keys.h"

namespace xdbf::index {

class TNodeStore {
 public:
  TNodeStore(const TNodeStore&) = delete;
  TNodeStore& operator=(const TNodeStore&) = delete;

  // Sizes of the file's blocks, node headers and entry headers.
  virtual TNodeForm NodeForm() const = 0;
  // Reads a node block; false when it does not lie wholly within the file.
  virtual bool ReadNode(int64_t page, uint8_t* buffer) = 0;
  // Reads a block as the file holds it now, past any cache; false when it is not all there.
  virtual bool ReadStoredNode(int64_t page, uint8_t* buffer) = 0;
  virtual void WriteNode(int64_t page, const uint8_t* buffer) = 0;
  // Writes the block into a new page of the file and answers the page; -1, with nothing
  // changed, when the file cannot take it.
  virtual int64_t AllocateNode(const uint8_t* block) = 0;
  // Puts a new root above the selected tag's; false when the file cannot take its block.
  virtual bool GrowRoot() = 0;

  // Whether other processes may read and write the file now.
  virtual bool BlocksShared() const = 0;
  virtual void LockBlock(int64_t page) = 0;
  virtual void UnlockBlock(int64_t page) = 0;
  // Gives back the lock on the tag header that growing the root took, once the split is done.
  virtual void ReleaseHeaderLock() = 0;

  // Remembers damage met while changing the file (reads in a shared walk may see a block
  // half-written by another process; those are only skipped).
  virtual void NoteDamage() = 0;
  // Counts node reads of the current walk, so a tree whose pages are shared between branches
  // cannot make one call run for ever.
  virtual bool CountNodeRead() = 0;
  // While a tag is filled with sorted keys, splits at the end of a node leave it full.
  virtual bool PackingSplits() const = 0;

  // The key being searched for, and the selected tag's order of keys.
  virtual const uint8_t* SearchKey() const = 0;
  virtual const TKeyOrder& KeyOrder() const = 0;

 protected:
  TNodeStore() = default;
  ~TNodeStore() = default;
};

}  // namespace xdbf::index
