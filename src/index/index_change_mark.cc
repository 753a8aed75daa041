// The change mark: how a production index survives a writer dying in the middle of a record
// change.
//
// A record change writes keys into every tag and then the record (and, for an append, the
// header count); a process killed in between, or whose writes stop reaching the disk, leaves
// tags that disagree with the records. Before its first index write of a change, a writer
// sets one byte in the reserved part of the .mdx file header (byte 496, which dBase and other
// programs leave alone), and clears it once the record is written and the index blocks it
// changed are in the file. Under shared use the whole change runs under the file's writer
// lock, so a process that holds that lock and still finds the byte set knows its writer is
// gone: every opener that may write looks at the byte when the table opens, and every writer
// when its change starts; either rebuilds the tags from the records before going on, then
// clears the byte. A file used exclusively keeps its changed blocks in memory until it is
// flushed: its mark stays set from its first change until that flush, and its opener is the
// only one that can find it.
//
// The repair rebuilds rather than rolls back: the tag-build code already writes a new tree
// before it switches the tag to it, so a repair that is itself killed, or cut by a power
// loss, leaves the byte set (it is cleared only once the new trees are synced) and the next
// opener starts it again. The repair goes tag by tag, each tag's header switched to its new
// tree, so that other processes' walks keep working and so that no tag header is ever
// overwritten by a block of another: laying the whole file out anew would move them, and a
// power cut in the middle would leave a file that no longer opens. The old trees' blocks are
// left unused; pack and reindex lay the file out anew. The table's rollback journal (see the
// durable changes of the table file) sets the byte too when it undoes a change.
// The opener also brings back a header record count an appender left one ahead (killed
// between the count and the record), which other dBase programs would read as a record.
// The cost per change is one one-byte write to set the mark and one to clear it (one read
// too under shared use). A reader (a table opened read-only) cannot repair; LeftMidChange
// lets it ask for a repair (the tool does) or say so.

#include <cstring>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "index/index_engine.h"
#include "index/index_file.h"

namespace xdbf::index {

namespace {

// Reserved in the file header (bytes 47-528 are zero in files others write).
constexpr uint64_t kChangeMarkByte = 496;

TIndexFile::TFillProgress& RepairProgress() {
  static TIndexFile::TFillProgress progress;
  return progress;
}

}  // namespace

// The writers' range lock for one scope (LockWriters counts, so it nests).
class TIndexFile::TWritersHeld {
 public:
  explicit TWritersHeld(TIndexFile& file) : file_(file) { file_.LockWriters(); }
  ~TWritersHeld() { file_.UnlockWriters(); }
  TWritersHeld(const TWritersHeld&) = delete;
  TWritersHeld& operator=(const TWritersHeld&) = delete;

 private:
  TIndexFile& file_;
};

TIndexFile::TFillProgress TIndexFile::SetRepairProgress(TFillProgress progress) {
  std::swap(RepairProgress(), progress);
  return progress;
}

bool TIndexFile::StoredChangeMark() {
  uint8_t value = 0;
  return ReadBlock(&value, 1, kChangeMarkByte) == 1 && value != 0;
}

void TIndexFile::WriteChangeMark(bool on) {
  const uint8_t value = on ? 1 : 0;
  if (Header().size() > kChangeMarkByte) Header()[kChangeMarkByte] = value;
  const bool failed_before = WriteError();
  WriteBlock(&value, 1, kChangeMarkByte);
  // Set: it may be in the file whatever the write answered. Cleared only when known to be.
  change_marked_ = on || failed_before || WriteError();
}

void TIndexFile::BeginRecordChange() {
  if (!opened_ || force_close_) return;
  LockWriters();
  if (change_depth_++ > 0) return;
  path_trusted_ = false;
  if (!mdx_ || change_marked_) return;
  try {
    if (NeedLocks() && !repairing_ && StoredChangeMark()) RebuildAfterDeadWriter();
    WriteChangeMark(true);
    // Used exclusively, the blocks stay in memory past the table's commit, and may reach the
    // file at any time until the flush: the mark must be on the disk before any of them.
    if (!NeedLocks() && !Sync()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
  } catch (...) {
    --change_depth_;
    UnlockWriters();
    throw;
  }
}

void TIndexFile::EndRecordChange() {
  if (change_depth_ == 0) return;
  // Shared: the blocks go to the file now and the mark with them (see Flush). Exclusive: at
  // the flush that writes the blocks kept in memory.
  if (--change_depth_ == 0 && NeedLocks()) Flush();
  UnlockWriters();
}

void TIndexFile::RefuseMidChange() {
  if (change_depth_ > 0) change_interrupted_ = true;
  dbf::RaiseDbfError(dbf::kMsgRecordLocked);
}

void TIndexFile::AbandonRecordChange() {
  if (change_depth_ == 0) return;
  if (--change_depth_ == 0) {
    change_interrupted_ = false;
    // The blocks in memory are half changed, or hold the key of a record that is not written,
    // and never reach the file. Blocks that did reach it lie under the change mark, which
    // stays: the next change rebuilds the tags from the records, as after a writer that died.
    cache_.Clear();
    ReleaseHeaderLock();
    ReloadHeader();
    ReloadAfterSwitch();
    change_marked_ = false;
  }
  UnlockWriters();
}

void TIndexFile::RecoverInterruptedChange() {
  if (!opened_ || force_close_ || !mdx_ || force_read_only_ ||
      Mode() == dbf::TPagedFileMode::ReadOnly || !StoredChangeMark())
    return;
  // Alone with the table, no other process's walk meets the half-built trees.
  const bool switched = table_.IsSharedAccess();
  if (switched) table_.AcquireExclusive();
  try {
    // In the order appenders take them, and given back the other way round.
    dbf::TPageLock table_header(table_, 0);
    if (!table_header.Held()) dbf::RaiseDbfError(dbf::kMsgRecordLocked);
    TWritersHeld writers(*this);
    // A live writer keeps its mark only while it holds the lock just taken.
    if (StoredChangeMark()) {
      table_.ForgetUnwrittenRecords();
      RebuildAfterDeadWriter();
      Flush();
      if (Sync()) WriteChangeMark(false);
      if (WriteError() || table_.WriteError())
        dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
      repaired_at_open_ = true;
    }
  } catch (...) {
    if (switched) table_.ReleaseExclusive();
    throw;
  }
  if (switched) table_.ReleaseExclusive();
}

void TIndexFile::RebuildAfterDeadWriter() {
  repairing_ = true;
  struct TRepairing {
    bool& flag;
    ~TRepairing() { flag = false; }
  } repairing{repairing_};
  TFillProgress own = SetFillProgress(RepairProgress());
  // Every tag gets a new tree: damage met in the old ones (a power cut leaves blocks of
  // several ages) must not stop the new ones from being filled.
  damaged_ = false;
  fresh_slot_ = -1;
  try {
    for (const std::string& name : TagNames()) RebuildTags(table_, *this, name);
  } catch (...) {
    SetFillProgress(std::move(own));
    throw;
  }
  SetFillProgress(std::move(own));
}

bool TIndexFile::MakeChangesDurable() {
  if (!opened_ || force_close_) return true;
  // Shared, the record changes have written their blocks, and the flush syncs them and then
  // clears the mark; a file used exclusively holds them with its mark on the disk
  // (BeginRecordChange) until its own flush.
  if (NeedLocks() && change_depth_ == 0) Flush();
  return !WriteError();
}

void TIndexFile::MarkForRepair() {
  if (!opened_ || force_close_ || !mdx_ || Mode() == dbf::TPagedFileMode::ReadOnly) return;
  // The mark is the repair's to clear, not this handle's next flush.
  const bool own_change = change_marked_;
  WriteChangeMark(true);
  change_marked_ = own_change;
  if (!Sync()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
}

bool TIndexFile::LeftMidChange() {
  return opened_ && mdx_ && StoredChangeMark();
}

}  // namespace xdbf::index
