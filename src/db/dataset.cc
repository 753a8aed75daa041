// A dataset's life cycle and state, its notifications to data sources, and the defaults a
// cursor dataset overrides.
#include "db/dataset.h"

#include <algorithm>
#include <utility>

#include "db/db_errors.h"

namespace xdbf::db {

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  while (!sources_.empty()) sources_.back()->SetDataSet(nullptr);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(kMsgDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(kMsgDataSetOpen, this);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(kMsgDataSetReadOnly, this);
}

// --- Opening and closing ---

void TDataSet::Open() {
  if (Active()) return;
  Fire(BeforeOpen);
  InternalOpen();
  // A descendant may decide not to open (a table it was told not to create).
  if (!IsCursorOpen()) return;
  try {
    SetBufListSize(wanted_buffer_count_);
    ClearBuffers();
    GetNextRecords();
    bof_ = true;
    eof_ = record_count_ == 0;
  } catch (...) {
    InternalClose();
    FreeBuffers();
    throw;
  }
  SetState(TDataSetState::dsBrowse);
  Fire(AfterOpen);
}

void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  SetState(TDataSetState::dsInactive);
  InternalClose();
  FreeBuffers();
  Fire(AfterClose);
}

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

// --- Notifications ---

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deFieldChange) {
    TField& field = *reinterpret_cast<TField*>(info);
    if (field.FieldKind() == TFieldKind::fkData) {
      modified_ = true;
      if (calc_fields_size_ > 0 && state_ != TDataSetState::dsSetKey) GetCalcFields(ActiveBuffer());
    }
    field.Change();
  }
  if (disable_count_ > 0) {
    pending_change_ = true;
    return;
  }
  // By index: a handler may detach a source while we notify.
  for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  if (disable_count_++ == 0) {
    disable_state_ = state_;
    pending_change_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0 || --disable_count_ > 0) return;
  const bool pending = std::exchange(pending_change_, false);
  if (state_ != disable_state_) DataEvent(TDataEvent::deUpdateState);
  if (pending && Active()) DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
    sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  UpdateBufferCount();
}

void TDataSet::UpdateBufferCount() {
  int wanted = 1;
  for (const TDataSource* source : sources_) wanted = std::max(wanted, source->MaxBufferCount());
  wanted_buffer_count_ = wanted;
  // Edits keep their buffer; the new size applies at the next refetch.
  if (Active() && state_ == TDataSetState::dsBrowse && wanted != buffer_count_) {
    UpdateCursorPos();
    Resync({});
  }
}

// --- Search and conversion defaults ---

bool TDataSet::Locate(std::string_view /*key_fields*/, const TVariant& /*key_values*/,
                      TLocateOptions /*options*/) {
  return false;
}

TVariant TDataSet::Lookup(std::string_view /*key_fields*/, const TVariant& /*key_values*/,
                          std::string_view /*result_fields*/) {
  return {};
}

TBlobStreamRef TDataSet::CreateBlobStream(TField& field, TBlobStreamMode /*mode*/) {
  DatabaseError(kMsgNoBlobStream, this, {field.FieldName()});
}

int TDataSet::Translate(std::string_view src, std::string& dest, bool /*to_oem*/) {
  dest.assign(src);
  return static_cast<int>(dest.size());
}

}  // namespace xdbf::db
