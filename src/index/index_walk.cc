// Walking the selected tag in key order: first, last, next, prior, positions by record and by
// sequence number, key searches, key ranges and the resynchronisation of shared files.

#include <climits>
#include <cstring>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"

namespace xdbf::index {

namespace {
constexpr int kAfterLastSequence = INT_MAX;
}  // namespace

void TIndexFile::WalkToFirst() {
  NotePathMoved();
  TIndexPage* root = current_->root.get();
  root->GoFirst();
  TIndexPage* leaf = Leaf();
  leaf->SetEntryNumber(leaf->EntryNo() - 1);
}

void TIndexFile::WalkToLast() {
  NotePathMoved();
  TIndexPage* root = current_->root.get();
  root->GoLast();
  TIndexPage* leaf = Leaf();
  leaf->SetEntryNumber(leaf->EntryNo() + 2);
}

// Entries of one record next to each other are passed over as one; so are the empty leaves
// that only a damaged tree has.
bool TIndexFile::WalkForward() {
  NotePathMoved();
  const int64_t r = Leaf()->RecordNumber();
  for (;;) {
    if (!Leaf()->StepForward()) return false;
    TIndexPage* leaf = Leaf();
    if (leaf->AfterLast() || leaf->BeforeFirst()) continue;
    if (leaf->RecordNumber() != r) return true;
  }
}

bool TIndexFile::WalkBack() {
  NotePathMoved();
  const int64_t r = Leaf()->RecordNumber();
  for (;;) {
    if (!Leaf()->StepBack()) return false;
    TIndexPage* leaf = Leaf();
    if (leaf->AfterLast() || leaf->BeforeFirst()) continue;
    if (leaf->RecordNumber() != r) return true;
  }
}

void TIndexFile::MoveFirst() {
  if (selected_ < 0 || !current_) return;
  Resynchronise(false);
  ResetWalkBudget();
  WalkToFirst();
}

void TIndexFile::MoveLast() {
  if (selected_ < 0 || !current_) return;
  Resynchronise(false);
  ResetWalkBudget();
  WalkToLast();
}

bool TIndexFile::MoveNext() {
  if (selected_ < 0 || !current_) return false;
  Resynchronise(true, 1);
  if (!CountWalkStep()) {
    WalkToLast();
    return false;
  }
  return WalkForward();
}

bool TIndexFile::MovePrior() {
  if (selected_ < 0 || !current_) return false;
  Resynchronise(true, -1);
  if (!CountWalkStep()) {
    WalkToFirst();
    return false;
  }
  return WalkBack();
}

int64_t TIndexFile::RecordNumber() const {
  TIndexPage* leaf = Leaf();
  return leaf ? leaf->RecordNumber() : -1;
}

const uint8_t* TIndexFile::CurrentKey() const {
  TIndexPage* leaf = Leaf();
  return leaf ? leaf->CurrentKey() : nullptr;
}

void TIndexFile::GotoRecord(int64_t record) {
  if (selected_ < 0 || !current_) return;
  if (RecordNumber() == record) return;
  if (record < 1 || !table_.IsRecordPresent(record)) return;
  image_.assign(table_.RecordSize(), 0);
  if (table_.ReadRecord(record, image_.data()) <= 0) return;
  search_key_ = BuildKey(image_.data());
  search_record_ = record;
  DescendToKey(false);
}

int TIndexFile::SequenceNo() {
  TIndexPage* leaf = Leaf();
  if (!leaf || leaf->BeforeFirst() || leaf->EntryNo() < leaf->LowestAllowed()) return 0;
  if (leaf->AfterLast() || leaf->EntryNo() > leaf->HighestAllowed()) return kAfterLastSequence;
  int64_t sequence = 1;
  for (TIndexPage* p = current_->root.get(); p; p = p->IsBranch() ? p->Lower() : nullptr)
    sequence += static_cast<int64_t>(p->EntryNo()) * p->Weight();
  return sequence >= kAfterLastSequence ? kAfterLastSequence - 1 : static_cast<int>(sequence);
}

void TIndexFile::SetSequenceNo(int n) {
  if (selected_ < 0 || !current_) return;
  NotePathMoved();
  ResetWalkBudget();
  int64_t a = static_cast<int64_t>(n) - 1;
  for (TIndexPage* level = current_->root.get(); level;) {
    const int64_t w = level->Weight();
    const int64_t q = a / w;
    int64_t rem = a % w;
    if (q <= level->HighestAllowed()) {
      level->SetEntryNumber(static_cast<int>(q));
    } else if (level->Upper() && level->Upper()->StepForward()) {
      level->SetEntryNumber(level->LowestAllowed());
      rem = 0;
    } else {
      level->GoLast();
      break;
    }
    if (!level->IsBranch()) break;
    level = level->Lower();
    a = rem;
  }
}

int TIndexFile::SequenceCount() const {
  if (!current_ || !current_->root) return 0;
  const TIndexPage& root = *current_->root;
  const int64_t count = static_cast<int64_t>(root.HighestAllowed() + 1) * root.Weight();
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

bool TIndexFile::SeekKey(const uint8_t* key, TSearchKeyType mode) {
  if (selected_ < 0 || !current_) return false;
  const int before = SequenceNo();
  const int key_length = current_->geometry.key_length;
  std::memcpy(seek_key_.data(), key, static_cast<size_t>(key_length));
  seek_key_[static_cast<size_t>(key_length)] = 0;
  const int c = PositionAt(-2, seek_key_.data());
  bool found = false;
  switch (mode) {
    case TSearchKeyType::skEqual:
      found = c == 0;
      break;
    case TSearchKeyType::skNotBefore:
      found = c <= 0;
      break;
    case TSearchKeyType::skAfter:
      if (c != 0) {
        found = c < 0;
      } else {
        for (;;) {
          if (!WalkForward()) break;
          const uint8_t* current = CurrentKey();
          int d =
              current ? KeyCompare(seek_key_.data(), current) : (Leaf()->BeforeFirst() ? 1 : -1);
          if (d != 0) {
            found = true;
            break;
          }
        }
      }
      break;
  }
  if (!found) SetSequenceNo(before);
  return found;
}

void TIndexFile::SetKeyRange(const uint8_t* low, const uint8_t* high) {
  if (!current_) return;
  const size_t key_length = static_cast<size_t>(current_->geometry.key_length);
  std::memcpy(low_key_.data(), low, key_length);
  std::memcpy(high_key_.data(), high, key_length);
  low_key_[key_length] = 0;
  high_key_[key_length] = 0;
  range_active_ = true;
  ReestablishRange(true);
}

void TIndexFile::ClearKeyRange() {
  range_active_ = false;
  RemoveRange();
}

void TIndexFile::RemoveRange() {
  if (!current_ || !current_->root) return;
  NotePathMoved();
  for (TIndexPage* p = current_->root.get(); p; p = p->Lower()) p->ClearBrackets();
}

void TIndexFile::ReestablishRange(bool keep_position) {
  if (!range_active_ || selected_ < 0 || !current_) return;
  const int position = keep_position ? SequenceNo() : 0;
  RemoveRange();
  if (!SeekKey(low_key_.data(), TSearchKeyType::skNotBefore)) WalkToLast();
  for (TIndexPage* p = current_->root.get(); p; p = p->IsBranch() ? p->Lower() : nullptr)
    p->SetLowBracket(p->PageNo(), p->EntryNo());
  if (!SeekKey(high_key_.data(), TSearchKeyType::skAfter)) {
    WalkToLast();
    WalkBack();
  } else if (!WalkBack()) {
    WalkToFirst();
  }
  for (TIndexPage* p = current_->root.get(); p; p = p->IsBranch() ? p->Lower() : nullptr)
    p->SetHighBracket(p->PageNo(), p->EntryNo());
  if (keep_position) SetSequenceNo(position);
}

void TIndexFile::SuspendRange() {
  if (!current_ || !current_->root) return;
  for (TIndexPage* p = current_->root.get(); p; p = p->Lower()) p->SaveBrackets();
  ClearKeyRange();
}

void TIndexFile::ResumeRange() {
  if (!current_ || !current_->root) return;
  NotePathMoved();
  for (TIndexPage* p = current_->root.get(); p; p = p->Lower()) p->RestoreSavedBrackets();
  range_active_ = true;
}

// The format keeps no counter that every change bumps (a tag's page counter moves only when a
// block is allocated), so the blocks themselves are compared. A leaf that still holds what was
// loaded is still in the tree with the same entries: blocks are never reused, and a leaf leaves
// the tree only by being emptied, or with its whole tree when the tag is rebuilt, which needs
// the table exclusively and is seen at the next edge of the leaf. So a step that stays inside
// the leaf gives what a fresh descent would. A step that may climb also needs the tag header
// and the levels it may climb to unchanged, or it would follow another process's stale
// pointers; the nodes it then descends into are read afresh.
bool TIndexFile::PathUnchanged(const TIndexPage& leaf, int direction) {
  if (range_active_ || current_->header_changed) return false;
  stored_block_.resize(block_size_);
  uint8_t* stored = stored_block_.data();
  if (!leaf.MatchesStored(stored)) return false;
  if (!leaf.StepMayLeave(direction)) return true;
  if (mdx_) {
    if (selected_header_page_ < FirstNodePage() || !ReadStoredNode(selected_header_page_, stored))
      return false;
  } else if (ReadBlock(stored, kNdxBlockSize, 0) != kNdxBlockSize) {
    return false;
  }
  if (std::memcmp(stored, SelectedHeader(), block_size_) != 0) return false;
  if (current_->root->PageNo() != dbf::GetLE32(stored)) return false;
  // The climb stops at the first level that can move on inside its own node.
  for (const TIndexPage* p = leaf.Upper(); p; p = p->Upper()) {
    if (!p->MatchesStored(stored)) return false;
    if (!p->StepMayLeave(direction)) break;
  }
  return true;
}

void TIndexFile::Resynchronise(bool relative, int direction) {
  if (relative && path_trusted_) return;
  ResynchroniseWithFile(relative, direction);
  path_trusted_ = held_for_walks_ > 0;
}

void TIndexFile::ResynchroniseWithFile(bool relative, int direction) {
  if (!IsSharedAccess() || selected_ < 0 || !current_) return;
  if (!relative) {
    ResetWalkBudget();
    ReloadRoot();
    ReestablishRange(false);
    return;
  }
  // Finding the place again is part of the walk, not the start of a new one.
  struct KeepSteps {
    int64_t& steps;
    const int64_t kept;
    ~KeepSteps() { steps = kept; }
  } keep_steps{walk_steps_, walk_steps_};
  TIndexPage* leaf = Leaf();
  int64_t record;
  const uint8_t* key;
  const TPathPlace place = PathPlace(record, key);
  if (place == TPathPlace::kEntry)
    std::memcpy(current_key_.data(), key, static_cast<size_t>(current_->geometry.key_length));
  ResetWalkBudget();
  if (place == TPathPlace::kEntry && PathUnchanged(*leaf, direction)) return;
  ReloadRoot();
  ReestablishRange(false);
  if (place == TPathPlace::kBeforeFirst) {
    WalkToFirst();
  } else if (place == TPathPlace::kAfterLast) {
    WalkToLast();
  } else {
    ReturnToEntry(record, current_key_.data());
  }
}

TIndexFile::TPathPlace TIndexFile::PathPlace(int64_t& record, const uint8_t*& key) const {
  record = -1;
  key = nullptr;
  const TIndexPage* leaf = Leaf();
  if (!leaf || leaf->BeforeFirst() || leaf->EntryNo() < leaf->LowestAllowed())
    return TPathPlace::kBeforeFirst;
  if (leaf->AfterLast() || leaf->EntryNo() > leaf->HighestAllowed()) return TPathPlace::kAfterLast;
  record = leaf->RecordNumber();
  key = leaf->CurrentKey();
  return TPathPlace::kEntry;
}

void TIndexFile::GotoEntry(int64_t record, const uint8_t* key) {
  if (selected_ < 0 || !current_) return;
  const size_t key_length = static_cast<size_t>(current_->geometry.key_length);
  std::memcpy(seek_key_.data(), key, key_length);
  seek_key_[key_length] = 0;
  ReturnToEntry(record, seek_key_.data());
}

void TIndexFile::ReturnToEntry(int64_t record, const uint8_t* key) {
  const int c = PositionAt(record, key);
  if (c != 0 || RecordNumber() != record) GotoRecord(record);
}

}  // namespace xdbf::index
