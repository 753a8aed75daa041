// TxDbf: moving the cursor, reading the records it passes (deleted and filtered ones
// skipped), record numbers, and finding the next record a filter accepts.
#include "dataset/table_dataset.h"

#include <limits>
#include <optional>

#include "dataset/record_buffer.h"
#include "dataset/temp_state.h"
#include "db/db_errors.h"
#include "index/index_file.h"

namespace xdbf::dataset {
namespace {

using db::TBookmarkFlag;
using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;

}  // namespace

db::TGetResult TxDbf::ReadCursorRecord(uint8_t* buffer, bool current, bool& accepted) {
  const int32_t record = cursor_->PhysicalNo();
  if (record <= 0 || !table_->IsRecordPresent(record)) {
    accepted = false;
    return TGetResult::grError;
  }
  uint8_t* image = buffer + kRecordImageOffset;
  // The current record must be what the disk holds now; walks may read ahead.
  if (current) {
    table_->ReadRecord(record, image);
  } else {
    table_->ReadRecordAhead(record, image);
  }
  accepted = show_deleted_ || image[0] != '*';
  return TGetResult::grOK;
}

db::TGetResult TxDbf::GetRecord(uint8_t* buffer, TGetMode mode, bool /*do_check*/) {
  if (cursor_ == nullptr) return TGetResult::grEOF;
  TGetResult result;
  bool accepted = true;
  // A step that passes over records the filter hides may go far through the tag: from the
  // first one it passes over, other processes' index writers wait, so that its steps trust the
  // leaf they hold instead of reading it again at each one.
  std::optional<index::THeldWriters> held;
  do {
    if (mode != TGetMode::gmCurrent && !accepted && !held) held.emplace(current_index_);
    result = TGetResult::grOK;
    accepted = true;
    if (mode == TGetMode::gmNext) {
      accepted = cursor_->Next();
      result = accepted ? TGetResult::grOK : TGetResult::grEOF;
    } else if (mode == TGetMode::gmPrior) {
      accepted = cursor_->Prev();
      result = accepted ? TGetResult::grOK : TGetResult::grBOF;
    }
    if (result == TGetResult::grOK)
      result = ReadCursorRecord(buffer, mode == TGetMode::gmCurrent, accepted);
    if (result == TGetResult::grOK && accepted) {
      TRecordBufferHeader::Current(cursor_->PhysicalNo(), cursor_->SequenceNo()).Store(buffer);
      GetCalcFields(buffer);
      if (Filtered() || find_in_progress_) {
        filter_buffer_ = buffer;
        const TTempState filter_state(*this, TDataSetState::dsFilter);
        accepted = ApplyFilter();
      }
    }
    if (mode == TGetMode::gmCurrent && !accepted) result = TGetResult::grError;
  } while (result == TGetResult::grOK && !accepted);
  if (result != TGetResult::grOK) TRecordBufferHeader::StorePhysicalNo(buffer, -1);
  return result;
}

void TxDbf::InternalFirst() {
  cursor_->First();
  // A walk from the start reads what the disk holds now.
  table_->BeginWalk();
}

void TxDbf::InternalLast() {
  cursor_->Last();
  table_->BeginWalk();
}

void TxDbf::InternalRefresh() {
  table_->BeginWalk();
}

void TxDbf::InternalSetToRecord(uint8_t* buffer) {
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
      cursor_->SetSequenceNo(TRecordBufferHeader::Load(buffer).sequence_no);
      break;
    case TBookmarkFlag::bfEOF:
      cursor_->Last();
      break;
    case TBookmarkFlag::bfBOF:
      cursor_->First();
      break;
    case TBookmarkFlag::bfInserted:
      break;
  }
}

void TxDbf::InternalGotoBookmark(const uint8_t* bookmark) {
  const int32_t record = LoadBookmark(bookmark);
  if (record == 0) {
    // The first and the last record the dataset shows.
    cursor_->First();
    GetRecord(temp_buffer_.get(), TGetMode::gmNext, false);
  } else if (record == std::numeric_limits<int32_t>::max()) {
    cursor_->Last();
    GetRecord(temp_buffer_.get(), TGetMode::gmPrior, false);
  } else if (cursor_->PhysicalNo() != record) {
    cursor_->SetPhysicalNo(record);
  }
}

void TxDbf::GotoRecord(int32_t record) {
  // 0 and the largest number are the first and last record as bookmarks.
  if (record <= 0 || record == std::numeric_limits<int32_t>::max())
    db::DatabaseError(db::kMsgRecordNotFound, this);
  db::TBookmark bookmark(kBookmarkSize);
  StoreBookmark(bookmark.data(), record);
  GotoBookmark(bookmark);
}

int TxDbf::GetRecNo() {
  if (cursor_ == nullptr) return 0;
  const uint8_t* buffer = State() == TDataSetState::dsCalcFields
                              ? CalcBuffer()
                              : (IsEmpty() ? nullptr : ActiveBuffer());
  return buffer == nullptr ? 0 : TRecordBufferHeader::Load(buffer).sequence_no;
}

void TxDbf::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  cursor_->SetSequenceNo(value);
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

int TxDbf::GetRecordCount() {
  return cursor_ == nullptr ? 0 : cursor_->SequenceCount();
}

bool TxDbf::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  const int32_t position = cursor_->SequenceNo();
  find_in_progress_ = true;
  bool found = false;
  try {
    if (go_forward) {
      if (restart) cursor_->First();
      found = GetRecord(temp_buffer_.get(), TGetMode::gmNext, true) == TGetResult::grOK;
    } else {
      if (restart) cursor_->Last();
      found = GetRecord(temp_buffer_.get(), TGetMode::gmPrior, true) == TGetResult::grOK;
    }
  } catch (...) {
    find_in_progress_ = false;
    cursor_->SetSequenceNo(position);
    CursorPosChanged();
    throw;
  }
  find_in_progress_ = false;
  CursorPosChanged();
  if (found) {
    Resync({});
    DoAfterScroll();
  } else {
    cursor_->SetSequenceNo(position);
  }
  return found;
}

}  // namespace xdbf::dataset
