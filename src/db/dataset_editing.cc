// Editing through a dataset: insert, append, edit, post, cancel and delete, with their events.
#include "db/dataset.h"

#include <algorithm>

#include "db/db_errors.h"

namespace xdbf::db {

// CheckBrowseMode first posts or cancels any edit in progress, so the checks and BeforeInsert run
// in browse state.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // OnNewRecord runs in dsInsert, so it may write field values; SetData refuses states that are
  // not write states.
  SetState(TDataSetState::dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // A failing OnNewRecord leaves the dataset browsing, with the buffers refilled from the active
    // record, before the error goes on.
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
  // With modified_ cleared here, CheckBrowseMode cancels rather than posts the new record unless
  // modified_ is set again.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  UpdateCursorPos();
  TBookmark old;
  if (record_count_ > 0) {
    old.resize(static_cast<size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), old.data());
  }
  // The spare buffer takes the active place; the buffers from there on move up one.
  const int spare = std::min(record_count_, buffer_count_);
  // With three full buffers and active_record_ 1, spare is 3 and [A,B,C,S] becomes [A,S,B,C]: C
  // now sits in the spare slot, out of the ring.
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + spare,
              buffers_.begin() + spare + 1);
  if (current_record_ >= active_record_) ++current_record_;
  uint8_t* buffer = ActiveBuffer();
  InitRecord(buffer);
  // The new buffer takes the bookmark of the record it goes before; with no records it is flagged
  // bfBOF instead.
  if (record_count_ == 0) {
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  } else {
    SetBookmarkData(buffer, old.data());
  }
  if (record_count_ < buffer_count_) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ApplyBufferCount();
  ClearBuffers();
  InternalLast();
  uint8_t* buffer = Buffer(0);
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  record_count_ = 1;
  // The cursor stands past the last record, where the new one goes.
  current_record_ = 0;
  // Since current_record_ is already 0, GetPriorRecord leaves the cursor where it is; earlier
  // records go before the new one until the ring is full.
  GetPriorRecords();
  active_record_ = record_count_ - 1;
  bof_ = false;
  eof_ = false;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditing(state_)) return;
  // Editing an empty dataset appends a new record instead.
  if (record_count_ == 0) {
    Append();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(state_)) DatabaseError(kMsgNotEditing, this);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  if (!IsEditing(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforePost);
  // Only data fields are checked; the first empty required one stops the post before InternalPost
  // writes anything.
  for (const auto& field : fields_) {
    if (field->FieldKind() == TFieldKind::fkData && field->Required() && field->IsNull())
      DatabaseError(kMsgFieldRequired, this, {field->FieldName()});
  }
  UpdateCursorPos();
  InternalPost();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditing(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted insert is just cancelled.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(kMsgDataSetEmpty, this);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  SetState(TDataSetState::dsBrowse);
  Resync({});
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  Append();
  try {
    // Values go to fields by position; values past the last field are ignored and null ones
    // skipped.
    const int count = std::min(static_cast<int>(values.size()), FieldCount());
    for (int i = 0; i < count; ++i) {
      if (!values[static_cast<size_t>(i)].IsNull())
        Fields(i).SetValue(values[static_cast<size_t>(i)]);
    }
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (IsEditing(state_)) {
    UpdateRecord();
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

}  // namespace xdbf::db
