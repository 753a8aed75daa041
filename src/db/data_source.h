// Data sources and data links: how controls (a grid, a master/detail link) follow a dataset.
//
// A dataset notifies each of its data sources of every change (TDataEvent); a source passes the
// notification to its links. A link that asks for several record buffers (BufferCount) makes
// the dataset keep that many records around the current one; the link sees them as a window
// and may make any of them the active record for a moment (SetActiveRecord), to read its
// fields without moving the dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "db/db_types.h"

namespace xdbf::db {

class TDataSet;
class TDataLink;
class TField;

class TDataSource {
 public:
  TDataSource() = default;
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  // The dataset's state, or dsInactive without an open dataset or while disabled.
  TDataSetState State() const;

  // Field changes (with the field), record and dataset changes and scrolls (without one).
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnStateChange;
  // Before a post: the moment for controls to store what the user typed.
  std::function<void(TDataSource&)> OnUpdateData;

  // Called by the dataset.
  void DataEvent(TDataEvent event, intptr_t info);
  const std::vector<TDataLink*>& DataLinks() const { return links_; }
  int MaxBufferCount() const;

 private:
  friend class TDataLink;
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  void NotifyLinksOfState();

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  TDataSetState last_state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  // The dataset of the source, or nullptr.
  TDataSet* DataSet() const;
  // The source has an open dataset.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }

  // Records this link wants to see at once (a grid's visible rows); at least 1.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // The dataset's active record as a row of this link's window, and the rows filled.
  int ActiveRecord() const;
  int RecordCount() const;
  // Makes a row of the window the dataset's active record without moving the dataset's
  // cursor or sending notifications; put the old row back when done.
  void SetActiveRecord(int row);

  // Called through the data source.
  void DataEvent(TDataEvent event, intptr_t info);

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void UpdateState();
  void UpdateRange();

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

}  // namespace xdbf::db
