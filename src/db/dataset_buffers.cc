// The ring of record buffers a dataset keeps for its data sources, filled from the cursor.
#include "db/dataset.h"

#include <algorithm>

namespace xdbf::db {

void TDataSet::SetBufListSize(int count) {
  count = std::max(count, 1);
  while (buffers_.size() < static_cast<size_t>(count) + 1) buffers_.push_back(AllocRecordBuffer());
  buffers_.resize(static_cast<size_t>(count) + 1);
  buffer_count_ = count;
  record_count_ = std::min(record_count_, count);
  active_record_ = std::min(active_record_, count - 1);
  CursorPosChanged();
}

void TDataSet::ApplyBufferCount() {
  if (wanted_buffer_count_ != buffer_count_) SetBufListSize(wanted_buffer_count_);
}

void TDataSet::FreeBuffers() {
  buffers_.clear();
  calc_buffer_ = nullptr;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::InitRecord(uint8_t* buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  InternalSetToRecord(Buffer(index));
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool TDataSet::FetchInto(int buffer, TGetMode mode) {
  TGetResult result;
  try {
    result = GetRecord(Buffer(buffer), mode, true);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (result == TGetResult::grOK) return true;
  CursorPosChanged();
  return false;
}

// Fetches the record after the last buffered one into the spare buffer; when the ring is full
// the first buffer drops out. The caller adjusts the active record.
bool TDataSet::GetNextRecord() {
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  if (!FetchInto(std::min(record_count_, buffer_count_), TGetMode::gmNext)) return false;
  if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
  }
  current_record_ = record_count_ - 1;
  return true;
}

// Fetches the record before the first buffered one and puts it first; every buffer moves up
// one place and, in a full ring, the last drops out.
bool TDataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (!FetchInto(buffer_count_, TGetMode::gmPrior)) return false;
  std::rotate(buffers_.begin(), buffers_.end() - 1, buffers_.end());
  if (record_count_ < buffer_count_) ++record_count_;
  current_record_ = 0;
  return true;
}

void TDataSet::GetNextRecords() {
  while (record_count_ < buffer_count_ && GetNextRecord()) {
  }
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++count;
  return count;
}

}  // namespace xdbf::db
