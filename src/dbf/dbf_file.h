// A dBase table file: header, field descriptors, then fixed-length records.
//
// TDbfFile opens an existing table or lays out a new one, keeps the header current, turns the
// descriptors into field definitions, owns the table's memo file and index files, and makes
// every record change: appends under the page and header locks, edits under the record lock,
// delete marks, each passed on to the index files with rollback when one refuses.
//
// The header of byte 4 (record count) is only ever written: the count of records always
// comes from the file length, so a wrong word in a foreign file does no harm.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/field_def.h"
#include "dbf/field_types.h"
#include "dbf/field_values.h"
#include "dbf/memo_file.h"
#include "dbf/paged_file.h"
#include "dbf/table_index.h"
#include "dbf/table_journal.h"

namespace xdbf::dbf {

// Asked when the header announces a production index whose file is missing. Leaving
// delete_link true clears the announcement; false keeps it and the table is not used.
using TDbfIndexMissingEvent = std::function<void(bool& delete_link)>;

class TDbfFile : public TPagedFile {
 public:
  TDbfFile();
  ~TDbfFile() override;

  // --- Life cycle ---
  // Opens in the mode set beforehand; an existing table's layout is read, a created (empty)
  // file waits for CreateLayout.
  void Open();
  void Close();
  // Writes header, descriptors and terminator of a new table into a file just opened in a
  // creating mode, and creates the memo file when there are blob fields.
  void CreateLayout(const TDbfFieldDefs& field_defs, int memo_block_size);
  // The header length CreateLayout writes for that many fields.
  static uint64_t HeaderLengthFor(TXBaseVersion version, size_t field_count);
  // Stamps today's date and writes the header and the end-of-file marker. In shared use the
  // caller holds the header lock (page 0), which keeps the marker off others' new records.
  // Raises "Invalid DBF file." for a table with a LayoutFault.
  void WriteHeader() override;
  void LoadFieldDefs();
  void SetRecordSize(uint32_t size) override;
  void AcquireExclusive() override;
  void ReleaseExclusive() override;

  // --- Settings (before Open or CreateLayout) ---
  TXBaseVersion Version() const { return version_; }
  void SetVersion(TXBaseVersion version) { version_ = version; }
  uint8_t FileLangId() const { return file_lang_id_; }
  void SetFileLangId(uint8_t id) { file_lang_id_ = id; }
  bool CopyDateTimeAsString() const { return copy_date_time_as_string_; }
  void SetCopyDateTimeAsString(bool on) { copy_date_time_as_string_ = on; }
  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling handling) { date_time_handling_ = handling; }
  void SetOnIndexMissing(TDbfIndexMissingEvent handler) { on_index_missing_ = std::move(handler); }
  // Whether Open opens the production index (it does by default). A reader whose index file
  // cannot be opened (a key expression that no longer compiles) can still read the records.
  void SetOpenProductionIndex(bool on) { open_production_index_ = on; }
  // Passed to every index file the table opens.
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { on_locale_error_ = std::move(handler); }
  const TDbfLocaleErrorEvent& OnLocaleError() const { return on_locale_error_; }

  // --- What the open table is ---
  TDbfFieldDefs& FieldDefs() { return field_defs_; }
  const TDbfFieldDefs& FieldDefs() const { return field_defs_; }
  // The first definition with exactly the upper-cased name, or nullptr.
  TDbfFieldDef* FindField(std::string_view name);
  bool HasBlobFields() const;
  std::string MemoExtension() const;
  uint8_t LanguageId() const;
  std::string LanguageName() const;
  int FileCodePage() const { return file_code_page_; }
  // The code page text is converted with: the file's, or the default when it names none.
  int UseCodePage() const { return use_code_page_; }
  void SetUseCodePage(int code_page) { use_code_page_ = code_page; }
  bool ForceClose() const { return force_close_; }
  // What makes the table's geometry inconsistent, for messages, or empty: the header's record
  // length or header length disagrees with the field descriptors, the header reaches past the
  // file, the file is cut in the middle of a record, the memo file's block length is not one
  // dBase writes, or the header announces a memo file that is there while no field is a memo.
  // The records are read as well as they can be, but nothing is written: the header is left as
  // found and every record change raises "Invalid DBF file.".
  const std::string& LayoutFault() const { return layout_fault_; }
  // A fault of LayoutFault other than a cut record, whose whole records before it read
  // soundly (RecordsCut).
  bool LayoutDamaged() const { return layout_damaged_ && !records_cut_; }
  bool RecordsCut() const { return records_cut_; }
  // The fault is the memo file's block length: the records read soundly, their memos do not.
  bool MemoBlocksUnsound() const { return memo_blocks_unsound_; }
  // The fault is in the header's sizes or the descriptors: no record reads soundly.
  bool RecordsUnsound() const { return layout_damaged_ && !records_cut_ && !memo_fault_; }
  bool AutoIncrementPresent() const { return auto_increment_present_; }
  TMemoFile* MemoFile() { return memo_file_.get(); }
  const std::vector<std::unique_ptr<TTableIndexFile>>& IndexFiles() const { return index_files_; }
  TTableIndexFile* ProductionIndex() { return production_index_; }
  const TDbfFieldDef* LockField() const { return lock_field_; }
  const TDbfFieldDef* NullField() const { return null_field_; }

  // --- Index registry ---
  // Names are tag names of the production file and names of other index files; several may
  // point to one file. Closing the table drops the production file and its names; other index
  // files stay registered, closed, and open again with the table.
  struct TIndexName {
    std::string name;
    TTableIndexFile* file;
  };
  const std::vector<TIndexName>& IndexNames() const { return index_names_; }
  // The file of the first name equal to the given one ignoring case, or nullptr.
  TTableIndexFile* IndexFileByName(std::string_view name) const;
  TTableIndexFile* AddIndexFile(std::unique_ptr<TTableIndexFile> file);
  void AddIndexName(std::string name, TTableIndexFile* file);
  // Removes the last entry with that name (ignoring case) pointing to the file.
  void RemoveIndexName(std::string_view name, TTableIndexFile* file);
  void SetProductionIndex(TTableIndexFile* file) { production_index_ = file; }
  // Takes a file out of the registry with every name pointing to it; nullptr when unknown.
  std::unique_ptr<TTableIndexFile> DetachIndexFile(TTableIndexFile* file);

  // --- Records and values ---
  // Copies the default record image (built on first use) into dest (RecordSize bytes).
  void InitRecord(uint8_t* dest);
  bool ReadFieldValue(int field_no, TFieldType requested, const uint8_t* record, void* dest,
                      bool native_format = false) const;
  void WriteFieldValue(int field_no, TFieldType requested, const void* source, uint8_t* record,
                       bool native_format = false) const;
  // Table bytes to program text (UTF-8) and back, in the working code page; a character the
  // code page cannot hold is stored as '?' (platform::FirstUnstorableCharacter finds it first).
  void TextToUtf8(std::string_view table_bytes, std::string& out) const;
  void Utf8ToText(std::string_view utf8, std::string& out) const;

  // --- Record changes ---
  // Appends at the first free record number and answers it. Raises the key violation of a
  // refusing unique tag, or EDbfWriteError, after undoing what was done.
  int64_t AppendRecord(uint8_t* image);
  // Locks the record without waiting ("Record locked.") and reads its current contents.
  void LockRecordForEdit(int64_t record, uint8_t* image);
  // Writes the edited record and unlocks it; on a key violation or a failed write nothing is
  // changed and the record stays locked.
  void WriteEditedRecord(int64_t record, uint8_t* image);
  void UnlockRecord(int64_t record) { UnlockPage(record); }
  void NotifyRecordDeleted(int64_t record, const uint8_t* image);
  // Brackets a record change the caller makes of several calls (a delete marks the keys and
  // then writes the record) for every index file; calls nest (see
  // TTableIndexFile::BeginRecordChange). TRecordChange holds one for a scope.
  void BeginRecordChange();
  void EndRecordChange();
  // A writer that died between writing the header's record count and the record leaves the
  // count ahead of the records, and other programs would read a record that is not there:
  // the count comes back to the records in the file. The caller holds the header lock.
  void ForgetUnwrittenRecords();
  void StampAutoIncrement(uint8_t* image);
  void StampLockInfo(uint8_t* image);

  // --- Durable changes (see dbf_file_durability.cc) ---
  // Brackets record changes that survive a power cut as one: all of them or none. Calls nest;
  // the outermost takes the table's journal, and its commit is the only one that counts.
  // TDurableChange holds one for a scope. Tables opened read-only, in memory or newly made
  // have no journal, and the calls do nothing there.
  void BeginDurableChange();
  // The commit point: the memo, table and index files are synced, then the journal emptied.
  // Raises EDbfWriteError when the change may not be on the disk; the next writer or opener
  // then undoes it.
  void CommitDurableChange();
  // Ends a change that raised before its commit: the table and memo file go back to what they
  // held before it, quietly (the engine has already put the keys back).
  void AbandonDurableChange() noexcept;
  bool Journaled() const { return journal_ != nullptr; }
  bool InDurableChange() const { return durable_depth_ > 0; }
  // Inside a durable change: the record is about to be rewritten, and its old image joins
  // the journal's next sync instead of costing one of its own.
  void KeepRecordBeforeChange(int64_t record);

 private:
  static uint32_t DescriptorSizeOf(TXBaseVersion version) {
    return version == TXBaseVersion::xBaseVII ? 48 : 32;
  }
  static uint32_t BaseHeaderSizeOf(TXBaseVersion version) {
    return version == TXBaseVersion::xBaseVII ? 68 : 32;
  }
  uint32_t DescriptorSize() const { return DescriptorSizeOf(version_); }
  uint32_t BaseHeaderSize() const { return BaseHeaderSizeOf(version_); }
  TFieldCodecContext CodecContext() const;
  void DetectVersion();
  void DetectCodePage();
  void OpenMemoFile(int requested_block_length, bool auto_create);
  void LoadFieldProperties();
  uint64_t KnownHeaderEnd(uint64_t descriptors_end, uint64_t header_length);
  void CheckFilesAgainstLayout(uint8_t version_byte);
  void WriteEndOfFileMarker();
  void RewriteHeaderAtOpen(uint8_t version_byte, bool clear_index_flag);
  void LockHeaderOrRaise();
  void FinishSwitchOfPack();
  void BuildDefaultRecord();
  void DeleteFromIndexes(size_t count, int64_t record, const uint8_t* image);
  void OpenIndexOrClose(TTableIndexFile& index);
  void RefuseWriteToDamagedLayout() const;
  int64_t AppendWithinChange(uint8_t* image);
  void WriteEditedWithinChange(int64_t record, uint8_t* image);
  bool KeepBeforeChange(TPagedFile& file, uint64_t offset, uint64_t length);
  void StartJournal();
  bool RollBackUnfinishedChange();
  void FinishRollBack();
  void ReloadAfterRollBack();
  void SyncChangedFiles();

  // Routes the writes of the table and memo files through the journal.
  class TJournalGuard : public TWriteGuard {
   public:
    explicit TJournalGuard(TDbfFile& table) : table_(table) {}
    bool BeforeChange(TPagedFile& file, uint64_t offset, uint64_t length) override {
      return table_.KeepBeforeChange(file, offset, length);
    }

   private:
    TDbfFile& table_;
  };

  TDbfFieldDefs field_defs_;
  TXBaseVersion version_ = TXBaseVersion::xBaseIV;
  uint8_t file_lang_id_ = 0;
  int file_code_page_ = 0;
  int use_code_page_ = 0;
  uint32_t file_locale_ = 0;
  const TDbfFieldDef* lock_field_ = nullptr;
  int lock_user_length_ = 0;
  const TDbfFieldDef* null_field_ = nullptr;
  bool auto_increment_present_ = false;
  bool copy_date_time_as_string_ = false;
  TDateTimeHandling date_time_handling_ = TDateTimeHandling::dtBDETimeStamp;
  std::unique_ptr<TMemoFile> memo_file_;
  std::vector<std::unique_ptr<TTableIndexFile>> index_files_;
  TTableIndexFile* production_index_ = nullptr;
  std::vector<TIndexName> index_names_;
  std::vector<uint8_t> previous_image_;
  std::vector<uint8_t> default_record_;
  std::unique_ptr<TTableJournal> journal_;
  TJournalGuard journal_guard_{*this};
  int durable_depth_ = 0;
  bool force_close_ = false;
  bool layout_damaged_ = false;
  bool records_cut_ = false;
  bool memo_fault_ = false;
  bool memo_blocks_unsound_ = false;
  std::string layout_fault_;
  bool open_production_index_ = true;
  TDbfIndexMissingEvent on_index_missing_;
  TDbfLocaleErrorEvent on_locale_error_;
};

// Holds a durable change of a table for a scope: Commit makes it; leaving the scope without
// it (an exception) abandons it.
class TDurableChange {
 public:
  explicit TDurableChange(TDbfFile& table) : table_(table) { table_.BeginDurableChange(); }
  ~TDurableChange() {
    if (!done_) table_.AbandonDurableChange();
  }
  TDurableChange(const TDurableChange&) = delete;
  TDurableChange& operator=(const TDurableChange&) = delete;

  void Commit() {
    done_ = true;
    table_.CommitDurableChange();
  }

 private:
  TDbfFile& table_;
  bool done_ = false;
};

// Holds a record change of a table's index files for a scope.
class TRecordChange {
 public:
  explicit TRecordChange(TDbfFile& table) : table_(table) { table_.BeginRecordChange(); }
  ~TRecordChange() { table_.EndRecordChange(); }
  TRecordChange(const TRecordChange&) = delete;
  TRecordChange& operator=(const TRecordChange&) = delete;

 private:
  TDbfFile& table_;
};

}  // namespace xdbf::dbf
