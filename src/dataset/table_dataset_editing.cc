// TxDbf: changing records. Writing field values, memo text through blob streams, and edit,
// post, cancel, delete and append under the table file's record locks.
#include "dataset/table_dataset.h"

#include <cstring>
#include <memory>
#include <utility>

#include "dataset/blob_stream.h"
#include "dataset/record_buffer.h"
#include "db/db_errors.h"
#include "dbf/dbf_errors.h"
#include "dbf/memo_file.h"

namespace xdbf::dataset {
using db::TDataSetState;

void TxDbf::SetFieldData(db::TField& field, const void* buffer) {
  uint8_t* record = CurrentBuffer();
  // There is no record to write into when the dataset is empty.
  if (record == nullptr) db::DatabaseError(db::kMsgNotEditing, this);
  const TDataSetState state = State();
  if (field.FieldKind() == db::TFieldKind::fkCalculated) {
    uint8_t* value = record + kRecordImageOffset + table_->RecordSize() + field.Offset();
    // A null buffer sets the field to null. The old data bytes stay, but they are hidden by the
    // zero flag.
    value[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(value + 1, buffer, static_cast<size_t>(field.DataSize()));
  } else {
    // Validation runs only while editing or setting new values, not for internal writes into calc
    // or filter buffers.
    if (db::IsEditing(state) || state == TDataSetState::dsNewValue) field.Validate(buffer);
    table_->WriteFieldValue(field.FieldNo() - 1, field.DataType(), buffer,
                            record + kRecordImageOffset);
  }
  // These states write into scratch buffers, so no field-change event is sent for them.
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
      state != TDataSetState::dsNewValue) {
    DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field));
  }
}

db::TBlobStreamRef TxDbf::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  // Read-mode streams open in any state, but any other mode needs the dataset in an editing state.
  if (mode != db::TBlobStreamMode::bmRead && !db::IsEditing(State()))
    db::DatabaseError(db::kMsgNotEditing, this);
  TDbfBlobStream& stream = BlobStreamOf(field);
  stream.Open(mode);
  return db::TBlobStreamRef(&stream);
}

TDbfBlobStream& TxDbf::BlobStreamOf(db::TField& field) {
  // There is one stream per field number. It is made on first use and reused after that, so
  // pending text lasts until it is committed or cancelled.
  const int slot = field.FieldNo() - 1;
  if (table_ == nullptr || slot < 0 || static_cast<size_t>(slot) >= blob_streams_.size())
    db::DatabaseError(db::kMsgNoBlobStream, this, {field.FieldName()});
  auto& stream = blob_streams_[static_cast<size_t>(slot)];
  if (stream == nullptr) stream = std::make_unique<TDbfBlobStream>(*this, field);
  return *stream;
}

void TxDbf::CancelBlobStreams() {
  for (auto& stream : blob_streams_) {
    if (stream != nullptr) stream->Cancel();
  }
}

void TxDbf::CommitBlobStreams() {
  // Refuse before anything is written: text for a missing memo file would be lost.
  const bool null_memo = dynamic_cast<dbf::TNullMemoFile*>(table_->MemoFile()) != nullptr ||
                         table_->MemoFile() == nullptr;
  for (auto& stream : blob_streams_) {
    // Only a dirty stream with pending text raises the error. An emptied memo passes.
    if (null_memo && stream != nullptr && stream->Dirty() && stream->PendingSize() > 0)
      dbf::RaiseDbfError(kMsgMemoFileMissing, {stream->Field().FieldName()});
  }
  for (auto& stream : blob_streams_) {
    // Each stream commits against the active record image, which InternalPost writes next.
    if (stream != nullptr) stream->Commit(ActiveBuffer() + kRecordImageOffset);
  }
}

bool TxDbf::GetCanModify() {
  // The dataset is modifiable only when it is not read-only and its text conversion is available.
  return !read_only_ && text_conversion_ != TTextConversion::tcUnavailable;
}

// This appends a caller's ready image straight to the table, without an insert state. The cursor
// then moves to the new record and the buffers resync.
int32_t TxDbf::AppendRecordImage(uint8_t* image) {
  CheckBrowseMode();
  CheckCanModify();
  const int64_t record = table_->AppendRecord(image);
  cursor_->SetPhysicalNo(static_cast<int32_t>(record));
  CursorPosChanged();
  Resync({});
  return static_cast<int32_t>(record);
}

void TxDbf::InternalEdit() {
  // editing_record_ is -1 when no record is locked. It is reset if locking throws, so
  // InternalCancel never unlocks a record that was not locked.
  editing_record_ = cursor_->PhysicalNo();
  CancelBlobStreams();
  try {
    table_->LockRecordForEdit(editing_record_, ActiveBuffer() + kRecordImageOffset);
  } catch (...) {
    editing_record_ = -1;
    throw;
  }
}

void TxDbf::InternalPost() {
  // The memo text and the record it belongs to are one change: a power cut keeps both or
  // neither.
  dbf::TDurableChange durable(*table_);
  // Only an edit keeps the prior record. This happens before the memo text and the record are
  // written.
  if (State() == TDataSetState::dsEdit) table_->KeepRecordBeforeChange(editing_record_);
  CommitBlobStreams();
  uint8_t* image = ActiveBuffer() + kRecordImageOffset;
  if (State() == TDataSetState::dsEdit) {
    table_->WriteEditedRecord(editing_record_, image);
    // The commit comes after the write. If the write throws, durable is left uncommitted.
    durable.Commit();
    // In key order the record may have moved: the cursor follows it.
    cursor_->SetPhysicalNo(std::exchange(editing_record_, -1));
  } else {
    const int64_t record = table_->AppendRecord(image);
    durable.Commit();
    // The cursor moves only when the append reports a positive record number.
    if (record > 0) {
      last_appended_record_ = static_cast<int32_t>(record);
      cursor_->SetPhysicalNo(last_appended_record_);
    }
  }
}

void TxDbf::InternalCancel() {
  CancelBlobStreams();
  // Only a record locked by InternalEdit is unlocked here.
  if (editing_record_ != -1) {
    table_->UnlockRecord(editing_record_);
    editing_record_ = -1;
  }
}

void TxDbf::InternalDelete() {
  const int32_t record = cursor_->PhysicalNo();
  CancelBlobStreams();
  uint8_t* image = ActiveBuffer() + kRecordImageOffset;
  table_->LockRecordForEdit(record, image);
  editing_record_ = record;
  try {
    // A '*' in the first byte marks the record deleted. Reads skip such records unless
    // show_deleted_ is set.
    image[0] = '*';
    dbf::TDurableChange durable(*table_);
    table_->KeepRecordBeforeChange(record);
    {
      // The record change ends, with its scope, before the durable change commits.
      dbf::TRecordChange change(*table_);
      table_->NotifyRecordDeleted(record, image);
      table_->WriteEditedRecord(record, image);
    }
    durable.Commit();
  } catch (...) {
    // On failure the lock is released. On success only editing_record_ is cleared.
    table_->UnlockRecord(record);
    editing_record_ = -1;
    throw;
  }
  editing_record_ = -1;
}

}  // namespace xdbf::dataset
