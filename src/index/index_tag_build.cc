#include <cstring>

#include "dbf/byte_order.h"
#include "index/index_file.h"

namespace xdbf::index {

using dbf::GetLE32;
using dbf::PutLE32;

using namespace file_header;

// --- Tag builds that can be taken back ---
//
// Blocks are only ever added at the end of the file, so whatever a build made lies at or past
// the page count it started from; the tags already there are not touched by it. Dropping the
// new descriptor, cutting the file back and restoring the old descriptor (its blocks were
// abandoned, not reused) leaves the file as it was before the build.

TIndexFile::TTagBuildSnapshot TIndexFile::SnapshotBeforeTagBuild(const std::string& name) {
  TTagBuildSnapshot snapshot;
  if (!opened_ || !mdx_ || IsSharedAccess()) return snapshot;
  Flush();
  snapshot.taken = true;
  snapshot.pages = GetLE32(&Header()[kPageCountLong]);
  snapshot.name = name;
  const int old = FindTag(name);
  if (old >= 0) {
    const uint8_t* at = Header().data() + DescriptorOffset(DescriptorSize(), old);
    snapshot.old_descriptor.assign(at, at + DescriptorSize());
  }
  snapshot.free_list = FreeList();
  if (old >= 0) snapshot.old_blocks = BlocksOfTagAlone(old, snapshot.free_list);
  return snapshot;
}

void TIndexFile::AbandonTagBuild(const TTagBuildSnapshot& snapshot) {
  if (!snapshot.taken || !opened_ || !mdx_) return;
  ResetError();
  range_active_ = false;
  range_saved_slot_ = -1;
  if (FindTag(snapshot.name) >= 0) DeleteTag(snapshot.name);
  NotePathMoved();
  // Node objects of the slots no longer in use would write the dropped tree back.
  for (int i = TagCount(); i < kMaxTags; ++i) {
    if (!slots_[static_cast<size_t>(i)]) continue;
    TTagSlot& slot = Slot(i);
    if (slot.root) slot.root->Clear();
    slot.header_changed = false;
  }
  const int n = TagCount();
  if (!snapshot.old_descriptor.empty() && n < MaxTagCount()) {
    const size_t size = snapshot.old_descriptor.size();
    std::memcpy(Header().data() + DescriptorOffset(static_cast<int>(size), n),
                snapshot.old_descriptor.data(), size);
    SetTagsInUse(n + 1);
  }
  PutLE32(&Header()[kPageCountLong], static_cast<uint32_t>(snapshot.pages));
  WriteFileHeader();
  FlushHeader();
  CutFile(snapshot.pages);
  // Blocks the build took from the free list go back onto it, in the order they had.
  LinkFreeBlocks(snapshot.free_list, 0);
  selected_ = -1;
  selected_name_.clear();
  fresh_slot_ = -1;
  ReadTags();
  current_ = &Slot(0);
  SelectTag(-1);
}

void TIndexFile::FinishTagBuild(const TTagBuildSnapshot& snapshot) {
  if (!snapshot.taken || !opened_ || !mdx_ || snapshot.old_blocks.empty() ||
      Mode() == dbf::TPagedFileMode::ReadOnly)
    return;
  Flush();
  if (WriteError()) return;
  FreeBlocks(snapshot.old_blocks);
}

}  // namespace xdbf::index
