// Index files: a multiple-tag ".mdx" file (up to 47 tags in 1024-byte blocks) or a
// single-index file under any other extension (one index in 512-byte blocks).
//
// The headers' layout is in index_header.h. Blocks are allocated at the end of the file or
// taken from the free-block list (free_blocks.cc); the file shrinks only when it is
// initialised again.
//
// TIndexFile reads and writes that layout, builds and compares keys, searches and changes the
// trees, and walks the selected tag in key order with optional key ranges. Everything acts on
// the selected tag, except the record-level calls of the table file (InsertRecord and the rest),
// which keep every tag in step and undo a change on all tags when a distinct tag refuses a key.
// Each tag keeps one path from its root to a leaf entry, the place of the last walk or search;
// more than one place in a file is a TIndexCursor's (index_cursor.h), which owns its place and
// brings the path back to it.
//
// Several processes may share a file. Under shared access each search first re-reads the tag
// header and root, tag headers and changed nodes are written at once, and every record-level
// change holds a file-wide writer lock, so no process changes a node from a stale copy. A walk
// step reads its leaf again (at an edge of the leaf also the tag header and the levels above)
// and descends afresh only when they differ from what it holds. A file nobody else can write
// keeps recently used blocks in memory and writes changed ones in runs when it is flushed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/language_drivers.h"
#include "dbf/paged_file.h"
#include "dbf/table_index.h"
#include "index/block_cache.h"
#include "index/index_header.h"
#include "index/index_keys.h"
#include "index/index_page.h"
#include "index/key_expression.h"
#include "index/node_store.h"

namespace xdbf::dbf {
class TDbfFile;
}

namespace xdbf::index {

// One tag's objects: its cached header, key expression and current path.
struct TTagSlot {
  std::vector<uint8_t> header_cache;
  bool header_changed = false;
  std::unique_ptr<TKeyExpression> parser;
  // The tag's FOR condition: only records it accepts have a key. None without a condition.
  std::unique_ptr<TKeyExpression> filter;
  std::unique_ptr<TIndexPage> root;
  // Geometry from the tag header, recomputed when the header's is inconsistent.
  TTagGeometry geometry;
};

// Everything a caller may want to show about a tag.
struct TTagInfo {
  std::string name;
  std::string expression;
  // The FOR condition; empty when every record has a key.
  std::string filter;
  char key_type = 'C';
  int key_length = 0;
  bool unique = false;
  bool distinct = false;
  bool descending = false;

  // As an index definition describes the tag: an expression key, descending, unique
  // (ixUnique) or distinct (ixPrimary).
  dbf::TIndexOptions Options() const {
    dbf::TIndexOptions options{dbf::TIndexOption::ixExpression};
    if (descending) options += dbf::TIndexOption::ixDescending;
    if (unique) options += dbf::TIndexOption::ixUnique;
    if (distinct) options += dbf::TIndexOption::ixPrimary;
    return options;
  }
};

// The language driver id a table's tags are ordered under: the table's own, or for a level-7
// table the driver its language name stands for (0 when it names none).
int TableLanguageOf(const dbf::TDbfFile& table);

enum class TIndexUniqueType { iuNormal, iuUnique, iuDistinct };
enum class TIndexModifyMode { mmNormal, mmDeleteRecall };
enum class TIndexUpdateMode { umAll, umCurrent };
enum class TSearchKeyType { skEqual, skNotBefore, skAfter };

class TIndexFile : public dbf::TPagedFile, public dbf::TTableIndexFile, private TNodeStore {
 public:
  // Closed, no tag selected, no range, update scope limited to the selected tag.
  explicit TIndexFile(dbf::TDbfFile& table);
  ~TIndexFile() override;

  // --- Set-up, while closed (file name, mode and auto-create come from TPagedFile) ---
  void SetCodePage(int code_page) { code_page_ = code_page; }
  void SetOnLocaleError(dbf::TDbfLocaleErrorEvent handler) {
    on_locale_error_ = std::move(handler);
  }
  dbf::TDbfFile& Table() const { return table_; }

  // --- File level ---
  // Opens the file and reads its tags, or initialises a file this open created. Raises the
  // expression engine's error when a tag's key expression cannot be prepared.
  void Open() override;
  void Close() override;
  bool IsOpen() const { return opened_; }
  bool IsMultipleTag() const { return mdx_; }
  bool ForceClose() const override { return force_close_; }
  bool ForceReadOnly() const { return force_read_only_; }
  // A node failed its checks while the file was being changed; maintenance stops.
  bool Damaged() const { return damaged_; }
  // Level of the tag descriptors: 4 or 7 (3 for a single-index file).
  int TagFormat() const { return tag_format_; }
  const dbf::TCollation& Collation() const { return collation_; }

  void InitialiseFile();
  void ResetTag();
  void CreateTag(const std::string& expression, const std::string& name,
                 dbf::TIndexOptions options);
  void DeleteTag(const std::string& name);

  // A tag build that can be taken back (index_tag_build.cc). The snapshot, taken before the
  // old tag (if any) is deleted and the new one created, remembers the pages in use and the
  // old tag's descriptor; abandoning drops the new tag and every page made since, and puts
  // the old tag back as it was. Multiple-tag files used exclusively only.
  struct TTagBuildSnapshot {
    bool taken = false;
    int64_t pages = 0;
    std::vector<uint8_t> old_descriptor;
    std::string name;
    std::vector<int64_t> free_list;   // as it was: a build may take blocks from it
    std::vector<int64_t> old_blocks;  // the old tag's, freed once the new one is listed
  };
  TTagBuildSnapshot SnapshotBeforeTagBuild(const std::string& name);
  void AbandonTagBuild(const TTagBuildSnapshot& snapshot);
  // After a build that succeeded: the file header listing the new tag is written, then the
  // old tag's blocks go onto the free-block list.
  void FinishTagBuild(const TTagBuildSnapshot& snapshot);
  int FindTag(std::string_view name) const;
  void UseTag(std::string_view name);
  int SelectedTag() const { return selected_; }
  int TagCount() const;
  std::vector<std::string> TagNames() const override;
  TTagInfo DescribeTag(std::string_view name);
  void WriteHeader() override;
  void Flush() override;
  std::string CurrentName() const;
  std::string Expression() const;
  int KeyLength() const;
  char KeyType() const;

  // --- Keys ---
  // The selected tag's key of a record image, in a buffer of this file.
  const uint8_t* BuildKey(const uint8_t* image);
  // Whether the selected tag's FOR condition accepts the record image (true without one).
  bool Accepts(const uint8_t* image);
  // A numeric value in the selected tag's key form; other keys come back unchanged.
  const uint8_t* EncodeNumber(const void* value, TKeyExpression::TResultKind kind);
  int KeyCompare(const uint8_t* a, const uint8_t* b) const { return order_.Compare(a, b); }

  // --- Record changes (the table's, on every tag in the update scope) ---
  bool InsertRecord(int64_t record, const uint8_t* image) override;
  void DeleteRecord(int64_t record, const uint8_t* image) override;
  bool UpdateRecord(int64_t record, const uint8_t* old_image, const uint8_t* new_image) override;
  void MarkDeleted(int64_t record, const uint8_t* image) override;
  [[noreturn]] void RaiseKeyViolation() override;
  // A change mark in the file header makes a change a dying writer leaves half done
  // repairable (index_change_mark.cc).
  void BeginRecordChange() override;
  void EndRecordChange() override;
  bool ChangeInterrupted() const override { return change_interrupted_; }
  void AbandonRecordChange() override;
  void RecoverInterruptedChange() override;
  bool MakeChangesDurable() override;
  void MarkForRepair() override;
  // Whether the file carries the mark of a change whose writer is gone (a reader's question:
  // a writer opening the table has already repaired the file).
  bool LeftMidChange();
  // Whether this open rebuilt the tags after a writer that died in the middle of a change.
  bool RepairedAtOpen() const { return repaired_at_open_; }
  bool HasPendingKeyViolation() const { return !key_violation_.empty(); }
  void SetUpdateScope(TIndexUpdateMode scope);
  // Puts every record of the table into the tags in the update scope (see RebuildTags).
  void FillFromTable();
  // Called now and then while tags are filled, with the work done and the work there is (a
  // unit per record read and per key inserted), and once more when all is done.
  using TFillProgress = std::function<void(int64_t done, int64_t total)>;
  // Answers the report it replaces.
  TFillProgress SetFillProgress(TFillProgress progress) {
    std::swap(fill_progress_, progress);
    return progress;
  }
  // Reports the filling of the tags a repair after a dead writer rebuilds, for every file of
  // the process (the window shows it); answers the report it replaces.
  static TFillProgress SetRepairProgress(TFillProgress progress);
  TIndexUpdateMode UpdateScope() const { return update_scope_; }

  // --- Walking the selected tag ---
  void MoveFirst();
  void MoveLast();
  bool MoveNext();
  bool MovePrior();
  int64_t RecordNumber() const;
  void GotoRecord(int64_t record);
  int SequenceNo();
  void SetSequenceNo(int n);
  int SequenceCount() const;
  // key: KeyLength() bytes in the tag's form.
  bool SeekKey(const uint8_t* key, TSearchKeyType mode);
  void SetKeyRange(const uint8_t* low, const uint8_t* high);
  void ClearKeyRange();
  bool RangeActive() const { return range_active_; }
  void SuspendRange();
  void ResumeRange();
  // While held (calls nest), no other handle changes this file's trees: their record changes
  // wait for the lock every writer takes. A walk over a whole tag holds it so that, once it
  // has found its place afresh, its steps trust the blocks they hold, as a walk of a file
  // nobody else writes does. Other processes' writes wait meanwhile: hold it briefly.
  void HoldWriters();
  void ReleaseWriters();
  // The current entry's key, or nullptr before the first and after the last entry.
  const uint8_t* CurrentKey() const;
  // Where the selected tag's path stands, key ranges included; at an entry also its record
  // and key (nullptr and -1 elsewhere).
  enum class TPathPlace { kBeforeFirst, kEntry, kAfterLast };
  TPathPlace PathPlace(int64_t& record, const uint8_t*& key) const;
  // Moves to the entry of that record and key (KeyLength() bytes); when the record's key is
  // no longer that one, to the record's entry, or where it would be.
  void GotoEntry(int64_t record, const uint8_t* key);
  // Counts every move of any tag's path and every change of the trees: a cursor that finds
  // the count changed since its own last step knows the path is no longer where it left it.
  uint64_t PathMoves() const { return path_moves_; }

  // --- The table's view (TTableIndexFile) ---
  const std::string& IndexFileName() const override { return FileName(); }
  bool WriteError() const override { return TPagedFile::WriteError(); }
  void ResetError() override { TPagedFile::ResetError(); }
  void AcquireExclusive() override;
  void ReleaseExclusive() override;

  // The selected tag's current leaf (tests look at the path).
  TIndexPage* Leaf() const;

 private:
  // --- The node objects' view (TNodeStore) ---
  TNodeForm NodeForm() const override { return TNodeForm{mdx_}; }
  bool ReadNode(int64_t page, uint8_t* buffer) override;
  bool ReadStoredNode(int64_t page, uint8_t* buffer) override;
  void WriteNode(int64_t page, const uint8_t* buffer) override;
  int64_t AllocateNode(const uint8_t* block) override { return AllocatePage(block); }
  bool GrowRoot() override;
  bool BlocksShared() const override { return IsSharedAccess(); }
  void LockBlock(int64_t page) override {
    if (!LockPage(page, true)) RefuseMidChange();
  }
  void UnlockBlock(int64_t page) override { UnlockPage(page); }
  void ReleaseHeaderLock() override;
  void NoteDamage() override;
  bool CountNodeRead() override;
  bool PackingSplits() const override { return packing_splits_; }
  const uint8_t* SearchKey() const override { return search_key_; }
  const TKeyOrder& KeyOrder() const override { return order_; }

  uint32_t BlockSize() const { return block_size_; }
  int NodeHeaderSize() const { return NodeForm().NodeHeaderSize(); }
  int EntryHeaderSize() const { return NodeForm().EntryHeaderSize(); }
  int64_t FirstNodePage() const { return NodeForm().FirstNodePage(); }
  // Whether a block past the tree's blocks is in the file now (or in the cache, which
  // writes it at the flush).
  bool WriteNewNode(int64_t page, const uint8_t* buffer);
  void WriteBlocks(int64_t page, const uint8_t* data, size_t count);
  std::unique_ptr<TIndexPage> NewPage(TTagSlot& slot, TIndexPage* upper);

  // --- Tags, keys, trees and walks: shared by the file's own parts ---
  // With a block, the block is written there first and the counters count it only once it
  // is in the file: -1, with nothing changed, when the file cannot take it.
  int64_t AllocatePage(const uint8_t* block = nullptr);
  int64_t PageAtEnd(int64_t counted);
  void SelectTag(int slot);
  void WriteTagHeader(int slot);
  void WriteFileHeader();
  int MaxTagCount() const;
  // The selected tag's FOR condition text, empty when it has none.
  std::string FilterText() const;
  void ApplyTagSettings();
  void CheckLocale();
  int TableLanguageId() const;
  void NotePathMoved() { ++path_moves_; }
  int DescendToKey(bool insert);
  int PositionAt(int64_t record, const uint8_t* key);
  // key: a buffer that outlives the search (the search keeps pointing at it).
  void ReturnToEntry(int64_t record, const uint8_t* key);
  void ReloadRoot();
  bool AddKey(const uint8_t* image);
  bool AddCurrentKey();
  void RemoveKey(const uint8_t* image);
  void RemoveCurrentKey();
  bool ChangeKey(const uint8_t* old_image, const uint8_t* new_image);
  // Adds the search key after the last entry without a descent when it belongs there.
  bool AppendInOrder();
  void RemoveRange();
  void ReestablishRange(bool keep_position);
  // Shared access only. direction: the way the walk goes next (1, -1, or 0 for either).
  void Resynchronise(bool relative, int direction = 0);

  // Blocks kept in memory while the file is not shared.
  static constexpr size_t kCacheBytes = size_t{32} << 20;

  class TWriterLock;
  class TCounterLock;
  // Another program held a lock this change needs, past the wait: the change stops here and
  // is abandoned (AbandonRecordChange) with the user told "Record locked.".
  [[noreturn]] void RefuseMidChange();
  class TWritersHeld;

  TTagSlot& Slot(int i) { return *slots_[static_cast<size_t>(i)]; }
  uint8_t* SlotHeader(TTagSlot& slot);
  const uint8_t* SlotHeader(const TTagSlot& slot) const;
  uint8_t* SelectedHeader() { return SlotHeader(*current_); }
  const uint8_t* SelectedHeader() const { return SlotHeader(*current_); }
  TTagDescriptor Descriptor(int slot);
  TTagDescriptorView Descriptor(int slot) const;
  int DescriptorSize() const;
  void ReadTags();
  void ReadGeometry(TTagSlot& slot);
  void PrepareSlot(TTagSlot& slot);
  void PrepareSlotOrName(TTagSlot& slot, const std::string& tag_name);
  void EnsureSlotObjects(TTagSlot& slot);
  void SetTagsInUse(int n);
  bool EntryMatchesSearch();
  bool PathUnchanged(const TIndexPage& leaf, int direction);
  void ResynchroniseWithFile(bool relative, int direction);
  void LockWriters();
  void UnlockWriters();
  void WalkToFirst();
  void WalkToLast();
  bool WalkForward();
  bool WalkBack();
  void ResetWalkBudget();
  // Counts a step of the current walk: false past the entries the file can hold, where a
  // damaged tree that a shared walk searches again at every step has led it round a loop.
  bool CountWalkStep();
  void ReloadAfterSwitch();
  // The file's name without its extension, as the file header keeps it.
  std::string StoredName() const;
  void CutFile(int64_t pages);
  // The free-block list (free_blocks.cc).
  bool IsBlockPage(int64_t page);
  void SetFreeListHead(int64_t page);
  int64_t TakeFreeBlock();
  // The blocks on the list that are free, in its order (see free_blocks.cc).
  std::vector<int64_t> FreeList();
  void LinkFreeBlocks(const std::vector<int64_t>& pages, int64_t tail);
  void FreeBlocks(const std::vector<int64_t>& pages);
  std::vector<int64_t> TagBlocks(int64_t header_page);
  std::vector<int64_t> BlocksOfTagAlone(int slot, const std::vector<int64_t>& free_list);
  // Writes the node objects and cached blocks, not the file header.
  void FlushNodes();
  void FillPasses();
  bool StoredChangeMark();
  void WriteChangeMark(bool on);
  void RebuildAfterDeadWriter();

  dbf::TDbfFile& table_;
  bool mdx_ = true;
  uint32_t block_size_ = kMdxBlockSize;
  int tag_format_ = 4;
  std::array<std::unique_ptr<TTagSlot>, kMaxTags> slots_;
  TTagSlot* current_ = nullptr;
  // The empty root the last tag made got; a rebuild that follows at once starts from it.
  int64_t new_tag_root_ = 0;
  int selected_ = -1;
  std::string selected_name_;
  int64_t selected_header_page_ = 0;
  bool opened_ = false;
  bool may_edit_ = false;
  bool force_close_ = false;
  bool force_read_only_ = false;
  bool damaged_ = false;
  // The tag created since damage was met elsewhere in the file: its tree is new and sound,
  // so it is filled and kept while the damaged ones are left alone. -1: none.
  int fresh_slot_ = -1;
  bool range_active_ = false;
  bool packing_splits_ = false;
  // The last descent to insert met a node that could not be split.
  bool split_refused_ = false;
  int range_saved_slot_ = -1;
  TIndexUpdateMode update_scope_ = TIndexUpdateMode::umCurrent;
  TIndexUniqueType unique_mode_ = TIndexUniqueType::iuNormal;
  TIndexModifyMode modify_mode_ = TIndexModifyMode::mmNormal;
  TKeyOrder order_;
  std::array<uint8_t, kKeyBufferSize> current_key_{};
  std::array<uint8_t, kKeyBufferSize> low_key_{};
  std::array<uint8_t, kKeyBufferSize> high_key_{};
  std::array<uint8_t, kKeyBufferSize> build_key_{};
  std::array<uint8_t, kKeyBufferSize> seek_key_{};
  std::array<uint8_t, kDecimalKeyLength> number_key_{};
  const uint8_t* search_key_ = nullptr;
  int64_t search_record_ = -1;
  int code_page_ = 0;
  dbf::TCollation collation_;
  dbf::TDbfLocaleErrorEvent on_locale_error_;
  int64_t header_locked_page_ = -1;
  bool page0_locked_ = false;
  int writer_lock_depth_ = 0;
  // Record changes open (nested), whether this handle's change mark is in the file, and
  // whether a rebuild after a dead writer is running.
  int change_depth_ = 0;
  bool change_marked_ = false;
  bool change_interrupted_ = false;
  bool repairing_ = false;
  bool repaired_at_open_ = false;
  int held_for_walks_ = 0;
  // The current path was read afresh while other writers were held off.
  bool path_trusted_ = false;
  uint64_t path_moves_ = 0;
  int64_t walk_reads_ = 0;
  int64_t walk_steps_ = 0;
  std::string key_violation_;
  std::vector<uint8_t> image_;
  std::string convert_buffer_;
  std::vector<uint8_t> stored_block_;
  // The page after the blocks this handle has made since it opened the file.
  int64_t made_end_ = 0;
  // The free list as last checked, its head last.
  std::vector<int64_t> trusted_free_;
  // Used only while no other process can write the file.
  TBlockCache cache_;
  TFillProgress fill_progress_;
};

// Holds a file's writers off for a scope (see TIndexFile::HoldWriters); nothing for null.
class THeldWriters {
 public:
  explicit THeldWriters(TIndexFile* file) : file_(file) {
    if (file_ != nullptr) file_->HoldWriters();
  }
  ~THeldWriters() {
    if (file_ != nullptr) file_->ReleaseWriters();
  }
  THeldWriters(const THeldWriters&) = delete;
  THeldWriters& operator=(const THeldWriters&) = delete;

 private:
  TIndexFile* file_;
};

}  // namespace xdbf::index
