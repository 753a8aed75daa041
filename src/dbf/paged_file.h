// The file under every engine file: an optional header held in memory, then equal pages.
//
// Table, memo and index files all derive from TPagedFile. It opens the file in one of eight
// modes, reads and writes the header as one block and pages by number, and keeps several
// processes apart with byte-range locks: table files lock one "virtual" byte per record far
// past the data (so a record lock never blocks a read), index and memo files lock the pages
// themselves. Writes never raise: a failed write sets a sticky flag the caller checks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace xdbf::dbf {

enum class TPagedFileMode {
  ModeNone,
  MemoryCreate,
  MemoryOpen,
  ExclusiveCreate,
  ExclusiveOpen,
  ReadWriteCreate,
  ReadWriteOpen,
  ReadOnly,
};

class TPagedFile;

// Told of every change of a file before it is made, so that what the change overwrites or cuts
// off can be kept first (a rollback journal).
class TWriteGuard {
 public:
  virtual ~TWriteGuard() = default;
  // Bytes [offset, offset + length) of the file are about to be written, or cut off by a
  // shorter length. False stops the change, which then fails like a refused write.
  virtual bool BeforeChange(TPagedFile& file, uint64_t offset, uint64_t length) = 0;
};

// Offset of the virtual lock byte of page 0 (the header); page n locks the byte n below it.
inline constexpr uint32_t kVirtualLockBase = 0xEFFFFFFE;

class TPagedFile {
 public:
  TPagedFile();
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // --- Set-up, only while closed ---
  const std::string& FileName() const { return file_name_; }
  void SetFileName(const std::string& name);
  // A stream for the memory modes, borrowed; without one opening makes a new memory stream.
  void SetStream(platform::TStream* stream);
  TPagedFileMode Mode() const { return mode_; }
  void SetMode(TPagedFileMode mode);
  bool AutoCreate() const { return auto_create_; }
  void SetAutoCreate(bool on) { auto_create_ = on; }
  bool VirtualLocks() const { return virtual_locks_; }
  void SetVirtualLocks(bool on) { virtual_locks_ = on; }

  // --- Opening and closing ---
  // Raises platform::Exception "Open: file not found" for a missing file in a mode that does
  // not create it, and platform::EFOpenError when the file cannot be opened or shared.
  virtual void OpenFile();
  virtual void CloseFile();
  // Deletes the named file; only while closed.
  void DeleteFile();
  bool Active() const { return active_; }
  bool FileCreated() const;
  bool IsSharedAccess() const;
  bool NeedLocks() const { return need_locks_; }
  // Raises EDbfError when the file is open for shared access.
  void CheckExclusiveAccess() const;
  // Switches an open shared file to exclusive use and back; a refused switch stays shared.
  virtual void AcquireExclusive();
  virtual void ReleaseExclusive();
  // The mode to return to after exclusive use, or ModeNone while not switched. Files that
  // follow a table (memo, index) copy it so they are switched back with the table.
  TPagedFileMode TemporaryMode() const { return temporary_mode_; }
  void SetTemporaryMode(TPagedFileMode mode) { temporary_mode_ = mode; }

  // --- Sizes and addressing ---
  uint32_t HeaderOffset() const { return header_offset_; }
  virtual void SetHeaderOffset(uint32_t offset);
  uint32_t HeaderSize() const { return header_size_; }
  virtual void SetHeaderSize(uint32_t size);
  uint32_t RecordSize() const { return record_size_; }
  virtual void SetRecordSize(uint32_t size);
  uint32_t PageSize() const { return page_size_; }
  void SetPageSize(uint32_t size);
  bool PageOffsetByHeader() const { return page_offset_by_header_; }
  virtual void SetPageOffsetByHeader(bool on);
  uint32_t PagesPerRecord() const { return pages_per_record_; }
  uint64_t PageOffset(uint64_t page) const;

  // Pages after the header, from the file length; in shared use the length is asked anew so
  // other processes' appends show at once.
  int64_t RecordCount();
  // Cuts or extends the file to hold exactly count pages.
  void SetRecordCount(int64_t count);
  bool IsRecordPresent(int64_t record);
  // Cuts or extends the file to exactly this many bytes (a rollback puts a file back so).
  void SetFileLength(uint64_t length);
  uint64_t CachedLength() const { return cached_length_; }
  // The file's length as the file system has it now.
  uint64_t ActualLength();

  // --- Header ---
  std::span<uint8_t> Header() { return header_; }
  std::span<const uint8_t> Header() const { return header_; }
  bool HeaderModified() const { return header_modified_; }
  void ReadHeader();
  // Reads the header from the file, dropping changes not yet written (after a rollback).
  void ReloadHeader() {
    header_modified_ = false;
    ReadHeader();
  }
  // Marks the header changed; shared files write it at once, others when closed or re-read.
  virtual void WriteHeader();
  void FlushHeader();

  // --- Records and blocks ---
  // Answers the bytes read: fewer than the record size at the end of the file.
  virtual int ReadRecord(int64_t record, void* buffer);
  virtual void WriteRecord(int64_t record, const void* buffer);
  size_t ReadBlock(void* buffer, size_t size, uint64_t position);
  void WriteBlock(const void* buffer, size_t size, uint64_t position);
  // Walks read records through a read-ahead window of large blocks while they go from a
  // record to its neighbour, and one record at a time when they jump (a walk in key order):
  // from a read-only memory mapping of the file where the file system keeps it coherent with
  // every writer, else with a positioned read. The window is dropped at every BeginWalk and
  // every write of this file, so a walk never serves data read before it started or older than
  // this process's own writes; records past the window's end are read anew, so appends by
  // others show. Reads that must be current (under a record lock, the header) use ReadRecord.
  void BeginWalk() {
    ahead_count_ = 0;
    last_walked_ = 0;
  }
  int ReadRecordAhead(int64_t record, void* buffer);
  // One byte at the current position (just after the last transfer).
  uint8_t ReadChar();
  void WriteChar(uint8_t c);
  virtual void Flush() {}
  // Puts every write made so far on the disk (not a header still held in memory: FlushHeader
  // first); does nothing when nothing was written since. A failure sets the write error flag;
  // answers success.
  bool Sync();
  // Told before every change of the file; borrowed, nullptr for none.
  void SetWriteGuard(TWriteGuard* guard) { write_guard_ = guard; }

  // --- Write errors ---
  bool WriteError() const { return write_error_; }
  void ResetError() { write_error_ = false; }

  // --- Locks (only in shared use; otherwise they succeed at once) ---
  // A wait retries every 10 ms for a few seconds and then answers false, as a refused lock.
  bool LockPage(int64_t page, bool wait);
  void UnlockPage(int64_t page);
  // Whether another handle holds the page's lock; takes no lock (false when not shared).
  bool IsPageLockedByOther(int64_t page);
  virtual bool LockRange(uint64_t offset, uint64_t length, bool wait);
  virtual bool UnlockRange(uint64_t offset, uint64_t length);

 private:
  bool IsMemoryMode() const;
  void AfterTransfer(uint64_t position);
  void NoteLength(uint64_t length);
  void LockAddress(int64_t page, uint64_t& offset, uint64_t& length) const;

  platform::TStream* stream_ = nullptr;
  std::unique_ptr<platform::TStream> owned_stream_;
  std::string file_name_;
  uint32_t header_offset_ = 0;
  uint32_t header_size_ = 0;
  std::vector<uint8_t> header_;
  bool header_modified_ = false;
  uint32_t record_size_ = 0;
  uint32_t page_size_ = 0;
  uint32_t pages_per_record_ = 0;
  bool page_offset_by_header_ = true;
  uint64_t cached_length_ = 0;
  bool needs_recount_ = true;
  int64_t record_count_ = 0;
  int64_t presence_count_ = 0;
  uint64_t position_ = 0;
  TPagedFileMode mode_ = TPagedFileMode::ReadOnly;
  TPagedFileMode user_mode_ = TPagedFileMode::ReadOnly;
  TPagedFileMode temporary_mode_ = TPagedFileMode::ModeNone;
  bool auto_create_ = false;
  bool need_locks_ = false;
  bool virtual_locks_ = true;
  bool active_ = false;
  bool write_error_ = false;
  bool unsynced_ = false;
  TWriteGuard* write_guard_ = nullptr;
  std::vector<uint8_t> ahead_;
  int64_t ahead_first_ = 0;
  int64_t ahead_count_ = 0;
  int64_t last_walked_ = 0;
};

// Holds one page lock to the end of a scope and gives it back on every way out, exceptions
// included. Outside shared use the lock calls succeed at once and release nothing.
class TPageLock {
 public:
  // Takes the lock, waiting a bounded time while another holds it; Held() says whether it was
  // got.
  TPageLock(TPagedFile& file, int64_t page) : file_(file), page_(page) {
    held_ = file_.LockPage(page_, true);
  }
  // Takes over a lock the caller has just taken.
  TPageLock(TPagedFile& file, int64_t page, std::adopt_lock_t) : file_(file), page_(page) {}
  ~TPageLock() { Unlock(); }
  TPageLock(const TPageLock&) = delete;
  TPageLock& operator=(const TPageLock&) = delete;

  bool Held() const { return held_; }
  // Gives the lock back before the scope ends.
  void Unlock() {
    if (held_) file_.UnlockPage(page_);
    held_ = false;
  }

 private:
  TPagedFile& file_;
  int64_t page_;
  bool held_ = true;
};

}  // namespace xdbf::dbf
