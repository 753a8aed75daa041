/*
 * Reads and writes a file, or an in-memory stream, as a header followed by equal pages, with a
 * record being one or more pages. The mode, name and stream must be set before OpenFile, since
 * those setters are ignored while the file is active. The file length, record count and header
 * bytes are cached, and shared modes ask the stream for its size again. Shared modes also lock
 * regions before writes. Every write first passes the optional write guard. Failed writes set
 * write_error_ instead of raising, and Sync reports that.
 */
#include "dbf/paged_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "dbf/dbf_errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::dbf {

using platform::FileSharing;
using platform::LockResult;
using platform::TFileStream;

namespace {

// With 100-byte records the read-ahead window holds 262144 / 100 = 2621 records.
constexpr int64_t kReadAheadBytes = 256 * 1024;
// Our own writers hold a lock for milliseconds; another program still holding it after this is
// stuck or waits on its user, and ours is told "Record locked." instead of hanging with it.
constexpr auto kLockWait = std::chrono::seconds(5);

// Only the two exclusive modes deny sharing and only the two read-write modes allow shared
// writing; every other mode, memory modes included, maps to read-only.
FileSharing SharingOf(TPagedFileMode mode) {
  switch (mode) {
    case TPagedFileMode::ExclusiveCreate:
    case TPagedFileMode::ExclusiveOpen:
      return FileSharing::kExclusive;
    case TPagedFileMode::ReadWriteCreate:
    case TPagedFileMode::ReadWriteOpen:
      return FileSharing::kShared;
    default:
      return FileSharing::kReadOnly;
  }
}

}  // namespace

TPagedFile::TPagedFile() = default;

// The qualified call runs this class's CloseFile, so a modified header is flushed before the
// stream is released.
TPagedFile::~TPagedFile() {
  TPagedFile::CloseFile();
}

void TPagedFile::SetFileName(const std::string& name) {
  if (!active_) file_name_ = name;
}

// Any stream this object owned is dropped; the caller keeps ownership of the stream it passes in.
void TPagedFile::SetStream(platform::TStream* stream) {
  if (active_) return;
  owned_stream_.reset();
  stream_ = stream;
}

void TPagedFile::SetMode(TPagedFileMode mode) {
  if (!active_) mode_ = mode;
}

bool TPagedFile::IsMemoryMode() const {
  return mode_ == TPagedFileMode::MemoryCreate || mode_ == TPagedFileMode::MemoryOpen;
}

bool TPagedFile::FileCreated() const {
  return mode_ == TPagedFileMode::MemoryCreate || mode_ == TPagedFileMode::ExclusiveCreate ||
         mode_ == TPagedFileMode::ReadWriteCreate;
}

bool TPagedFile::IsSharedAccess() const {
  return mode_ == TPagedFileMode::ReadWriteCreate || mode_ == TPagedFileMode::ReadWriteOpen ||
         mode_ == TPagedFileMode::ReadOnly;
}

void TPagedFile::CheckExclusiveAccess() const {
  if (IsSharedAccess()) RaiseDbfError(kMsgNeedExclusiveAccess);
}

// user_mode_ keeps the mode as set, so a promotion to a create mode below is undone on failure and
// again by CloseFile.
void TPagedFile::OpenFile() {
  if (active_) return;
  user_mode_ = mode_;
  if (IsMemoryMode()) {
    // Memory mode without a supplied stream starts from an empty memory stream, so it counts as
    // created.
    if (!stream_) {
      mode_ = TPagedFileMode::MemoryCreate;
      owned_stream_ = std::make_unique<platform::TMemoryStream>();
      stream_ = owned_stream_.get();
    }
  } else {
    if (!platform::PathExists(file_name_)) {
      // A file copied from Windows may differ from the name asked for in letter case only.
      if (std::optional<std::string> found = platform::FindFileIgnoringCase(file_name_))
        file_name_ = *found;
    }
    if (!platform::PathExists(file_name_)) {
      // With auto-create a missing file is created instead of reported; ReadOnly is promoted to a
      // shared read-write create.
      if (auto_create_) {
        if (mode_ == TPagedFileMode::ExclusiveOpen) mode_ = TPagedFileMode::ExclusiveCreate;
        if (mode_ == TPagedFileMode::ReadWriteOpen || mode_ == TPagedFileMode::ReadOnly)
          mode_ = TPagedFileMode::ReadWriteCreate;
      }
      if (!FileCreated()) {
        mode_ = user_mode_;
        throw platform::Exception(platform::Format(kMsgFileNotFound, {file_name_}));
      }
      TFileStream::CreateEmpty(file_name_);
    }
    try {
      owned_stream_ = TFileStream::Open(file_name_, SharingOf(mode_));
    } catch (...) {
      mode_ = user_mode_;
      throw;
    }
    stream_ = owned_stream_.get();
    // Create modes truncate a file that already existed.
    if (FileCreated()) stream_->SetSize(0);
  }
  NoteLength(stream_->Size());
  // Only shared modes take real locks; exclusive and memory modes never lock.
  need_locks_ = IsSharedAccess();
  active_ = true;
}

void TPagedFile::CloseFile() {
  if (!active_) return;
  FlushHeader();
  // A memory stream is kept across a close, so its contents survive a reopen.
  if (!IsMemoryMode()) {
    owned_stream_.reset();
    stream_ = nullptr;
  }
  mode_ = user_mode_;
  active_ = false;
  need_locks_ = false;
  presence_count_ = 0;
}

void TPagedFile::DeleteFile() {
  if (!active_) platform::DeleteFile(file_name_);
}

void TPagedFile::AcquireExclusive() {
  if (temporary_mode_ != TPagedFileMode::ModeNone || !IsSharedAccess()) return;
  temporary_mode_ =
      mode_ == TPagedFileMode::ReadOnly ? TPagedFileMode::ReadOnly : TPagedFileMode::ReadWriteOpen;
  CloseFile();
  mode_ = TPagedFileMode::ExclusiveOpen;
  try {
    // On failure ReleaseExclusive reopens the file in the shared mode it had before.
    OpenFile();
  } catch (const platform::EFOpenError&) {
    // Another handle still writes: stay shared; the caller learns it from CheckExclusiveAccess.
    ReleaseExclusive();
  }
}

void TPagedFile::ReleaseExclusive() {
  if (temporary_mode_ == TPagedFileMode::ModeNone) return;
  CloseFile();
  mode_ = temporary_mode_;
  temporary_mode_ = TPagedFileMode::ModeNone;
  OpenFile();
}

void TPagedFile::SetHeaderOffset(uint32_t offset) {
  if (offset == header_offset_) return;
  // Pending header bytes are written at the old offset before the offset moves.
  FlushHeader();
  header_offset_ = offset;
  needs_recount_ = true;
}

void TPagedFile::SetHeaderSize(uint32_t size) {
  if (size == header_size_) return;
  FlushHeader();
  // The buffer is zeroed and then filled from the file, so any header edits not yet written are
  // flushed first.
  header_.assign(size, 0);
  header_size_ = size;
  needs_recount_ = true;
  ReadHeader();
}

void TPagedFile::SetRecordSize(uint32_t size) {
  if (size == record_size_) return;
  record_size_ = size;
  // The page size follows the record size, with one page per record, until SetPageSize changes it.
  page_size_ = size;
  pages_per_record_ = size ? 1 : 0;
  needs_recount_ = true;
}

void TPagedFile::SetPageSize(uint32_t size) {
  if (size == page_size_) return;
  page_size_ = size;
  // For example, 1024-byte records with 512-byte pages give 2 pages per record.
  pages_per_record_ = size ? record_size_ / size : 0;
  needs_recount_ = true;
}

void TPagedFile::SetPageOffsetByHeader(bool on) {
  if (on == page_offset_by_header_) return;
  page_offset_by_header_ = on;
  needs_recount_ = true;
}

// When pages are offset by the header, page 0 is the header itself. For example, with offset 0, a
// 32-byte header and 100-byte pages, page 3 starts at 32 + 2 * 100 = 232.
uint64_t TPagedFile::PageOffset(uint64_t page) const {
  if (!page_offset_by_header_) return page * page_size_;
  if (page == 0) return 0;
  return uint64_t{header_offset_} + header_size_ + (page - 1) * page_size_;
}

int64_t TPagedFile::RecordCount() {
  if (active_ && IsSharedAccess()) {
    uint64_t length = stream_->Size();
    if (length != cached_length_) NoteLength(length);
  }
  // For example, a 1032-byte file with a 32-byte header and 100-byte pages holds (1032 - 32) / 100
  // = 10 records.
  if (needs_recount_ && page_size_ > 0 && active_) {
    int64_t data = static_cast<int64_t>(cached_length_);
    if (page_offset_by_header_) data -= int64_t{header_size_} + header_offset_;
    record_count_ = data > 0 ? data / page_size_ : 0;
    needs_recount_ = false;
  }
  return record_count_;
}

void TPagedFile::SetRecordCount(int64_t count) {
  if (count < 0 || count == RecordCount()) return;
  uint64_t length = static_cast<uint64_t>(count) * page_size_;
  if (page_offset_by_header_) length += uint64_t{header_size_} + header_offset_;
  const uint64_t old_length = cached_length_;
  // Only a shrink asks the guard, and it is passed the range the cut removes.
  if (active_ && write_guard_ && length < old_length &&
      !write_guard_->BeforeChange(*this, length, old_length - length)) {
    write_error_ = true;
    return;
  }
  cached_length_ = length;
  record_count_ = count;
  needs_recount_ = false;
  unsynced_ = true;
  if (active_ && !stream_->SetSize(length)) write_error_ = true;
}

uint64_t TPagedFile::ActualLength() {
  if (!active_) return 0;
  const uint64_t length = stream_->Size();
  if (length != cached_length_) NoteLength(length);
  return length;
}

void TPagedFile::SetFileLength(uint64_t length) {
  if (!active_) return;
  // The read-ahead window is dropped because the records it holds may have been cut off.
  ahead_count_ = 0;
  last_walked_ = 0;
  unsynced_ = true;
  if (!stream_->SetSize(length)) write_error_ = true;
  NoteLength(length);
  presence_count_ = 0;
}

bool TPagedFile::IsRecordPresent(int64_t record) {
  // Counts only grow while a table is shared, so the remembered count stays valid there.
  if (!IsSharedAccess() || record > presence_count_) presence_count_ = RecordCount();
  // Record numbers 0 through the count are accepted, both ends included.
  return record >= 0 && record <= presence_count_;
}

void TPagedFile::ReadHeader() {
  FlushHeader();
  if (header_size_ == 0) return;
  size_t got = 0;
  if (active_) {
    uint64_t length = stream_->Size();
    if (length > header_offset_) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(length - header_offset_, header_size_));
      got = stream_->ReadAt(header_offset_, header_.data(), want);
    }
  }
  // Header bytes past the end of the file read as zeros, so a new or short file gives a zeroed
  // header.
  std::memset(header_.data() + got, 0, header_size_ - got);
}

void TPagedFile::WriteHeader() {
  header_modified_ = true;
  // In exclusive and memory modes the header is only marked dirty. It reaches the file at the next
  // flush, which happens on close, on a change of header offset or size, or on ReadHeader.
  if (IsSharedAccess()) FlushHeader();
}

void TPagedFile::FlushHeader() {
  if (!header_modified_ || !active_) return;
  // The guard sees the whole header range before anything is overwritten.
  if (write_guard_ && !write_guard_->BeforeChange(*this, header_offset_, header_.size())) {
    // As a failed write: dropped, and the next reader reads what the file holds.
    write_error_ = true;
    header_modified_ = false;
    return;
  }
  unsynced_ = true;
  size_t written = stream_->WriteAt(header_offset_, header_.data(), header_.size());
  if (written < header_.size()) write_error_ = true;
  position_ = uint64_t{header_offset_} + written;
  if (position_ > cached_length_) NoteLength(position_);
  header_modified_ = false;
}

void TPagedFile::NoteLength(uint64_t length) {
  cached_length_ = length;
  needs_recount_ = true;
}

void TPagedFile::AfterTransfer(uint64_t position) {
  position_ = position;
  if (position > cached_length_) NoteLength(position);
}

size_t TPagedFile::ReadBlock(void* buffer, size_t size, uint64_t position) {
  if (!active_) return 0;
  if (position > cached_length_) NoteLength(position);
  // Region locks are advisory here, so a read never meets another process's lock.
  size_t got = stream_->ReadAt(position, buffer, size);
  // position_ is left after the bytes read, which is where ReadChar and WriteChar continue.
  position_ = position + got;
  return got;
}

void TPagedFile::WriteBlock(const void* buffer, size_t size, uint64_t position) {
  if (!active_) {
    write_error_ = true;
    return;
  }
  if (position > cached_length_) NoteLength(position);
  // The read-ahead window is cleared before any write so it cannot serve bytes the write has
  // replaced.
  ahead_count_ = 0;
  last_walked_ = 0;
  if (write_guard_ && !write_guard_->BeforeChange(*this, position, size)) {
    write_error_ = true;
    return;
  }
  unsynced_ = true;
  size_t written = stream_->WriteAt(position, buffer, size);
  // A short write loses data as surely as an empty one, so both count as failures.
  if (written < size) write_error_ = true;
  position_ = position + written;
}

bool TPagedFile::Sync() {
  // write_error_ is never cleared here, so one failed write makes every later Sync return false.
  if (!active_ || !unsynced_) return !write_error_;
  unsynced_ = false;
  if (!stream_->Sync()) write_error_ = true;
  return !write_error_;
}

int TPagedFile::ReadRecord(int64_t record, void* buffer) {
  if (record < 0) return 0;
  return static_cast<int>(ReadBlock(buffer, record_size_, PageOffset(record)));
}

int TPagedFile::ReadRecordAhead(int64_t record, void* buffer) {
  // Record 0 and below, and a zero record size, skip the window and are read directly.
  if (record < 1 || record_size_ == 0 || !active_) return ReadRecord(record, buffer);
  const bool neighbour =
      last_walked_ == 0 || record == last_walked_ + 1 || record == last_walked_ - 1;
  last_walked_ = record;
  if (record < ahead_first_ || record >= ahead_first_ + ahead_count_) {
    // A jump (a walk in key order) would throw most of a window away: the record alone is
    // read, from the mapping where there is one, else with its own system call.
    if (!neighbour) {
      if (!stream_->CanMap()) return ReadRecord(record, buffer);
      const uint64_t position = PageOffset(record);
      const size_t got = stream_->ReadAtMapped(position, buffer, record_size_);
      AfterTransfer(position + got);
      return static_cast<int>(got);
    }
    const int64_t window = std::max<int64_t>(1, kReadAheadBytes / record_size_);
    // Walking backwards fills the window that ends at the record.
    bool backwards = ahead_count_ > 0 && record == ahead_first_ - 1;
    // For example, with a 2621-record window and the window starting at 5000, reading record 4999
    // loads records 2379 through 4999 and ends at the requested record.
    int64_t first = backwards ? std::max<int64_t>(1, record - window + 1) : record;
    ahead_.resize(static_cast<size_t>(window) * record_size_);
    size_t got =
        ReadBlock(ahead_.data(),
                  static_cast<size_t>(record - first + (backwards ? 1 : window)) * record_size_,
                  PageOffset(first));
    ahead_first_ = first;
    ahead_count_ = static_cast<int64_t>(got / record_size_);
    // A short read near the end of the file can leave the record outside the window; it is then
    // read alone.
    if (record >= ahead_first_ + ahead_count_) return ReadRecord(record, buffer);
  }
  std::memcpy(buffer, ahead_.data() + (record - ahead_first_) * record_size_, record_size_);
  return static_cast<int>(record_size_);
}

void TPagedFile::WriteRecord(int64_t record, const void* buffer) {
  if (record < 0) {
    write_error_ = true;
    return;
  }
  WriteBlock(buffer, record_size_, PageOffset(record));
  if (page_size_ == 0) {
    AfterTransfer(position_);
    return;
  }
  // The cached length grows one page at a time until it covers the write. For example, page size
  // 100, cached length 1032 and a write ending at 1132 add one page, and the record count grows by
  // pages_per_record_.
  while (cached_length_ < position_) {
    cached_length_ += page_size_;
    record_count_ += pages_per_record_;
  }
}

// Reads the single byte at position_, where the previous transfer stopped.
uint8_t TPagedFile::ReadChar() {
  uint8_t c = 0;
  ReadBlock(&c, 1, position_);
  return c;
}

void TPagedFile::WriteChar(uint8_t c) {
  WriteBlock(&c, 1, position_);
}

void TPagedFile::LockAddress(int64_t page, uint64_t& offset, uint64_t& length) const {
  if (virtual_locks_) {
    // Virtual locks are one byte per page, counting down from kVirtualLockBase: page 0 locks the
    // base and page 5 locks base - 5, wrapped to 32 bits. They therefore never overlap data bytes.
    offset = static_cast<uint32_t>(kVirtualLockBase - static_cast<uint32_t>(page));
    length = 1;
  } else {
    offset = PageOffset(static_cast<uint64_t>(page));
    length = record_size_;
  }
}

bool TPagedFile::LockPage(int64_t page, bool wait) {
  // Without locks every page counts as locked at once.
  if (!need_locks_) return true;
  uint64_t offset, length;
  LockAddress(page, offset, length);
  return LockRange(offset, length, wait);
}

void TPagedFile::UnlockPage(int64_t page) {
  if (!need_locks_) return;
  uint64_t offset, length;
  LockAddress(page, offset, length);
  UnlockRange(offset, length);
}

bool TPagedFile::IsPageLockedByOther(int64_t page) {
  if (!need_locks_ || !active_) return false;
  uint64_t offset, length;
  LockAddress(page, offset, length);
  return stream_->IsRegionLockedByOther(offset, length);
}

bool TPagedFile::LockRange(uint64_t offset, uint64_t length, bool wait) {
  if (!active_) return false;
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    LockResult result = stream_->LockRegion(offset, length);
    if (result == LockResult::kGranted) return true;
    // Only a lock held by someone else (kViolation) is retried, and only when waiting was asked
    // for. Any other result fails at once.
    if (result != LockResult::kViolation || !wait) return false;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    // Retries every 10 ms until kLockWait has passed, about 500 attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TPagedFile::UnlockRange(uint64_t offset, uint64_t length) {
  return active_ && stream_->UnlockRegion(offset, length);
}

}  // namespace xdbf::dbf
