/*
 * Writes and replays the rollback journal of one table. Lock takes a one-byte region lock on the
 * side file, Start writes a checksummed header of the covered files' old lengths, Keep appends
 * each stretch of old bytes not yet kept as a checksummed entry, MakeDurable syncs, and Clear
 * truncates the journal as the commit point. RollBack reads the whole journal, checks the header,
 * writes entries back until the first that fails, then restores the lengths and syncs the files.
 * Every checksum is seeded with a nonce drawn for the change, so bytes written under another nonce
 * fail the check.
 */
#include "dbf/table_journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/paged_file.h"
#include "platform/durable.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace xdbf::dbf {
namespace {

constexpr uint8_t kMagic[8] = {'x', 'D', 'B', 'F', 'j', 'r', 'n', 1};
// An entry begins with the file number (4 bytes), the length (4) and the offset (8), all
// little-endian; the old bytes and a 4-byte checksum follow.
constexpr size_t kEntryHead = 16;
// Far past any journal's data; the lock says a change is being recorded.
constexpr uint64_t kLockOffset = 0xEFFFFFFF;
// A change holds the journal for a few milliseconds, a bulk append's group for a fraction of
// a second: a writer still waiting after this is stuck, and its user is told so.
constexpr auto kLockWait = std::chrono::seconds(30);

// Folds the bytes in one at a time, xor then multiply, from a start value mixed with the seed;
// with the change's nonce as seed, bytes written during another change do not pass.
uint32_t Checksum(uint32_t seed, const uint8_t* bytes, size_t size) {
  uint32_t hash = 2166136261u ^ seed;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

[[noreturn]] void RaiseJournalError() {
  RaiseDbfError<EDbfWriteError>(kMsgWriteError);
}

}  // namespace

std::string TTableJournal::PathFor(const std::string& table_path) {
  return table_path + "-journal";
}

TTableJournal::TTableJournal(std::string table_path) : path_(PathFor(table_path)) {}

TTableJournal::~TTableJournal() {
  Unlock();
}

void TTableJournal::Lock() {
  if (locked_) return;
  // The stream is opened once per object; when the open throws, stream_ stays null and the next
  // Lock tries again.
  if (!stream_) {
    try {
      // When CreateNew reports that it made the file, the containing folder is synced so that the
      // new name survives a power cut.
      if (platform::TFileStream::CreateNew(path_))
        platform::SyncToDisk(platform::ContainingFolder(path_));
      stream_ = platform::TFileStream::Open(path_, platform::FileSharing::kShared);
    } catch (const platform::Exception&) {
      RaiseJournalError();
    }
  }
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  // Polls every 5 ms while another holder has the byte (kViolation); any other refusal, or waiting
  // past the deadline, raises with kMsgRecordLocked at once.
  for (;;) {
    const platform::LockResult result = stream_->LockRegion(kLockOffset, 1);
    if (result == platform::LockResult::kGranted) break;
    if (result != platform::LockResult::kViolation || std::chrono::steady_clock::now() > give_up)
      RaiseDbfError(kMsgRecordLocked);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  locked_ = true;
}

void TTableJournal::Unlock() {
  // Recording stops even when no lock is held, so a Keep after Unlock records nothing; the
  // destructor relies on this too.
  recording_ = false;
  if (!locked_) return;
  stream_->UnlockRegion(kLockOffset, 1);
  locked_ = false;
}

bool TTableJournal::IsHot() {
  uint8_t magic[sizeof kMagic];
  // False without the lock; a journal emptied by Clear, or one shorter than the magic, reads short
  // and is not hot.
  return locked_ && stream_->ReadAt(0, magic, sizeof magic) == sizeof magic &&
         std::memcmp(magic, kMagic, sizeof magic) == 0;
}

void TTableJournal::RollBack(const std::vector<TPagedFile*>& files) {
  // What goes back is not itself kept.
  recording_ = false;
  const uint64_t size = stream_->Size();
  std::vector<uint8_t> journal(size);
  // The whole journal is read into memory; a short read raises, while a journal under 16 bytes or
  // without the magic holds no change and is left alone.
  if (stream_->ReadAt(0, journal.data(), journal.size()) != journal.size()) RaiseJournalError();
  if (size < 16 || std::memcmp(journal.data(), kMagic, sizeof kMagic) != 0) return;
  const uint32_t nonce = GetLE32(&journal[8]);
  const uint32_t count = GetLE32(&journal[12]);
  // The header is 16 bytes plus 8 per file, followed by its checksum; with two files, the header
  // checksum sits at 32 and the first entry at 36.
  const uint64_t header_end = 16 + uint64_t{count} * 8;
  // A header cut short was never synced, and nothing it would have covered was changed.
  if (count > 16 || size < header_end + 4 ||
      GetLE32(&journal[header_end]) != Checksum(nonce, journal.data(), header_end))
    return;
  // An entry for a file number that is out of range, null or inactive is walked past, not written
  // back.
  auto file_of = [&](uint32_t no) -> TPagedFile* {
    return no < files.size() && files[no] && files[no]->Active() ? files[no] : nullptr;
  };
  // Stops at the first entry whose length overruns the journal or whose checksum fails.
  for (uint64_t at = header_end + 4; at + kEntryHead + 4 <= size;) {
    const uint32_t no = GetLE32(&journal[at]);
    const uint32_t length = GetLE32(&journal[at + 4]);
    const uint64_t offset = GetLE64(&journal[at + 8]);
    // Written as a subtraction so that a huge length cannot overflow at + length; the loop
    // condition keeps the right side from going below zero.
    if (length > size - at - kEntryHead - 4) break;
    const uint64_t sum_at = at + kEntryHead + length;
    if (GetLE32(&journal[sum_at]) != Checksum(nonce, &journal[at], kEntryHead + length)) break;
    if (TPagedFile* file = file_of(no)) file->WriteBlock(&journal[at + kEntryHead], length, offset);
    at = sum_at + 4;
  }
  // The lengths are restored after the bytes: a stretch the change cut off was rewritten by its
  // entry first, and what the change appended is cut off here.
  for (uint32_t no = 0; no < count; ++no) {
    if (TPagedFile* file = file_of(no)) file->SetFileLength(GetLE64(&journal[16 + no * 8]));
  }
  // Every present file is synced, even one no entry touched, before the caller may clear the
  // journal.
  for (TPagedFile* file : files) {
    if (file && file->Active() && !file->Sync()) RaiseJournalError();
  }
}

void TTableJournal::Start(const std::vector<uint64_t>& lengths) {
  // Header layout: magic (8), nonce (4), file count (4), one 8-byte length per file, checksum (4).
  nonce_ = static_cast<uint32_t>(std::random_device{}());
  lengths_ = lengths;
  // One empty map per covered file, indexed by the file number Keep receives.
  kept_.assign(lengths.size(), {});
  std::vector<uint8_t> header(16 + lengths.size() * 8 + 4);
  std::copy(std::begin(kMagic), std::end(kMagic), header.begin());
  PutLE32(&header[8], nonce_);
  PutLE32(&header[12], static_cast<uint32_t>(lengths.size()));
  for (size_t i = 0; i < lengths.size(); ++i) PutLE64(&header[16 + i * 8], lengths[i]);
  PutLE32(&header[header.size() - 4], Checksum(nonce_, header.data(), header.size() - 4));
  end_ = 0;
  recording_ = true;
  // When the header cannot be written, recording is off, and every Keep then answers false.
  if (!Append(header)) recording_ = false;
}

bool TTableJournal::Append(const std::vector<uint8_t>& bytes) {
  // Writes at end_, not at the stream's end, so the reset of end_ in Start overwrites any older
  // content from offset 0.
  if (stream_->WriteAt(end_, bytes.data(), bytes.size()) != bytes.size()) return false;
  end_ += bytes.size();
  unsynced_ = true;
  return true;
}

// file_no must be below the count given to Start. The range is clipped at the file's length before
// the change, since RollBack's SetFileLength removes anything past it. Example: old length 1000
// and Keep(900, 200) keeps only [900, 1000). An offset at or past that length keeps nothing and
// answers true.
bool TTableJournal::Keep(TPagedFile& file, int file_no, uint64_t offset, uint64_t length) {
  if (!recording_) return false;
  const auto no = static_cast<size_t>(file_no);
  const uint64_t end = std::min(offset + length, lengths_[no]);
  std::map<uint64_t, uint64_t>& kept = kept_[no];
  // The stretches of [offset, end) not kept yet, each kept once.
  for (uint64_t at = offset; at < end;) {
    // Example: with [0, 100) kept, Keep(50, 100) jumps from 50 to 100 through the stretch that
    // covers 50, then writes one entry for [100, 150).
    auto next = kept.upper_bound(at);
    if (next != kept.begin() && std::prev(next)->second > at) {
      at = std::prev(next)->second;
      continue;
    }
    // The stretch ends where the next kept one starts, so kept stretches never overlap.
    const uint64_t stop = std::min(end, next == kept.end() ? end : next->first);
    std::vector<uint8_t> entry(kEntryHead + (stop - at) + 4);
    PutLE32(&entry[0], static_cast<uint32_t>(file_no));
    PutLE32(&entry[4], static_cast<uint32_t>(stop - at));
    PutLE64(&entry[8], at);
    const size_t got = file.ReadBlock(&entry[kEntryHead], stop - at, at);
    // What the file no longer holds (another program cut it) needs no keeping.
    std::fill(entry.begin() + static_cast<std::ptrdiff_t>(kEntryHead + got), entry.end() - 4, 0);
    PutLE32(&entry[entry.size() - 4], Checksum(nonce_, entry.data(), entry.size() - 4));
    if (!Append(entry)) return false;
    // The stretch is marked kept only after its entry was written, so a failed append leaves it to
    // be kept again.
    kept[at] = stop;
    at = stop;
  }
  return true;
}

bool TTableJournal::MakeDurable() {
  // Syncs only when something was written or truncated since the last sync.
  if (!unsynced_) return true;
  if (!stream_->Sync()) return false;
  unsynced_ = false;
  return true;
}

bool TTableJournal::Clear() {
  recording_ = false;
  kept_.clear();
  end_ = 0;
  // A failed truncation answers false with recording already off; otherwise the empty journal is
  // synced, and only a successful sync commits the change.
  if (!stream_->SetSize(0)) return false;
  unsynced_ = true;
  return MakeDurable();
}

}  // namespace xdbf::dbf
