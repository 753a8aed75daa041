/*
 * Keeps data sources and data links attached to each other and to a dataset, and passes the
 * dataset's notifications down to the links. Each side detaches from the other on destruction or
 * on reassignment. Every attach or detach of a link makes the dataset recompute how many record
 * buffers it keeps. A link sees those buffers as a window of BufferCount rows, which it shifts on
 * scrolls and keeps around the active record.
 */
#include "db/data_source.h"

#include <algorithm>

#include "db/dataset.h"

namespace xdbf::db {

// --- TDataSource ---

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  // Links keep no pointer to a destroyed source, so their own destructors skip RemoveLink.
  for (TDataLink* link : links_) link->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveDataSource(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->AddDataSource(this);
  NotifyLinksOfState();
}

void TDataSource::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  NotifyLinksOfState();
}

TDataSetState TDataSource::State() const {
  if (dataset_ == nullptr || !enabled_) return TDataSetState::dsInactive;
  return dataset_->State();
}

void TDataSource::NotifyLinksOfState() {
  const TDataSetState state = State();
  const bool changed = state != last_state_;
  last_state_ = state;
  // Links always re-check their state, but OnStateChange fires only when the reported state
  // differs from the last one.
  for (size_t i = 0; i < links_.size(); ++i) links_[i]->UpdateState();
  if (changed && OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // State updates pass even while the source is disabled, since disabling must reach the links as
  // dsInactive.
  if (event == TDataEvent::deUpdateState) {
    NotifyLinksOfState();
    return;
  }
  if (!enabled_) return;
  // Indexing instead of iterators keeps the loop valid if a handler adds a link.
  for (size_t i = 0; i < links_.size(); ++i) links_[i]->DataEvent(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

int TDataSource::MaxBufferCount() const {
  int count = 1;
  // At least 1: links wanting 1 and 10 buffers give 10, and no links give 1.
  for (const TDataLink* link : links_) count = std::max(count, link->BufferCount());
  return count;
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataset_ != nullptr) dataset_->UpdateBufferCount();
}

// --- TDataLink ---

TDataLink::~TDataLink() {
  if (source_ != nullptr) source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) source_->RemoveLink(this);
  source_ = source;
  if (source_ != nullptr) source_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return source_ == nullptr ? nullptr : source_->DataSet();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  buffer_count_ = count;
  if (TDataSet* dataset = DataSet()) dataset->UpdateBufferCount();
  UpdateRange();
}

int TDataLink::ActiveRecord() const {
  const TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return 0;
  // A row of the window: active record 5 with first_record_ 3 is row 2.
  return dataset->ActiveRecordIndex() - first_record_;
}

int TDataLink::RecordCount() const {
  const TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) return 0;
  // 8 buffered records, first_record_ 3 and buffer_count_ 4 give 4 rows; the result is never
  // negative.
  return std::clamp(dataset->BufferRecordCount() - first_record_, 0, buffer_count_);
}

void TDataLink::SetActiveRecord(int row) {
  if (TDataSet* dataset = DataSet(); active_ && dataset != nullptr)
    dataset->SetActiveRecordIndex(first_record_ + row);
}

void TDataLink::UpdateState() {
  const TDataSetState state = source_ == nullptr ? TDataSetState::dsInactive : source_->State();
  const bool active = state != TDataSetState::dsInactive;
  const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
  // Becoming active or inactive resets the window and takes the editing flag along without calling
  // EditingChanged.
  if (active != active_) {
    active_ = active;
    editing_ = editing;
    first_record_ = 0;
    UpdateRange();
    ActiveChanged();
  } else if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// Keeps the window over the dataset's buffers so that it shows the active record.
void TDataLink::UpdateRange() {
  const TDataSet* dataset = DataSet();
  if (!active_ || dataset == nullptr) {
    first_record_ = 0;
    return;
  }
  const int active = dataset->ActiveRecordIndex();
  const int count = dataset->BufferRecordCount();
  // First pulls the window back so that it does not reach past the last buffered record.
  first_record_ = std::min(first_record_, std::max(count - buffer_count_, 0));
  if (active < first_record_) first_record_ = active;
  // With buffer_count_ 4, first_record_ 0 and active record 5, this moves first_record_ to 2, so
  // rows 0 to 3 show records 2 to 5.
  if (active >= first_record_ + buffer_count_) first_record_ = active - buffer_count_ + 1;
  first_record_ = std::max(first_record_, 0);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
      RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
      RecordChanged(nullptr);
      break;
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll:
      // The ring moved info records forward: the rows the window showed moved up.
      first_record_ -= static_cast<int>(info);
      UpdateRange();
      DataSetScrolled(static_cast<int>(info));
      break;
    case TDataEvent::deLayoutChange:
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateData();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deUpdateState:
      UpdateState();
      break;
  }
}

}  // namespace xdbf::db
