// Durable changes: a change is reported (a record number printed, "saved" shown) only once it
// would survive a power cut, and a cut at any moment leaves what the next opener brings back to
// "before the change" or finds "after the change".
//
// A power cut loses every write the system had not yet put on the disk, in any order, except
// what was synced. So each change of a table's records (an append, an edit, a delete, or a
// group of appends) goes in this order:
//
//   1. The writer takes the table's journal (TTableJournal) and holds it to the end. A journal
//      found hot is rolled back first (below).
//   2. It writes the journal's header: the table's and the memo file's lengths now.
//   3. Before the first write of any file of the table (table, memo or index), the journal is
//      synced. Before a write overwrites (or a cut removes) bytes the table or memo file held
//      at step 2, those bytes are added to the journal and the journal synced again. Bytes past
//      the old length need nothing: the old length is in the header. A change thus writes its
//      record, its memo blocks in place and the header's record count freely afterwards.
//   4. The index files' change mark is set before their first write (see the change mark's
//      design note). In shared use their blocks go to the file at the end of each record
//      change; used exclusively, a file keeps them in memory and its mark, synced before any
//      of them can reach the file, stays set until a flush has synced them.
//   5. Commit: the memo file is synced, then the table file, then each index file (which
//      syncs its blocks before it clears its mark; the cleared mark is not synced: lost, it
//      costs a needless rebuild, never a wrong tag).
//   6. The journal is emptied and synced: the commit point. Only then is the change reported.
//
// A cut before step 6 leaves a hot journal, and the next writer or opener that takes the
// journal rolls back: (a) every kept stretch goes back and each file is cut to its old length,
// and both are synced; (b) every index file is marked for repair, synced; (c) the journal is
// emptied, synced; (d) the index files rebuild their tags from the records. A cut during the
// rollback repeats it from (a), which gives the same files again. So after any cut the table
// holds each record whole, old or new, with its memo; the header's count matches the records;
// and the tags agree with them once the next opener has repaired them.
//
// An append needs no separate order of record and count: both are undone together until the
// commit and both are on the disk after it. A bulk append makes a group of records one change
// and reports their numbers after the group's commit, so it pays the syncs once a group.
#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/path.h"

namespace xdbf::dbf {

void TDbfFile::StartJournal() {
  journal_.reset();
  const TPagedFileMode mode = Mode();
  if (mode != TPagedFileMode::ReadWriteOpen && mode != TPagedFileMode::ExclusiveOpen) return;
  journal_ = std::make_unique<TTableJournal>(FileName());
  SetWriteGuard(&journal_guard_);
}

bool TDbfFile::KeepBeforeChange(TPagedFile& file, uint64_t offset, uint64_t length) {
  if (!journal_ || !journal_->Recording()) return true;
  return journal_->KeepBeforeChange(file, &file == this ? 0 : 1, offset, length);
}

// At open, before anything of the table is trusted: a change cut short is undone. The journal
// stays locked and hot until the index files are open and marked (FinishRollBack).
bool TDbfFile::RollBackUnfinishedChange() {
  if (!journal_ || !platform::FileExists(TTableJournal::PathFor(FileName()))) return false;
  journal_->Lock();
  if (!journal_->IsHot()) {
    journal_->Unlock();
    return false;
  }
  journal_->RollBack({this, memo_file_.get()});
  ReloadAfterRollBack();
  return true;
}

void TDbfFile::ReloadAfterRollBack() {
  ReloadHeader();
  if (memo_file_ && memo_file_->Active()) memo_file_->ReloadHeader();
}

void TDbfFile::FinishRollBack() {
  for (auto& index : index_files_) index->MarkForRepair();
  if (!journal_->Clear()) RaiseDbfError<EDbfWriteError>(kMsgWriteError);
}

void TDbfFile::BeginDurableChange() {
  if (durable_depth_++ > 0 || !journal_) return;
  try {
    journal_->Lock();
    // Its writer died, or this process lost a commit: the change goes before ours starts.
    if (journal_->IsHot()) {
      journal_->RollBack({this, memo_file_.get()});
      ReloadAfterRollBack();
      FinishRollBack();
      // Shared, each index file repairs itself at the start of its next change; used
      // exclusively, the rolled-back change was this handle's own, and its blocks are here.
      if (!NeedLocks()) {
        for (auto& index : index_files_) index->RecoverInterruptedChange();
      }
    }
    const uint64_t memo_length =
        memo_file_ && memo_file_->Active() ? memo_file_->ActualLength() : 0;
    const uint64_t length = ActualLength();
    journal_->Start({length, memo_length});
    // What nearly every change overwrites, kept at once so that one sync covers it: the
    // header (the record count), the end-of-file marker an append writes over, the memo
    // file's header (its next free block).
    bool kept = journal_->Keep(*this, 0, 0, HeaderSize());
    if (length > 0) kept = journal_->Keep(*this, 0, length - 1, 1) && kept;
    if (memo_length > 0) kept = journal_->Keep(*memo_file_, 1, 0, memo_file_->HeaderSize()) && kept;
    if (!journal_->Recording() || !kept) RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  } catch (...) {
    --durable_depth_;
    if (journal_) journal_->Unlock();
    throw;
  }
}

void TDbfFile::KeepRecordBeforeChange(int64_t record) {
  if (!journal_ || !journal_->Recording() || record < 1) return;
  if (!journal_->Keep(*this, 0, PageOffset(static_cast<uint64_t>(record)), RecordSize()))
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
}

void TDbfFile::SyncChangedFiles() {
  // Used exclusively, the headers (the record count, the memo's next free block) are still
  // in memory.
  bool synced = true;
  if (memo_file_ && memo_file_->Active()) {
    memo_file_->FlushHeader();
    synced = memo_file_->Sync();
  }
  FlushHeader();
  synced = Sync() && synced;
  for (auto& index : index_files_) synced = index->MakeChangesDurable() && synced;
  if (!synced) RaiseDbfError<EDbfWriteError>(kMsgWriteError);
}

void TDbfFile::CommitDurableChange() {
  if (durable_depth_ == 0 || --durable_depth_ > 0 || !journal_) return;
  // A failure leaves the journal hot: the change is undone by whoever takes it next.
  struct TRelease {
    TTableJournal& journal;
    ~TRelease() { journal.Unlock(); }
  } release{*journal_};
  SyncChangedFiles();
  if (!journal_->Clear()) RaiseDbfError<EDbfWriteError>(kMsgWriteError);
}

void TDbfFile::AbandonDurableChange() noexcept {
  if (durable_depth_ == 0) return;
  if (--durable_depth_ > 0 || !journal_) return;
  // The engine has put the keys back already; what the change wrote to the table and memo
  // file (memo text written in place before a key was refused) goes back from the journal.
  try {
    if (journal_->Recording()) {
      journal_->RollBack({this, memo_file_.get()});
      ReloadAfterRollBack();
      journal_->Clear();
    }
  } catch (...) {
    // The journal stays hot, and whoever takes it next undoes the change and repairs the tags.
  }
  journal_->Unlock();
}

}  // namespace xdbf::dbf
