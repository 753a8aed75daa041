// TxDbf: the dataset over one dBase table. It opens and creates the table file, describes its
// fields to the framework, fetches records through a cursor (skipping deleted records and
// those the filter rejects), locates records, and makes every change through the table file's
// record operations, so several processes can share a table under its record locks.
//
// Its record buffers are laid out in record_buffer.h; the calculated fields follow the record
// image there, a presence byte and the value each. The members are defined in
// table_dataset*.cc, one concern to a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dbf_cursor.h"
#include "dataset/index_defs.h"
#include "dataset/master_link.h"
#include "db/dataset.h"
#include "dbf/dbf_file.h"
#include "expr/dbf_parser.h"
#include "platform/stream.h"

namespace xdbf::index {
class TIndexFile;
}

namespace xdbf::dataset {

class TDbfBlobStream;
class TDbfIndexCursor;
class TxDbf;

enum class TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum class TDbfStorage { stoMemory, stoFile };
enum class TDbfLanguageAction { laReadOnly, laForceOEM, laForceANSI, laDefault };
// Whether the table's code page converts to program text; only tcUnavailable matters: such a
// table cannot be modified.
enum class TTextConversion { tcUnavailable, tcNotNeeded, tcOem, tcCodePage };

using TBeforeAutoCreateEvent = std::function<void(TxDbf&, bool& do_create)>;
using TLanguageWarningEvent = std::function<void(TxDbf&, TDbfLanguageAction& action)>;
// Converts src into dest instead of the built-in conversion; answers dest's length, or -1 for
// the length of the text left in dest.
using TTranslateEvent =
    std::function<int(TxDbf&, std::string_view src, std::string& dest, bool to_oem)>;

// Raised on post when non-empty memo text would go to a table whose memo file is missing.
inline constexpr std::string_view kMsgMemoFileMissing =
    "The memo file of this table is missing: field \"%s\" cannot store text.";

class TxDbf : public db::TDataSet {
 public:
  TxDbf();
  ~TxDbf() override;

  // --- Where the table is ---
  // The name part is kept; a folder part sets FilePath.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string_view name);
  // The folder as set, with a trailing '/' when not empty; only while closed.
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(std::string_view path);
  // The absolute folder the table opens in: FilePath resolved against the program's folder.
  const std::string& FilePathFull() const { return file_path_full_; }
  void SetFilePathFull(std::string_view path) { SetFilePath(path); }
  std::string TableFileName() const { return file_path_full_ + table_name_; }

  // --- How it opens ---
  // 3, 4, 7 or 25 (FoxPro); other values are ignored. Set back from the file at each open.
  int TableLevel() const { return table_level_; }
  void SetTableLevel(int level);
  TDbfOpenMode OpenMode() const { return open_mode_; }
  void SetOpenMode(TDbfOpenMode mode) { open_mode_ = mode; }
  TDbfStorage Storage() const { return storage_; }
  void SetStorage(TDbfStorage storage) { storage_ = storage; }
  // The stream of a memory table (Storage stoMemory), borrowed; without one a new memory
  // table is created at open and kept by the dataset.
  void SetUserStream(platform::TStream* stream) { user_stream_ = stream; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on) { exclusive_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }
  // Deleted records are visible; changing it while open refreshes.
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool on);
  dbf::TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(dbf::TDateTimeHandling handling) { date_time_handling_ = handling; }
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool on) { store_defs_ = on; }
  std::string Version() const;

  // --- Index order ---
  // A tag of the production index file, or an index file name with its extension (resolved
  // against FilePathFull). A name that selects nothing gives physical order and reads back
  // empty; while closed the name is only stored.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(std::string_view name);
  // The key expression of the definition named IndexName; writing selects the first
  // definition with that expression (or physical order).
  std::string IndexFieldNames();
  void SetIndexFieldNames(std::string_view fields);
  TDbfIndexDefs& IndexDefs() { return index_defs_; }
  TDbfIndexDefs& Indexes() { return index_defs_; }
  void SetIndexDefs(const TDbfIndexDefs& defs) { index_defs_.Assign(defs); }
  // Creates a tag (re-creates an existing one, which needs the table opened Exclusive) and
  // fills it from every record; the selection stays as it is.
  // progress, when given, follows the filling of the new tag (work done, work there is).
  using TTagProgress = std::function<void(int64_t done, int64_t total)>;
  void AddTag(std::string_view name, std::string_view expression, dbf::TIndexOptions options = {},
              const TTagProgress& progress = {});
  // Reads the field definitions anew, which lists the production file's tags in IndexDefs.
  void UpdateIndexDefs();
  // Limits the selected tag to keys from low to high (KeyLength bytes in the tag's form) and
  // moves to the first record; nothing without a selected tag.
  void ApplyKeyRange(const uint8_t* low, const uint8_t* high);
  // The same from values, made into keys as Locate makes them.
  void ApplyKeyRange(const db::TVariant& low, const db::TVariant& high);
  void CancelKeyRange();
  // The index file of the selected tag, or nullptr.
  index::TIndexFile* CurrentIndexFile() const { return current_index_; }

  // --- Master/detail ---
  db::TDataSource* MasterSource() const { return master_link_.DataSource(); }
  void SetMasterSource(db::TDataSource* source) { master_link_.SetDataSource(source); }
  // The master key expression, evaluated on the master's table.
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(std::string_view fields) { master_link_.SetFieldNames(fields); }
  bool Destroying() const { return destroying_; }

  // --- What is open ---
  TTextConversion TextConversion() const { return text_conversion_; }
  // The table's language driver id after an open; given to tables this dataset creates (0:
  // the engine's default for new tables).
  uint8_t LanguageId() const { return language_id_; }
  void SetLanguageId(uint8_t id) { language_id_ = id; }
  // The open table file, or nullptr.
  dbf::TDbfFile* DbfFile() const { return table_.get(); }
  // Physical record number of the current record; 0 when there is none.
  int32_t PhysicalRecNo();
  // The physical number of the record this dataset appended last (by a post of an insert),
  // 0 before any; the cursor may have left it when the filter does not show it.
  int32_t LastAppendedRecord() const { return last_appended_record_; }

  // --- Events ---
  TBeforeAutoCreateEvent BeforeAutoCreate;
  TLanguageWarningEvent OnLanguageWarning;
  TTranslateEvent OnTranslate;
  dbf::TDbfIndexMissingEvent OnIndexMissing;
  // Handed to every index file the table opens.
  dbf::TDbfLocaleErrorEvent OnLocaleError;

  // --- Own operations ---
  // Creates the table file from the given definitions, or from FieldDefs; only while closed.
  void CreateTableFile(const dbf::TDbfFieldDefs* defs = nullptr);
  // Appends a ready record image (RecordSize bytes; a '*' flag appends it deleted) with the
  // locks and index upkeep of a post, and moves to it. Answers its record number.
  int32_t AppendRecordImage(uint8_t* image);
  // Moves to the record with that physical number (a deleted one only with ShowDeleted);
  // raises "Record not found" when there is none.
  void GotoRecord(int32_t record);
  // The record image the state reads and writes (while editing: the locked record), or
  // nullptr without a record. Changing it directly bypasses the field objects.
  uint8_t* CurrentRecordImage() const;
  // Runs read with the field objects showing the record with that physical number, as
  // stored now, without moving the cursor or notifying anyone (a grid painting rows). False
  // when there is no such record; the fields show the current record again afterwards.
  bool PeekRecord(int32_t record, const std::function<void()>& read);

  // --- Framework operations ---
  bool GetFieldData(const db::TField& field, void* buffer) override;
  void SetFieldData(db::TField& field, const void* buffer) override;
  db::TBlobStreamRef CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
  int Translate(std::string_view src, std::string& dest, bool to_oem) override;
  void SetFilterText(std::string_view text) override;
  void SetFiltered(bool on) override;
  bool Locate(std::string_view key_fields, const db::TVariant& key_values,
              db::TLocateOptions options) override;
  db::TVariant Lookup(std::string_view key_fields, const db::TVariant& key_values,
                      std::string_view result_fields) override;
  void SetRecNo(int value) override;

 protected:
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override;
  db::TGetResult GetRecord(uint8_t* buffer, db::TGetMode mode, bool do_check) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalInitRecord(uint8_t* buffer) override;
  void ClearCalcFields(uint8_t* buffer) override;
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override;
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override;
  db::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, db::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  int CompareBookmarkData(const uint8_t* a, const uint8_t* b) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalInitFieldDefs() override;
  bool GetCanModify() override;
  int GetRecNo() override;
  int GetRecordCount() override;
  bool FindRecord(bool restart, bool go_forward) override;

 private:
  friend class TDbfBlobStream;
  // Holds a temporary state for one scope (temp_state.h).
  class TTempState;

  std::unique_ptr<dbf::TDbfFile> PrepareTableFile(dbf::TPagedFileMode mode);
  void OpenTable();
  void FreeOpenState();
  void BuildFieldDefs();
  void AdjustFields();
  void ChooseTextConversion();
  void CompileFilter(std::string_view text);
  // Filter expression, then OnFilterRecord, on the record CurrentRecordImage points at.
  bool ApplyFilter();
  // Reads the cursor's record into the buffer; false when it is not to be shown.
  db::TGetResult ReadCursorRecord(uint8_t* buffer, bool current, bool& accepted);
  // The buffer the current state reads and writes; nullptr when there is no record.
  uint8_t* CurrentBuffer() const;
  void SelectIndex();
  std::string ResolveIndexName(std::string_view name) const;
  void OpenIndexDefs(dbf::TDbfFile& table, bool create);
  void AddProductionTagDefs();
  void DropFileIndexDefs();
  void CheckMasterRange();
  void MasterChanged();
  // A search key for a value in the tag of the cursor; false when the value gives none.
  bool KeyOfValue(const db::TVariant& value, uint8_t* key);
  static bool KeyOfValue(TDbfIndexCursor& cursor, const db::TVariant& value, uint8_t* key);
  // Finds the record and sets located_record_ to it, leaving the dataset's cursor where it is.
  bool SearchRecord(std::string_view key_fields, const db::TVariant& key_values,
                    db::TLocateOptions options);
  bool SearchRecordIndexed(TDbfIndexCursor& cursor, const db::TVariant& key_values,
                           db::TLocateOptions options);
  bool SearchRecordLinear(std::string_view key_fields, const db::TVariant& key_values,
                          db::TLocateOptions options);
  bool KeyFieldMatches(db::TField& field, const db::TVariant& value, bool last,
                       db::TLocateOptions options);
  TDbfBlobStream& BlobStreamOf(db::TField& field);
  void CancelBlobStreams();
  void CommitBlobStreams();

  std::unique_ptr<dbf::TDbfFile> table_;
  std::unique_ptr<TVirtualCursor> cursor_;
  index::TIndexFile* current_index_ = nullptr;
  TDbfIndexDefs index_defs_;
  TDbfMasterLink master_link_{*this};
  bool destroying_ = false;
  std::unique_ptr<expr::TDbfParser> filter_parser_;
  // Whether the parser holds the program of the current Filter text.
  bool filter_compiled_ = false;
  std::vector<std::unique_ptr<TDbfBlobStream>> blob_streams_;
  std::unique_ptr<uint8_t[]> temp_buffer_;
  uint8_t* filter_buffer_ = nullptr;
  std::unique_ptr<platform::TMemoryStream> owned_stream_;
  platform::TStream* user_stream_ = nullptr;
  std::string translate_scratch_;

  std::string table_name_;
  std::string file_path_;
  std::string file_path_full_;
  std::string index_name_;
  int table_level_ = 4;
  TDbfOpenMode open_mode_ = TDbfOpenMode::omNormal;
  TDbfStorage storage_ = TDbfStorage::stoFile;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool show_deleted_ = false;
  bool store_defs_ = false;
  dbf::TDateTimeHandling date_time_handling_ = dbf::TDateTimeHandling::dtBDETimeStamp;
  TTextConversion text_conversion_ = TTextConversion::tcUnavailable;
  uint8_t language_id_ = 0;
  int32_t editing_record_ = -1;
  int32_t located_record_ = -1;
  int32_t last_appended_record_ = 0;
  bool find_in_progress_ = false;
};

}  // namespace xdbf::dataset
