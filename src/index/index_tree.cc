// Searching and changing the selected tag's tree, and the record-level operations that keep
// every tag of the file in step with the table.

#include <cstring>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"

namespace xdbf::index {

namespace {
// Held by a process while it changes a shared file; far past any node a file can have.
constexpr uint64_t kWriterLockOffset = 0xFFFFFFE0;
}  // namespace

// Under shared access every change of the trees happens under one file-wide lock and ends by
// writing what it changed: node locks alone cannot stop two processes from each changing their
// own copy of the same leaf and writing it back over the other's.
class TIndexFile::TWriterLock {
 public:
  explicit TWriterLock(TIndexFile& file) : file_(file) {
    file_.LockWriters();
    // Our own change moves entries under the walk's feet.
    file_.path_trusted_ = false;
  }
  ~TWriterLock() {
    // Inside a record change the lock outlives this call, but the table checks the index
    // files' write errors before it writes the record.
    if (file_.NeedLocks()) file_.FlushNodes();
    file_.UnlockWriters();
  }
  TWriterLock(const TWriterLock&) = delete;
  TWriterLock& operator=(const TWriterLock&) = delete;

 private:
  TIndexFile& file_;
};

void TIndexFile::LockWriters() {
  // Changing the trees without the lock could overwrite another writer's nodes: a lock still
  // held by another program when the wait ends refuses the change before anything is written.
  if (writer_lock_depth_ == 0 && NeedLocks() && !LockRange(kWriterLockOffset, 1, true))
    dbf::RaiseDbfError(dbf::kMsgRecordLocked);
  ++writer_lock_depth_;
}

void TIndexFile::UnlockWriters() {
  if (--writer_lock_depth_ == 0 && NeedLocks()) {
    Flush();
    UnlockRange(kWriterLockOffset, 1);
  }
}

void TIndexFile::HoldWriters() {
  LockWriters();
  ++held_for_walks_;
}

void TIndexFile::ReleaseWriters() {
  if (held_for_walks_ == 0) return;
  if (--held_for_walks_ == 0) path_trusted_ = false;
  UnlockWriters();
}

int TIndexFile::DescendToKey(bool insert) {
  split_refused_ = false;
  if (!current_ || !current_->root) return 1;
  NotePathMoved();
  ResetWalkBudget();
  if (IsSharedAccess()) ReloadRoot();
  const int64_t r = unique_mode_ != TIndexUniqueType::iuNormal ? -2 : insert ? -3 : search_record_;
  TIndexPage* level = current_->root.get();
  int c = 0;
  while (level) {
    c = level->SearchNode(r);
    bool descend = false;
    if (level->IsBranch()) {
      if (!level->Lower() || level->AfterLast()) {
        // Past the last entry a range allows: the position is after the last.
        for (TIndexPage* p = level->Lower(); p; p = p->IsBranch() ? p->Lower() : nullptr)
          p->GoLast();
        TIndexPage* leaf = Leaf();
        leaf->SetEntryNumber(leaf->EntryNo() + 2);
        return 1;
      }
      descend = true;
    } else if (c > 0 && r >= 1) {
      // The record's entry may be among equal keys in the next leaves.
      TIndexPage* p = level->Upper();
      while (p && p->EntryNo() >= p->HighestAllowed()) p = p->Upper();
      if (p) {
        p->SetEntryNumber(p->EntryNo() + 1);
        if (p->Lower()) {
          p->Lower()->GoFirst();
          level = p->Lower();
          continue;
        }
      }
    }
    if (insert) {
      const int free =
          current_->geometry.max_entries - level->EntryCount() - (level->IsBranch() ? 1 : 0);
      if (free <= 0 && !level->SplitNode()) {
        split_refused_ = true;
        return 1;
      }
    }
    if (!descend) break;
    level = level->Lower();
  }
  return c;
}

int TIndexFile::PositionAt(int64_t record, const uint8_t* key) {
  search_record_ = record;
  search_key_ = key;
  return DescendToKey(false);
}

bool TIndexFile::GrowRoot() {
  TTagSlot& slot = *current_;
  std::unique_ptr<TIndexPage> root = NewPage(slot, nullptr);
  // The new root is in the file before the tag header names it.
  root->FillAsRootAbove(*slot.root);
  if (!root->PlaceInNewBlock()) return false;
  const int64_t page = root->PageNo();
  root->BecomeRootAbove(std::move(slot.root));
  root->LockNode();
  const int64_t header_page = mdx_ ? selected_header_page_ : 0;
  if (header_locked_page_ < 0) {
    if (!LockPage(header_page, true)) RefuseMidChange();
    header_locked_page_ = header_page;
  }
  dbf::PutLE32(SelectedHeader(), static_cast<uint32_t>(page));
  slot.root = std::move(root);
  if (mdx_) {
    WriteTagHeader(selected_);
  } else {
    WriteFileHeader();
    FlushHeader();
  }
  return true;
}

void TIndexFile::ReloadRoot() {
  if (!current_ || !current_->root) return;
  NotePathMoved();
  if (mdx_) {
    if (selected_header_page_ >= FirstNodePage())
      ReadNode(selected_header_page_, current_->header_cache.data());
  } else {
    ReadHeader();
  }
  current_->root->LoadPage(dbf::GetLE32(SelectedHeader()));
}

bool TIndexFile::AddKey(const uint8_t* image) {
  if (modify_mode_ == TIndexModifyMode::mmNormal && unique_mode_ == TIndexUniqueType::iuDistinct &&
      image[0] == '*')
    return true;
  if (!may_edit_ || current_->geometry.key_length == 0 || !Accepts(image)) return true;
  search_key_ = BuildKey(image);
  return AddCurrentKey();
}

bool TIndexFile::AddCurrentKey() {
  if (modify_mode_ == TIndexModifyMode::mmDeleteRecall &&
      unique_mode_ != TIndexUniqueType::iuDistinct)
    return true;
  RemoveRange();
  const int c = DescendToKey(true);
  // A node that could not get its new block stays whole and the key stays out; the failed
  // write reports it, and the caller takes the record's other keys out again.
  if (split_refused_) return true;
  TIndexPage* leaf = Leaf();
  if (c != 0 || unique_mode_ == TIndexUniqueType::iuNormal) {
    leaf->MoveToInsertPosition();
    leaf->InsertEntry(static_cast<uint32_t>(search_record_), search_key_, 0);
    return true;
  }
  if (unique_mode_ == TIndexUniqueType::iuUnique) return true;
  modify_mode_ = TIndexModifyMode::mmNormal;
  if (key_violation_.empty()) {
    const int key_length = current_->geometry.key_length;
    size_t n = strnlen(reinterpret_cast<const char*>(search_key_), key_length);
    while (n > 0 && search_key_[n - 1] < 33) --n;
    std::string text;
    table_.TextToUtf8(std::string_view(reinterpret_cast<const char*>(search_key_), n), text);
    key_violation_ =
        platform::Format(dbf::kMsgKeyViolation, {CurrentName(), leaf->RecordNumber(), text});
  }
  return false;
}

void TIndexFile::RemoveKey(const uint8_t* image) {
  if (!may_edit_ || current_->geometry.key_length == 0 || !Accepts(image)) return;
  search_key_ = BuildKey(image);
  RemoveCurrentKey();
}

bool TIndexFile::EntryMatchesSearch() {
  TIndexPage* leaf = Leaf();
  const uint8_t* key = leaf->CurrentKey();
  return key && leaf->RecordNumber() == search_record_ && KeyCompare(search_key_, key) == 0;
}

// An entry that is not there (a damaged tag, or a unique tag that kept another record for the
// key) removes nothing rather than a neighbour.
void TIndexFile::RemoveCurrentKey() {
  if (modify_mode_ == TIndexModifyMode::mmDeleteRecall &&
      unique_mode_ != TIndexUniqueType::iuDistinct)
    return;
  RemoveRange();
  if (IsSharedAccess() || !EntryMatchesSearch()) DescendToKey(false);
  if (!EntryMatchesSearch()) return;
  Leaf()->RemoveEntry();
}

bool TIndexFile::ChangeKey(const uint8_t* old_image, const uint8_t* new_image) {
  if (!may_edit_ || current_->geometry.key_length == 0) return true;
  // A deleted record has no key in a distinct tag, and a change to it gives it none.
  if (modify_mode_ == TIndexModifyMode::mmNormal && unique_mode_ == TIndexUniqueType::iuDistinct &&
      old_image[0] == '*' && new_image[0] == '*')
    return true;
  if (current_->filter) {
    // An edit may bring the record into the tag's condition or take it out.
    const bool was_in = Accepts(old_image), is_in = Accepts(new_image);
    if (!was_in && !is_in) return true;
    if (!was_in) return AddKey(new_image);
    if (!is_in) {
      RemoveKey(old_image);
      return true;
    }
  }
  std::array<uint8_t, kKeyBufferSize> old_key{};
  std::memcpy(old_key.data(), BuildKey(old_image),
              static_cast<size_t>(current_->geometry.key_length));
  const uint8_t* new_key = BuildKey(new_image);
  if (KeyCompare(old_key.data(), new_key) == 0) return true;
  search_key_ = old_key.data();
  RemoveCurrentKey();
  search_key_ = build_key_.data();
  const bool accepted = AddCurrentKey();
  if (accepted && !split_refused_) return true;
  // The new key stays out (refused, or its node could not get a block on a full disk): the
  // old one goes back where it was taken from, where it fits. A refused split stays noted
  // for the caller.
  const bool split_refused = split_refused_;
  search_key_ = old_key.data();
  AddCurrentKey();
  split_refused_ = split_refused;
  return accepted;
}

bool TIndexFile::InsertRecord(int64_t record, const uint8_t* image) {
  if (!opened_ || force_close_) return true;
  TWriterLock lock(*this);
  // A message left from filling a tag must not be raised for this record.
  key_violation_.clear();
  search_record_ = record;
  bool accepted = true;
  if (update_scope_ == TIndexUpdateMode::umAll || selected_ < 0) {
    const int remembered = selected_;
    const int count = TagCount();
    for (int i = 0; i < count; ++i) {
      SelectTag(i);
      if (AddKey(image)) continue;
      accepted = false;
      for (int j = i - 1; j >= 0; --j) {
        SelectTag(j);
        RemoveKey(image);
      }
      break;
    }
    SelectTag(remembered);
  } else {
    accepted = AddKey(image);
  }
  ReestablishRange(true);
  return accepted;
}

void TIndexFile::DeleteRecord(int64_t record, const uint8_t* image) {
  if (!opened_ || force_close_) return;
  TWriterLock lock(*this);
  search_record_ = record;
  if (update_scope_ == TIndexUpdateMode::umAll || selected_ < 0) {
    const int remembered = selected_;
    const int count = TagCount();
    for (int i = 0; i < count; ++i) {
      SelectTag(i);
      RemoveKey(image);
    }
    SelectTag(remembered);
  } else {
    RemoveKey(image);
  }
  ReestablishRange(true);
}

bool TIndexFile::UpdateRecord(int64_t record, const uint8_t* old_image, const uint8_t* new_image) {
  if (!opened_ || force_close_) return true;
  TWriterLock lock(*this);
  key_violation_.clear();
  search_record_ = record;
  bool accepted = true;
  if (update_scope_ == TIndexUpdateMode::umAll || selected_ < 0) {
    const int remembered = selected_;
    const int count = TagCount();
    for (int i = 0; i < count; ++i) {
      SelectTag(i);
      const bool changed = ChangeKey(old_image, new_image);
      if (changed && !split_refused_) continue;
      // That tag kept its old key (a refused key, or a split the file could not grow for):
      // so do the ones before, and the file holds the record's old keys throughout.
      accepted = changed;
      for (int j = i - 1; j >= 0; --j) {
        SelectTag(j);
        ChangeKey(new_image, old_image);
      }
      break;
    }
    SelectTag(remembered);
  } else {
    accepted = ChangeKey(old_image, new_image);
  }
  ReestablishRange(true);
  return accepted;
}

void TIndexFile::MarkDeleted(int64_t record, const uint8_t* image) {
  modify_mode_ = TIndexModifyMode::mmDeleteRecall;
  DeleteRecord(record, image);
  modify_mode_ = TIndexModifyMode::mmNormal;
}

void TIndexFile::RaiseKeyViolation() {
  std::string message = std::move(key_violation_);
  key_violation_.clear();
  throw dbf::EDbfError(message);
}

void TIndexFile::SetUpdateScope(TIndexUpdateMode scope) {
  if (!mdx_ || TagCount() < 2) {
    update_scope_ = TIndexUpdateMode::umCurrent;
  } else {
    update_scope_ = scope;
  }
}

}  // namespace xdbf::index
