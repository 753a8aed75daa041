// TDataSet: the framework's dataset. It owns the state machine (browse, edit, insert and the
// temporary states), a ring of record buffers around the current record, the field objects,
// bookmarks, the filter and search plumbing, the events and the notifications to data sources.
// A descendant supplies the storage through the protected hooks (GetRecord, InternalOpen,
// InternalPost, GetFieldData, ...), as TxDbf does for table files.
//
// The buffer ring holds BufferCount records (the most any data link asks for, at least one)
// plus one spare that fetches go to, so walking the dataset only moves buffer pointers: no
// allocation per record. The cursor of the descendant stands on one buffered record (or past
// the ends); UpdateCursorPos brings it back to the active record before any operation that
// needs it there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/data_source.h"
#include "db/db_types.h"
#include "db/fields.h"
#include "db/variant.h"

namespace xdbf::db {

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet {
 public:
  TDataSet();
  // A descendant closes the dataset in its own destructor, while its hooks still exist.
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // Put before the messages of the errors this dataset raises.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // --- Opening, closing, state ---
  void Open();
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool on) { on ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  // No record to show (and none being inserted).
  bool IsEmpty() const { return record_count_ == 0; }
  void CheckActive() const;
  void CheckInactive() const;

  // While disabled, data sources hear nothing; enabling again sends one dataset change.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // --- Fields ---
  TFieldDefs& FieldDefs() { return field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const;
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found" (a closed dataset has no data fields).
  TField& FieldByName(std::string_view name) const;
  // The fields of a ';'-separated list of names; raises for an unknown name.
  void GetFieldList(std::string_view names, std::vector<TField*>& out) const;
  // One name: that field's value; several: an array of their values.
  TVariant FieldValues(std::string_view names) const;
  // A calculated field, kept across close and open; filled by OnCalcFields. Only while closed.
  TField& AddCalculatedField(std::string name, TFieldType type, int size = 0);

  // --- Navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers the distance actually moved.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecNo() { return GetRecNo(); }
  // Moves to the record with that number in the cursor's order.
  virtual void SetRecNo(int /*value*/) {}
  int RecordCount() { return GetRecordCount(); }
  bool FindFirst() { return found_ = FindRecord(true, true); }
  bool FindNext() { return found_ = FindRecord(false, true); }
  bool FindPrior() { return found_ = FindRecord(false, false); }
  bool FindLast() { return found_ = FindRecord(true, false); }
  bool Found() const { return found_; }

  // --- Bookmarks ---
  // Empty when the active record has none (empty dataset, a new record).
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  // -1, 0 or 1; an empty bookmark sorts first.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- Editing ---
  void Insert();
  void Append();
  // Puts the current record into edit state; on an empty dataset appends a record instead.
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Appends a record with the given values in field order (null for fields to leave empty).
  void AppendRecord(const std::vector<TVariant>& values);
  // Posts a modified record, cancels an unmodified one.
  void CheckBrowseMode();
  // Asks the data links to store pending input.
  void UpdateRecord();
  // Re-reads the records around the current one from the storage.
  void Refresh();
  virtual void Resync(TResyncMode mode);

  // --- Filter and search ---
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(std::string_view text) { SetFilterText(text); }
  // The setters behind Filter, Filtered and FilterOptions; here they only store the value.
  virtual void SetFilterText(std::string_view text) { filter_text_ = std::string(text); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on) { filtered_ = on; }
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }
  // Moves to the first record whose key fields hold the key values (a single value, or an
  // array with one element per field).
  virtual bool Locate(std::string_view key_fields, const TVariant& key_values,
                      TLocateOptions options);
  // The result fields' value(s) of the first record matching, without moving; null if none.
  virtual TVariant Lookup(std::string_view key_fields, const TVariant& key_values,
                          std::string_view result_fields);

  // --- Data buffers, for the data links ---
  int BufferCount() const { return buffer_count_; }
  int BufferRecordCount() const { return record_count_; }
  int ActiveRecordIndex() const { return active_record_; }

  // --- Services for fields and data sources ---
  // Reads the field from the record the state points at; false when null or no record.
  virtual bool GetFieldData(const TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;
  virtual TBlobStreamRef CreateBlobStream(TField& field, TBlobStreamMode mode);
  // Text from the storage (to_oem false) or to it (true); answers the length of dest.
  virtual int Translate(std::string_view src, std::string& dest, bool to_oem);
  void DataEvent(TDataEvent event, intptr_t info = 0);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  // Recomputes the buffers the links ask for.
  void UpdateBufferCount();
  // The link's window moves the active record for a moment (see TDataLink).
  void SetActiveRecordIndex(int index) { active_record_ = index; }

  // --- Events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;

 protected:
  // --- Hooks of the descendant ---
  virtual std::unique_ptr<uint8_t[]> AllocRecordBuffer() = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(uint8_t* buffer) = 0;
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void ClearCalcFields(uint8_t* /*buffer*/) {}
  virtual void GetBookmarkData(const uint8_t* buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(uint8_t* buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  // Raw comparison; a null pointer is an absent bookmark.
  virtual int CompareBookmarkData(const uint8_t* a, const uint8_t* b) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual void InternalInitFieldDefs() = 0;
  virtual bool GetCanModify() { return true; }
  virtual int GetRecNo() { return -1; }
  virtual int GetRecordCount() { return -1; }
  virtual bool FindRecord(bool /*restart*/, bool /*go_forward*/) { return false; }

  // --- Services for the descendant ---
  uint8_t* ActiveBuffer() const { return buffers_.empty() ? nullptr : Buffer(active_record_); }
  // The buffer the dsCalcFields state reads and writes.
  uint8_t* CalcBuffer() const { return calc_buffer_; }
  void SetCalcBuffer(uint8_t* buffer) { calc_buffer_ = buffer; }
  int BookmarkSize() const { return bookmark_size_; }
  void SetBookmarkSize(int size) { bookmark_size_ = size; }
  int CalcFieldsSize() const { return calc_fields_size_; }
  // Switches state without notifications; RestoreState puts the answer back.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state) { state_ = state; }
  void SetState(TDataSetState state);
  // The cursor no longer stands on a known buffer.
  void CursorPosChanged() { current_record_ = -1; }
  // Brings the cursor onto the active record.
  void UpdateCursorPos();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // Computes the calculated fields of a buffer (OnCalcFields in the dsCalcFields state).
  void GetCalcFields(uint8_t* buffer);
  // In the dsCalcFields state with the calc buffer set: clears and fills the calculated fields.
  void CalculateFields(uint8_t* buffer);
  bool HasCalcFields() const { return calc_fields_size_ > 0 || OnCalcFields != nullptr; }
  // Default fields: the data fields are made from FieldDefs at open and freed at close.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  void CheckCanModify();
  static void Fire(const TDataSetNotifyEvent& event, TDataSet& dataset) {
    if (event) event(dataset);
  }
  void Fire(const TDataSetNotifyEvent& event) { Fire(event, *this); }

 private:
  uint8_t* Buffer(int index) const { return buffers_[static_cast<size_t>(index)].get(); }
  void SetBufListSize(int count);
  void ApplyBufferCount();
  void ClearBuffers();
  void InitRecord(uint8_t* buffer);
  void SetCurrentRecord(int index);
  // Fetches the next or prior record into a buffer; after a failure or an error the cursor's
  // position among the buffers is unknown.
  bool FetchInto(int buffer, TGetMode mode);
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  int GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  void FreeBuffers();

  std::string name_;
  TDataSetState state_ = TDataSetState::dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;

  TFieldDefs field_defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  int calc_fields_size_ = 0;

  // buffer_count_ + 1 buffers: the ring and a spare.
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  int buffer_count_ = 1;
  int wanted_buffer_count_ = 1;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  uint8_t* calc_buffer_ = nullptr;
  int bookmark_size_ = 0;

  std::string filter_text_;
  bool filtered_ = false;
  TFilterOptions filter_options_;

  std::vector<TDataSource*> sources_;
  int disable_count_ = 0;
  TDataSetState disable_state_ = TDataSetState::dsInactive;
  bool pending_change_ = false;
};

}  // namespace xdbf::db
