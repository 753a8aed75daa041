#include "dbf/memo_file.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"

namespace xdbf::dbf {

namespace {

constexpr uint8_t kTerminator = 0x1A;
// First word of a dBase level-4/7 memo block; without it the memo ends with 0x1A instead.
constexpr uint32_t kDbaseMemoSignature = 0x0008FFFF;
// FoxPro memo block type for text.
constexpr uint32_t kFoxProTextType = 1;
constexpr uint32_t kDefaultBlockLength = 512;

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

// --- TMemoFile ---

TMemoFile::TMemoFile(TXBaseVersion version, TPagedFileMode table_temporary_mode)
    : version_(version) {
  SetTemporaryMode(table_temporary_mode);
}

TMemoFile::~TMemoFile() = default;

void TMemoFile::Open() {
  if (opened_) return;
  SetPageOffsetByHeader(false);
  OpenFile();
  // A header kept from an earlier open is read again: the file may have changed since.
  if (HeaderSize() == kMemoHeaderSize)
    ReadHeader();
  else
    SetHeaderSize(kMemoHeaderSize);
  if (version_ == TXBaseVersion::xBaseIII) Header()[16] = 3;
  SetVirtualLocks(false);
  if (FileCreated()) {
    uint32_t requested = requested_block_length_;
    // Rounded up, so with a length that does not divide 512 no memo lands inside the header.
    SetNextFreeBlock(
        requested != 0 && requested <= kMemoHeaderSize ? CeilDiv(kMemoHeaderSize, requested) : 1);
    SetBlockLength(requested);
    WriteHeader();
  }
  if (BlockLength() == 0 && version_ == TXBaseVersion::xFoxPro) {
    SetBlockLength(kDefaultBlockLength);
    WriteHeader();
  }
  // A dBase header without a block length (left unset by level-3 writers) gets the dBase
  // default of 512 in memory only; any other length is used as it stands, since reading and
  // writing below work for every length from 1 up.
  uint32_t length = BlockLength();
  if (length == 0) length = kDefaultBlockLength;
  SetRecordSize(length);
  MarkOpened(std::max(length, kMemoHeaderSize) + 2);
}

void TMemoFile::MarkOpened(size_t buffer_size) {
  block_buffer_.assign(buffer_size, 0);
  opened_ = true;
}

void TMemoFile::Close() {
  if (!opened_) return;
  CloseFile();
  block_buffer_.clear();
  block_buffer_.shrink_to_fit();
  opened_ = false;
}

uint64_t TMemoFile::FileLength() {
  // In shared use this asks the file anew, so other processes' appends are seen.
  RecordCount();
  return CachedLength();
}

int64_t TMemoFile::FirstDataBlock() const {
  return static_cast<int64_t>(CeilDiv(kMemoHeaderSize, RecordSize()));
}

size_t TMemoFile::ChunkLength() const {
  // Blocks shorter than 512 bytes are read 512 bytes at a time: a memo's bytes run on through
  // consecutive blocks, so the result is the same, with fewer reads and room for the 8-byte
  // memo header even when a block is smaller than that.
  return std::max<size_t>(RecordSize(), kMemoHeaderSize);
}

size_t TMemoFile::ReadChunk(uint64_t position, uint64_t file_length) {
  if (position >= file_length) return 0;
  size_t got = ReadBlock(block_buffer_.data(), ChunkLength(), position);
  std::memset(block_buffer_.data() + got, 0, block_buffer_.size() - got);
  return got;
}

void TMemoFile::ReadMemo(int64_t first_block, std::string& out) {
  out.clear();
  const uint32_t length = RecordSize();
  if (!opened_ || first_block <= 0 || length == 0) return;
  const uint64_t file_length = FileLength();
  // Checked by division so a hostile block number cannot overflow the offset.
  if (file_length == 0 || static_cast<uint64_t>(first_block) > (file_length - 1) / length) return;
  const uint64_t start = static_cast<uint64_t>(first_block) * length;
  size_t got = ReadChunk(start, file_length);
  if (got == 0) return;

  const int64_t text_length = MemoLength();
  if (text_length < 0) {
    ReadTerminatedMemo(start, got, file_length, out);
    return;
  }
  // Never reserve more than the file still holds, whatever the length word claims.
  const uint64_t text_start = start + 8;
  if (text_start >= file_length) return;
  uint64_t wanted =
      std::min<uint64_t>(static_cast<uint64_t>(text_length), file_length - text_start);
  out.resize(static_cast<size_t>(wanted));
  out.resize(ReadBlock(out.data(), out.size(), text_start));
}

int64_t TMemoFile::MemoBlocks(int64_t first_block) {
  const uint32_t length = RecordSize();
  if (!opened_ || first_block <= 0 || length == 0) return 0;
  const uint64_t file_length = FileLength();
  if (file_length == 0 || static_cast<uint64_t>(first_block) > (file_length - 1) / length) return 0;
  const uint64_t start = static_cast<uint64_t>(first_block) * length;
  const size_t got = ReadChunk(start, file_length);
  if (got == 0) return 0;
  const int64_t text_length = MemoLength();
  uint64_t bytes = 0;
  if (text_length >= 0) {
    bytes = 8 + static_cast<uint64_t>(text_length);
  } else {
    // The second terminator is left out: some writers leave it off, or it may be the first
    // byte of the next block, which would then seem shared.
    std::string text;
    ReadTerminatedMemo(start, got, file_length, text);
    bytes = text.size() + 1;
  }
  bytes = std::min(bytes, file_length - start);
  return static_cast<int64_t>(CeilDiv(bytes, length));
}

void TMemoFile::ReadTerminatedMemo(uint64_t position, size_t valid, uint64_t file_length,
                                   std::string& out) {
  const size_t chunk = ChunkLength();
  const uint8_t* buffer = block_buffer_.data();
  for (;;) {
    // Every 0x1A is looked at, so a lone one inside the text does not end the memo. Past a
    // short read the buffer holds zeros, so text running into the end of the file ends there.
    for (size_t p = 0; p + 1 < chunk && p < valid; ++p) {
      if (buffer[p] == kTerminator && (buffer[p + 1] == kTerminator || buffer[p + 1] == 0)) {
        out.append(reinterpret_cast<const char*>(buffer), p);
        return;
      }
    }
    out.append(reinterpret_cast<const char*>(buffer), valid);
    if (valid < chunk) return;  // the end of the file
    // The byte after the chunk's last byte starts the next chunk.
    const uint8_t last = buffer[chunk - 1];
    position += chunk;
    valid = ReadChunk(position, file_length);
    if (valid == 0) return;
    if (last == kTerminator && (buffer[0] == kTerminator || buffer[0] == 0)) {
      out.pop_back();
      return;
    }
  }
}

void TMemoFile::WriteMemo(int64_t& first_block, int64_t read_length, std::string_view text) {
  if (text.empty()) {
    first_block = 0;
    return;
  }
  const uint32_t length = RecordSize();
  const bool level3 = version_ == TXBaseVersion::xBaseIII;
  const uint64_t header_bytes = level3 ? 0 : 8;
  const uint64_t terminator_bytes = level3 ? 2 : 0;
  const uint64_t total = header_bytes + text.size() + terminator_bytes;
  // No blocks to write to (the null memo file, or not opened), or a length the header word
  // cannot hold: refuse loudly instead of losing the text.
  if (!opened_ || length == 0 || total > UINT32_MAX) RaiseDbfError<EDbfWriteError>(kMsgWriteError);

  const uint64_t blocks_needed = CeilDiv(total, length);
  const uint64_t blocks_held = read_length > 0 ? CeilDiv(read_length, length) : 0;
  const uint64_t file_length = FileLength();
  // Writing in place needs a first block that lies after the header and inside the file.
  const bool in_place = blocks_needed <= blocks_held && first_block >= FirstDataBlock() &&
                        file_length > 0 &&
                        static_cast<uint64_t>(first_block) <= (file_length - 1) / length;
  // Waits for other writers. A lock that fails for another reason stops the write: without
  // it another writer could take the same blocks and overwrite one of the two texts.
  std::optional<TPageLock> header_lock;
  if (!in_place) {
    header_lock.emplace(*this, 0);
    if (!header_lock->Held()) RaiseDbfError(kMsgRecordLocked);
    first_block = AllocateAtEnd();
  }

  uint8_t memo_header[8];
  if (version_ == TXBaseVersion::xFoxPro) {
    PutBE32(memo_header, kFoxProTextType);
    PutBE32(memo_header + 4, static_cast<uint32_t>(text.size()));
  } else {
    PutLE32(memo_header, kDbaseMemoSignature);
    PutLE32(memo_header + 4, static_cast<uint32_t>(total));
  }
  // The whole run of blocks goes out in one write, so a memo costs one write whatever the
  // block length (a file of 1-byte blocks would otherwise take one write per byte). The write
  // passes the write guard like any other, so bytes it overwrites are still journaled.
  std::string run(static_cast<size_t>(blocks_needed * length), ' ');
  std::memcpy(run.data(), memo_header, header_bytes);
  std::memcpy(run.data() + header_bytes, text.data(), text.size());
  if (terminator_bytes > 0) std::memset(run.data() + header_bytes + text.size(), kTerminator, 2);
  const uint64_t run_start = static_cast<uint64_t>(first_block) * length;
  WriteBlock(run.data(), run.size(), run_start);
  // A write past the remembered end leaves that length behind; it is learnt anew so later
  // reads and appends of this handle see the new blocks.
  if (run_start + run.size() > CachedLength()) ActualLength();
  if (!in_place) {
    SetNextFreeBlock(first_block + static_cast<int64_t>(blocks_needed));
    WriteHeader();
  }
}

TMemoFile::TEnd TMemoFile::End() {
  if (!opened_ || !Active()) return {};
  return {ActualLength(), std::vector<uint8_t>(Header().begin(), Header().end())};
}

void TMemoFile::TakeBackTo(const TEnd& end, uint64_t written_end) {
  if (!opened_ || !Active() || end.header.size() != Header().size()) return;
  const uint64_t length = ActualLength();
  if (length == end.length || length != written_end) return;
  // Under the header lock, as blocks are taken: nobody allocates while the file is cut.
  TPageLock header_lock(*this, 0);
  if (!header_lock.Held() || ActualLength() != written_end) return;
  SetFileLength(end.length);
  std::copy(end.header.begin(), end.header.end(), Header().begin());
  WriteHeader();
}

int64_t TMemoFile::AllocateAtEnd() {
  if (IsSharedAccess()) {
    ReadHeader();
    // Re-reading dropped the level mark set at open; keep it for the coming header write.
    if (version_ == TXBaseVersion::xBaseIII) Header()[16] = 3;
  }
  // The header's next free block is not trusted: one inside the header or among the blocks
  // memos use would overwrite them, one past the end would leave a hole. Blocks are never
  // reused, so the first block past the file's last one is always free; the file system's
  // length is asked, since another writer's blocks may be missing from the one remembered.
  const uint64_t end_block = CeilDiv(ActualLength(), RecordSize());
  return std::max(FirstDataBlock(), static_cast<int64_t>(end_block));
}

// --- TDbaseMemoFile ---

uint32_t TDbaseMemoFile::BlockLength() {
  if (TableVersion() == TXBaseVersion::xBaseIII) return kDefaultBlockLength;
  return Header().size() >= 22 ? GetLE16(Header().data() + 20) : 0;
}

int64_t TDbaseMemoFile::MemoLength() {
  const uint8_t* block = BlockBuffer().data();
  if (BlockBuffer().size() < 8 || GetLE32(block) != kDbaseMemoSignature) return -1;
  // A total below the 8 header bytes is damage; it reads as an empty memo.
  return std::max<int64_t>(int64_t{GetLE32(block + 4)} - 8, 0);
}

int64_t TDbaseMemoFile::NextFreeBlock() {
  return Header().size() >= 4 ? GetLE32(Header().data()) : 0;
}

void TDbaseMemoFile::SetNextFreeBlock(int64_t block) {
  if (Header().size() >= 4) PutLE32(Header().data(), static_cast<uint32_t>(block));
}

void TDbaseMemoFile::SetBlockLength(uint32_t length) {
  if (Header().size() >= 22) PutLE16(Header().data() + 20, static_cast<uint16_t>(length));
}

// --- TFoxProMemoFile ---

uint32_t TFoxProMemoFile::BlockLength() {
  return Header().size() >= 8 ? GetBE16(Header().data() + 6) : 0;
}

int64_t TFoxProMemoFile::MemoLength() {
  if (BlockBuffer().size() < 8) return 0;
  return GetBE32(BlockBuffer().data() + 4);
}

int64_t TFoxProMemoFile::NextFreeBlock() {
  return Header().size() >= 4 ? GetBE32(Header().data()) : 0;
}

void TFoxProMemoFile::SetNextFreeBlock(int64_t block) {
  if (Header().size() >= 4) PutBE32(Header().data(), static_cast<uint32_t>(block));
}

void TFoxProMemoFile::SetBlockLength(uint32_t length) {
  if (Header().size() >= 8) PutBE16(Header().data() + 6, static_cast<uint16_t>(length));
}

// --- TNullMemoFile ---

void TNullMemoFile::Open() {
  if (Opened()) return;
  // No header and no blocks: the block length stays 0, so every memo reads empty.
  MarkOpened(2);
}

}  // namespace xdbf::dbf
