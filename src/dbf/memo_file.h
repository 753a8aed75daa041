// Memo files: the variable-length contents of a table's memo fields, kept beside the table.
//
// A memo file is a row of equal blocks numbered from 0 at the file start; its first 512 bytes
// are a header holding the next free block and (except dBase level 3) the block length. A
// memo fills consecutive blocks from the first block the record names. Blocks are only ever
// taken from the end of the file, under a real lock on block 0, and are never reused.
//
// TDbaseMemoFile serves table levels 3, 4 and 7 (".dbt"), TFoxProMemoFile FoxPro tables
// (".fpt"), and TNullMemoFile stands in when the memo file is missing: every memo reads empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/field_types.h"
#include "dbf/paged_file.h"

namespace xdbf::dbf {

// Size of the header at the start of every memo file.
inline constexpr uint32_t kMemoHeaderSize = 512;

class TMemoFile : public TPagedFile {
 public:
  // The memo file follows the table's temporary exclusive mode, so it is switched back with
  // the table after exclusive use.
  TMemoFile(TXBaseVersion version, TPagedFileMode table_temporary_mode);
  ~TMemoFile() override;

  TXBaseVersion TableVersion() const { return version_; }
  // Block length for a file this open creates; 0 takes it from an existing file's header.
  uint32_t RequestedBlockLength() const { return requested_block_length_; }
  void SetRequestedBlockLength(uint32_t length) { requested_block_length_ = length; }
  bool Opened() const { return opened_; }

  // Opens the file in the mode set beforehand and reads its header; a new file gets its header
  // written. Raises what OpenFile raises for a missing or refused file.
  virtual void Open();
  virtual void Close();

  // The raw bytes of the memo starting at first_block; empty for block 0, a block past the
  // end of the file or a file without blocks. Never raises; stops at the end of the file.
  void ReadMemo(int64_t first_block, std::string& out);
  // How many blocks the memo starting at first_block takes: its length word with the block
  // header, or its text and first terminator, never counting past the end of the file; 0 for
  // block 0 or a block past the end. Never raises.
  int64_t MemoBlocks(int64_t first_block);
  // Stores text and answers its first block in first_block: in place when it fits into the
  // blocks of read_length (the memo's length as it was read), else in new blocks at the end;
  // empty text gives block 0. A failed block write only sets WriteError(). Raises
  // EDbfWriteError when the file has no blocks to write to (see TNullMemoFile).
  void WriteMemo(int64_t& first_block, int64_t read_length, std::string_view text);

  // Where the file ends and what its header says, taken before memos are written for a
  // record that may yet be refused.
  struct TEnd {
    uint64_t length = 0;
    std::vector<uint8_t> header;
  };
  TEnd End();
  // Takes back the blocks written since `end` was taken, and puts the header back, when the
  // file still ends at written_end (the end after this writer's last memo): blocks another
  // program added after them are never cut off.
  void TakeBackTo(const TEnd& end, uint64_t written_end);

  // The header's block length (0 when unset); the block length in use is RecordSize().
  virtual uint32_t BlockLength() = 0;
  // The text length of the memo whose first block is in the block buffer, or -1 when the
  // block has no length header (text ends with 0x1A instead).
  virtual int64_t MemoLength() = 0;
  virtual int64_t NextFreeBlock() = 0;
  virtual void SetNextFreeBlock(int64_t block) = 0;
  virtual void SetBlockLength(uint32_t length) = 0;

 protected:
  std::vector<uint8_t>& BlockBuffer() { return block_buffer_; }
  void MarkOpened(size_t buffer_size);

 private:
  uint64_t FileLength();
  // The first block that lies wholly past the 512-byte header.
  int64_t FirstDataBlock() const;
  size_t ChunkLength() const;
  // Reads one chunk at position into the block buffer, zero-filling what the file lacks.
  size_t ReadChunk(uint64_t position, uint64_t file_length);
  void ReadTerminatedMemo(uint64_t position, size_t valid, uint64_t file_length, std::string& out);
  // Under the header lock: the first block of a memo appended at the end of the file, the
  // block after the file's last one whatever the header's next free block says.
  int64_t AllocateAtEnd();

  TXBaseVersion version_;
  uint32_t requested_block_length_ = 0;
  bool opened_ = false;
  // One block (at least 512 bytes) plus two zero bytes, so a look at the byte after any byte
  // read stays inside.
  std::vector<uint8_t> block_buffer_;
};

// dBase levels 3, 4 and 7; little-endian header words. Level 3 blocks are always 512 bytes.
class TDbaseMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  uint32_t BlockLength() override;
  int64_t MemoLength() override;
  int64_t NextFreeBlock() override;
  void SetNextFreeBlock(int64_t block) override;
  void SetBlockLength(uint32_t length) override;
};

// FoxPro; big-endian header words and memo block headers.
class TFoxProMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  uint32_t BlockLength() override;
  int64_t MemoLength() override;
  int64_t NextFreeBlock() override;
  void SetNextFreeBlock(int64_t block) override;
  void SetBlockLength(uint32_t length) override;
};

// Stands in for a missing memo file: touches no file, reads every memo as empty. Writing a
// non-empty memo raises EDbfWriteError rather than dropping the text unnoticed.
class TNullMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  void Open() override;

  uint32_t BlockLength() override { return 0; }
  int64_t MemoLength() override { return 0; }
  int64_t NextFreeBlock() override { return 0; }
  void SetNextFreeBlock(int64_t) override {}
  void SetBlockLength(uint32_t) override {}

  void SetHeaderOffset(uint32_t) override { TPagedFile::SetHeaderOffset(0); }
  void SetHeaderSize(uint32_t) override { TPagedFile::SetHeaderSize(0); }
  void SetRecordSize(uint32_t) override { TPagedFile::SetRecordSize(0); }
  bool LockRange(uint64_t, uint64_t, bool) override { return true; }
  bool UnlockRange(uint64_t, uint64_t) override { return true; }
  void OpenFile() override {}
  void CloseFile() override {}
  int ReadRecord(int64_t, void*) override { return 0; }
  void WriteRecord(int64_t, const void*) override {}
};

}  // namespace xdbf::dbf
