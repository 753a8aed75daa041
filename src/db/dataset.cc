#include "db/dataset.h"

#include <algorithm>

#include "db/db_errors.h"
#include "platform/text.h"

namespace xdbf::db {
namespace {

bool IsEditing(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

bool IsWriteState(TDataSetState state) {
  return IsEditing(state) || state == TDataSetState::dsSetKey ||
         state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
         state == TDataSetState::dsNewValue;
}

}  // namespace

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

// --- Fields ---

TField& TDataSet::Fields(int index) const {
  return *fields_.at(static_cast<size_t>(index));
}

TField* TDataSet::FindField(std::string_view name) const {
  // Callers mostly spell names as the table does: an exact match first is cheap.
  for (const auto& field : fields_) {
    if (field->FieldName() == name) return field.get();
  }
  for (const auto& field : fields_) {
    if (SameFieldName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(kMsgFieldNotFound, this, {name});
  return *field;
}

void TDataSet::GetFieldList(std::string_view names, std::vector<TField*>& out) const {
  out.clear();
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string name = platform::Trim(names.substr(start, end - start));
    if (!name.empty()) out.push_back(&FieldByName(name));
    start = end + 1;
  }
}

TVariant TDataSet::FieldValues(std::string_view names) const {
  std::vector<TField*> fields;
  GetFieldList(names, fields);
  if (fields.size() == 1) return fields[0]->Value();
  std::vector<TVariant> values;
  values.reserve(fields.size());
  for (TField* field : fields) values.push_back(field->Value());
  return TVariant(std::move(values));
}

TField& TDataSet::AddCalculatedField(std::string name, TFieldType type, int size) {
  CheckInactive();
  std::unique_ptr<TField> field = CreateFieldOfType(type, size, name);
  field->SetFieldKind(TFieldKind::fkCalculated);
  field->dataset_ = this;
  field->index_ = FieldCount();
  fields_.push_back(std::move(field));
  BindFields(false);
  return *fields_.back();
}

void TDataSet::CreateFields() {
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& def = field_defs_.Items(i);
    std::unique_ptr<TField> field = CreateFieldOfType(def.DataType(), def.Size(), def.Name());
    field->SetRequired(def.Required());
    if (auto* number = dynamic_cast<TFloatField*>(field.get()))
      number->SetPrecision(def.Precision());
    field->dataset_ = this;
    fields.push_back(std::move(field));
  }
  // Calculated fields stay after the data fields.
  for (auto& field : fields_) fields.push_back(std::move(field));
  fields_ = std::move(fields);
  for (int i = 0; i < FieldCount(); ++i) fields_[static_cast<size_t>(i)]->index_ = i;
}

void TDataSet::BindFields(bool binding) {
  int offset = 0;
  for (auto& field : fields_) {
    if (field->FieldKind() == TFieldKind::fkCalculated) {
      field->field_no_ = 0;
      field->offset_ = offset;
      offset += field->DataSize() + 1;
    } else if (binding) {
      const int index = field_defs_.IndexOf(field->FieldName());
      if (index < 0) DatabaseError(kMsgFieldNotFound, this, {field->FieldName()});
      field->field_no_ = index + 1;
    } else {
      field->field_no_ = 0;
    }
  }
  calc_fields_size_ = offset;
}

void TDataSet::DestroyFields() {
  std::erase_if(fields_, [](const std::unique_ptr<TField>& field) {
    return field->FieldKind() == TFieldKind::fkData;
  });
  for (int i = 0; i < FieldCount(); ++i) fields_[static_cast<size_t>(i)]->index_ = i;
}

void TDataSet::GetCalcFields(uint8_t* buffer) {
  if (!HasCalcFields()) return;
  const TDataSetState old_state = SetTempState(TDataSetState::dsCalcFields);
  uint8_t* old_buffer = std::exchange(calc_buffer_, buffer);
  try {
    CalculateFields(buffer);
  } catch (...) {
    calc_buffer_ = old_buffer;
    RestoreState(old_state);
    throw;
  }
  calc_buffer_ = old_buffer;
  RestoreState(old_state);
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  if (!HasCalcFields()) return;
  ClearCalcFields(buffer);
  Fire(OnCalcFields);
}

// --- Buffers ---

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

// Fetches the record after the last buffered one into the spare buffer; when the ring is full
// the first buffer drops out. The caller adjusts the active record.
bool TDataSet::GetNextRecord() {
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  const int target = std::min(record_count_, buffer_count_);
  TGetResult result;
  try {
    result = GetRecord(Buffer(target), TGetMode::gmNext, true);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (result != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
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
  TGetResult result;
  try {
    result = GetRecord(Buffer(buffer_count_), TGetMode::gmPrior, true);
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (result != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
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

// --- Navigation ---

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ApplyBufferCount();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    eof_ = record_count_ == 0;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  bof_ = true;
  eof_ = record_count_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ApplyBufferCount();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    active_record_ = std::max(record_count_ - 1, 0);
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  active_record_ = std::max(record_count_ - 1, 0);
  eof_ = true;
  bof_ = record_count_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int old_record_count = record_count_;
    int scrolled = 0;
    auto notify = [&] {
      if (record_count_ != old_record_count) {
        DataEvent(TDataEvent::deDataSetChange);
      } else {
        DataEvent(TDataEvent::deDataSetScroll, scrolled);
      }
    };
    try {
      for (; distance > 0; --distance, ++moved) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
          continue;
        }
        const bool full = record_count_ == buffer_count_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) ++scrolled;
        active_record_ = record_count_ - 1;
      }
      for (; distance < 0; ++distance, --moved) {
        if (active_record_ > 0) {
          --active_record_;
          continue;
        }
        const bool full = record_count_ == buffer_count_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) --scrolled;
        active_record_ = 0;
      }
    } catch (...) {
      notify();
      throw;
    }
    notify();
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  ApplyBufferCount();
  uint8_t* spare = Buffer(buffer_count_);
  if (mode.Contains(TResyncOption::rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError(kMsgRecordNotFound, this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  const int before = mode.Contains(TResyncOption::rmCenter)
                         ? (buffer_count_ - 1) / 2
                         : std::min(active_record_, buffer_count_ - 1);
  std::swap(buffers_[0], buffers_[static_cast<size_t>(buffer_count_)]);
  record_count_ = 1;
  current_record_ = 0;
  active_record_ = 0;
  bof_ = false;
  eof_ = false;
  int fetched = 0;
  try {
    while (fetched < before && GetPriorRecord()) ++fetched;
    active_record_ = fetched;
    GetNextRecords();
  } catch (...) {
    active_record_ = fetched;
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

// --- Bookmarks ---

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  if ((state_ == TDataSetState::dsBrowse || IsEditing(state_)) && record_count_ > 0 &&
      bookmark_size_ > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    bookmark.resize(static_cast<size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (bookmark.size() != static_cast<size_t>(bookmark_size_))
    DatabaseError(kMsgRecordNotFound, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({TResyncOption::rmExact, TResyncOption::rmCenter});
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  return CompareBookmarkData(a.empty() ? nullptr : a.data(), b.empty() ? nullptr : b.data());
}

// --- Editing ---

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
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
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + spare,
              buffers_.begin() + spare + 1);
  if (current_record_ >= active_record_) ++current_record_;
  uint8_t* buffer = ActiveBuffer();
  InitRecord(buffer);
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
  GetPriorRecords();
  active_record_ = record_count_ - 1;
  bof_ = false;
  eof_ = false;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditing(state_)) return;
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
