/*
 * Tests memo files, the block-organised files that hold long field text, in the level-3, level-4
 * and FoxPro layouts. Small helpers build header and block bytes by hand, so tests can check what
 * lands on disk and feed damaged files to the reader. OpenMemo sets the name, mode and requested
 * block length before calling Open. The tests cover where new memos are placed, rewriting in place
 * against moving to the end, how reads end, hostile headers, the changes reported to a write
 * guard, header locking between handles, and exchange of files with Python dbf libraries.
 */
#include "dbf/memo_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using Mode = TPagedFileMode;
using Version = TXBaseVersion;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Reads a little- or big-endian integer at a byte offset of a string; the caller keeps offset plus
// width inside the string.
uint32_t LE32At(const std::string& bytes, size_t offset) {
  return GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}
uint16_t LE16At(const std::string& bytes, size_t offset) {
  return GetLE16(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}
uint32_t BE32At(const std::string& bytes, size_t offset) {
  return GetBE32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}
uint16_t BE16At(const std::string& bytes, size_t offset) {
  return GetBE16(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

// Four-byte encodings of a value, used to build memo block headers by hand.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  PutLE32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}
std::string BE32(uint32_t v) {
  std::string s(4, '\0');
  PutBE32(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

// A 512-byte memo file header with the next free block and the block length in the layout of
// the version.
std::string MemoHeader(Version version, uint32_t next_free, uint16_t block_length) {
  // FoxPro keeps the next free block big-endian at byte 0 and the block length at byte 6; dBase
  // keeps them little-endian at bytes 0 and 20. Every other byte is zero.
  std::string header(512, '\0');
  auto* p = reinterpret_cast<uint8_t*>(header.data());
  if (version == Version::xFoxPro) {
    PutBE32(p, next_free);
    PutBE16(p + 6, block_length);
  } else {
    PutLE32(p, next_free);
    PutLE16(p + 20, block_length);
  }
  return header;
}

// Content padded with spaces to a whole block.
std::string Block(const std::string& content, size_t length = 512) {
  // Content longer than the length is cut by resize, not kept.
  std::string block = content;
  block.resize(length, ' ');
  return block;
}

// A dBase level-4 block header: four fixed bytes, then a little-endian total that counts these 8
// bytes plus the text, as in 8 + 5 for "hello".
std::string DbaseBlockHeader(uint32_t total) {
  return std::string("\xFF\xFF\x08\x00", 4) + LE32(total);
}

// FoxPro gets the FoxPro reader and every other version the dBase one; the mode is set later by
// OpenMemo.
std::unique_ptr<TMemoFile> MakeMemo(Version version) {
  if (version == Version::xFoxPro)
    return std::make_unique<TFoxProMemoFile>(version, Mode::ModeNone);
  return std::make_unique<TDbaseMemoFile>(version, Mode::ModeNone);
}

// A requested length of 0 lets the file's header supply the block length, as the reopen in the
// first test shows.
std::unique_ptr<TMemoFile> OpenMemo(const std::string& path, Version version, Mode mode,
                                    uint32_t requested_block_length = 0) {
  auto memo = MakeMemo(version);
  memo->SetFileName(path);
  memo->SetMode(mode);
  memo->SetRequestedBlockLength(requested_block_length);
  memo->Open();
  return memo;
}

// Starting from "stale" means an expected "" proves ReadMemo cleared the output rather than
// leaving it untouched.
std::string Read(TMemoFile& memo, int64_t block) {
  std::string out = "stale";
  memo.ReadMemo(block, out);
  return out;
}

// Block 0 with an old length of 0 makes WriteMemo allocate new blocks; it hands back the chosen
// block through the reference.
int64_t Append(TMemoFile& memo, std::string_view text) {
  int64_t block = 0;
  memo.WriteMemo(block, 0, text);
  return block;
}

TEST(MemoFile, NewLevel4FileStartsAtBlock1WithALengthHeaderedMemo) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  auto memo = OpenMemo(path, Version::xBaseIV, Mode::ExclusiveCreate, 512);
  // Block 0 is the 512-byte header, so the first memo goes to block 1.
  EXPECT_EQ(memo->NextFreeBlock(), 1);
  EXPECT_EQ(memo->BlockLength(), 512u);
  EXPECT_EQ(Append(*memo, "hello"), 1);
  EXPECT_EQ(memo->NextFreeBlock(), 2);
  memo->Close();

  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(LE32At(bytes, 0), 2u);
  EXPECT_EQ(LE16At(bytes, 20), 512u);
  // 8 header bytes plus 5 characters make 13 bytes, padded with spaces to one 512-byte block.
  EXPECT_EQ(bytes.substr(512), Block(DbaseBlockHeader(8 + 5) + "hello"));

  // Reopened without a requested length, the header supplies it.
  auto again = OpenMemo(path, Version::xBaseIV, Mode::ReadWriteOpen);
  EXPECT_EQ(again->RecordSize(), 512u);
  EXPECT_EQ(Read(*again, 1), "hello");
}

TEST(MemoFile, NewFoxProFileWith64ByteBlocksStartsAfterTheHeader) {
  TempDir dir;
  const std::string path = dir.File("t.fpt");
  auto memo = OpenMemo(path, Version::xFoxPro, Mode::ExclusiveCreate, 64);
  // The 512-byte header fills blocks 0 to 7 of 64 bytes, so the first free block is 8.
  EXPECT_EQ(memo->NextFreeBlock(), 8);
  EXPECT_EQ(Append(*memo, "abc"), 8);
  EXPECT_EQ(Append(*memo, std::string(60, 'z')), 9);  // 8 + 60 bytes: two blocks
  EXPECT_EQ(Append(*memo, "next"), 11);
  memo->Close();

  const std::string bytes = ReadFileBytes(path);
  // Four 64-byte blocks: 8 for "abc", 9 and 10 for the 60 characters, 11 for "next".
  ASSERT_EQ(bytes.size(), 512u + 4 * 64);
  EXPECT_EQ(BE32At(bytes, 0), 12u);
  EXPECT_EQ(BE16At(bytes, 6), 64u);
  // The FoxPro block header is a big-endian 1 and then the text length alone, where dBase's total
  // also counts the 8 header bytes.
  EXPECT_EQ(bytes.substr(512, 64), Block(BE32(1) + BE32(3) + "abc", 64));
  EXPECT_EQ(bytes.substr(576, 128), Block(BE32(1) + BE32(60) + std::string(60, 'z'), 128));

  auto again = OpenMemo(path, Version::xFoxPro, Mode::ReadOnly);
  EXPECT_EQ(Read(*again, 8), "abc");
  EXPECT_EQ(Read(*again, 9), std::string(60, 'z'));
  EXPECT_EQ(Read(*again, 11), "next");
}

TEST(MemoFile, Level3KeepsNoHeaderAndEndsWithTwoTerminators) {
  struct Case {
    size_t length;
    int64_t blocks;
  };
  // 511 and 512 characters push one or both terminators into a second block.
  for (Case c : {Case{10, 1}, Case{510, 1}, Case{511, 2}, Case{512, 2}}) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    const std::string path = dir.File("t.dbt");
    auto memo = OpenMemo(path, Version::xBaseIII, Mode::ExclusiveCreate, 512);
    std::string text(c.length, 'a');
    // Every seventh character changes so that a shifted or lost byte shows in the comparison.
    for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(Append(*memo, text), 1);
    EXPECT_EQ(memo->NextFreeBlock(), 1 + c.blocks);
    EXPECT_EQ(Read(*memo, 1), text);
    memo->Close();

    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 512u * (1 + c.blocks));
    // The only header byte checked is 16, which a new level-3 file sets to 3.
    EXPECT_EQ(bytes[16], 3);
    EXPECT_EQ(bytes.substr(512), Block(text + "\x1A\x1A", 512 * c.blocks));
  }
}

TEST(MemoFile, ShrinkingRewritesInPlaceGrowingMovesToTheEnd) {
  TempDir dir;
  auto memo = OpenMemo(dir.File("t.dbt"), Version::xBaseIV, Mode::ExclusiveCreate, 512);
  // 8 + 600 bytes need two blocks, 1 and 2, so the next free block becomes 3.
  int64_t block = Append(*memo, std::string(600, 'x'));
  EXPECT_EQ(block, 1);
  EXPECT_EQ(memo->NextFreeBlock(), 3);

  // 8 + 500 bytes need one block; the 600 characters read hold two.
  memo->WriteMemo(block, 600, std::string(500, 'y'));
  EXPECT_EQ(block, 1);
  EXPECT_EQ(memo->NextFreeBlock(), 3);
  EXPECT_EQ(Read(*memo, 1), std::string(500, 'y'));

  // 8 + 510 bytes need two blocks, more than the one that 500 characters hold.
  memo->WriteMemo(block, 500, std::string(510, 'w'));
  EXPECT_EQ(block, 3);
  EXPECT_EQ(memo->NextFreeBlock(), 5);
  EXPECT_EQ(Read(*memo, 3), std::string(510, 'w'));
  EXPECT_EQ(Read(*memo, 1), std::string(500, 'y'));
}

TEST(MemoFile, EmptiedMemoGetsBlock0AndItsBlocksAreNotReused) {
  TempDir dir;
  const std::string path = dir.File("t.dbt");
  auto memo = OpenMemo(path, Version::xBaseIV, Mode::ReadWriteCreate, 512);
  int64_t block = Append(*memo, "kept on disk");
  const std::string before = ReadFileBytes(path);
  // Emptying a memo writes nothing: the block number becomes 0 and the file keeps its bytes.
  memo->WriteMemo(block, 12, "");
  EXPECT_EQ(block, 0);
  EXPECT_EQ(Read(*memo, 0), "");
  EXPECT_EQ(ReadFileBytes(path), before);
  // Block 1 stays taken after the memo is emptied, so the next append gets block 2.
  EXPECT_EQ(Append(*memo, "new"), 2);
}

TEST(MemoFile, BlocksWithoutLengthHeaderEndAtTheTerminator) {
  struct Case {
    const char* name;
    std::string blocks;  // from block 1 on
    std::string expected;
  };
  const std::string full(512, 'f');
  // A terminator followed by another terminator or by a zero ends the text; a lone terminator
  // followed by other text stays in it. A pair split by the block edge still ends the text.
  const Case cases[] = {
      {"two terminators", Block("abc\x1A\x1A"), "abc"},
      {"terminator then zero", Block(std::string("abc\x1A\0zz", 7)), "abc"},
      {"lone terminator inside",
       Block("a\x1A"
             "b\x1A\x1A"),
       "a\x1A"
       "b"},
      {"spans blocks", full + Block("tail\x1A\x1A"), full + "tail"},
      {"terminator split by the block edge", full.substr(0, 511) + "\x1A" + Block("\x1A"),
       full.substr(0, 511)},
      {"never ends: stops at the end of the file", full + "rest", full + "rest"},
      {"last byte of the file", "ab\x1A", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The next free block 9 lies past every block here; reading does not depend on it.
    WriteFileBytes(dir.File("t.dbt"), MemoHeader(Version::xBaseIV, 9, 512) + c.blocks);
    auto memo = OpenMemo(dir.File("t.dbt"), Version::xBaseIV, Mode::ReadOnly);
    EXPECT_EQ(Read(*memo, 1), c.expected);
  }
}

TEST(MemoFile, HostileFilesGiveShortOrEmptyMemos) {
  struct Case {
    const char* name;
    Version version;
    std::string file;
    int64_t block;
    std::string expected;
  };
  const std::string iv = MemoHeader(Version::xBaseIV, 2, 512);
  const std::string fox = MemoHeader(Version::xFoxPro, 8, 64);
  // The last two cases put the memo's block header at byte 600, that is 512 + 88: with 1-byte
  // blocks this is block 600 and with 100-byte blocks block 6. A 65535-byte block 1 starts past
  // the end of the file, so it reads as empty.
  const Case cases[] = {
      {"block past the end", Version::xBaseIV, iv + Block("x"), 2, ""},
      {"huge block number", Version::xBaseIV, iv + Block("x"), INT64_MAX / 2, ""},
      {"negative block", Version::xBaseIV, iv + Block("x"), -1, ""},
      {"length 2^31", Version::xBaseIV, iv + DbaseBlockHeader(0x80000000u) + "abc", 1, "abc"},
      {"length 0xFFFFFFFF", Version::xBaseIV, iv + DbaseBlockHeader(0xFFFFFFFFu) + "abc", 1, "abc"},
      {"total below the 8 header bytes", Version::xBaseIV, iv + Block(DbaseBlockHeader(3) + "abc"),
       1, ""},
      // The zeros past the end complete the signature and give a length of 0.
      {"length header cut short", Version::xBaseIV, iv + "\xFF\xFF\x08", 1, ""},
      {"FoxPro length 0xFFFFFFFF", Version::xFoxPro, fox + BE32(1) + BE32(0xFFFFFFFFu) + "abc", 8,
       "abc"},
      {"FoxPro header only", Version::xFoxPro, fox + BE32(1) + BE32(20), 8, ""},
      {"level 3 ignores the header's block length", Version::xBaseIII,
       MemoHeader(Version::xBaseIV, 2, 64) + Block("old\x1A\x1A"), 1, "old"},
      // A level-4 header without a block length reads with 512-byte blocks.
      {"block length 0", Version::xBaseIV,
       MemoHeader(Version::xBaseIV, 2, 0) + Block(DbaseBlockHeader(10) + "hi"), 1, "hi"},
      {"block length past the file", Version::xBaseIV,
       MemoHeader(Version::xBaseIV, 2, 65535) + Block(DbaseBlockHeader(10) + "hi"), 1, ""},
      // The 8-byte memo header spans eight 1-byte blocks.
      {"block length 1", Version::xBaseIV,
       MemoHeader(Version::xBaseIV, 0, 1) + std::string(88, '.') + DbaseBlockHeader(12) + "four",
       600, "four"},
      {"block length 100", Version::xBaseIV,
       MemoHeader(Version::xBaseIV, 7, 100) + std::string(88, '.') + DbaseBlockHeader(12) + "four",
       6, "four"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("m"), c.file);
    auto memo = OpenMemo(dir.File("m"), c.version, Mode::ReadOnly);
    EXPECT_EQ(Read(*memo, c.block), c.expected);
    // Whatever block length the header holds, the file keeps a block size above zero.
    EXPECT_GT(memo->RecordSize(), 0u);
  }
}

TEST(MemoFile, HeaderBlockLengthOfZero) {
  // FoxPro repairs it on disk; dBase uses 512 and leaves the file as it found it.
  for (Version version : {Version::xFoxPro, Version::xBaseIV}) {
    TempDir dir;
    const std::string file = MemoHeader(version, 1, 0);
    WriteFileBytes(dir.File("m"), file);
    auto memo = OpenMemo(dir.File("m"), version, Mode::ReadWriteOpen);
    // A header length of 0 falls back to 512-byte blocks for both layouts.
    EXPECT_EQ(memo->RecordSize(), 512u);
    memo->Close();
    const std::string bytes = ReadFileBytes(dir.File("m"));
    if (version == Version::xFoxPro) {
      EXPECT_EQ(BE16At(bytes, 6), 512u);
    } else {
      EXPECT_EQ(bytes, file);
    }
  }
}

TEST(MemoFile, AllocationNeverLandsInTheHeaderOrFarPastTheEnd) {
  struct Case {
    const char* name;
    Version version;
    uint32_t next_free;
    uint16_t block_length;
    size_t extra_bytes;  // after the header
    int64_t expected_block;
  };
  // In every case the new memo lands at the file length rounded up to whole blocks, whatever the
  // header's next free block says. For example, a 512-byte file with 100-byte blocks gives block
  // 6, and 512 + 4 * 64 bytes with 64-byte blocks give block 12.
  const Case cases[] = {
      {"next free 0 at 512", Version::xBaseIV, 0, 512, 0, 1},
      {"next free inside a 64-byte block header", Version::xFoxPro, 1, 64, 0, 8},
      {"length that does not divide 512", Version::xBaseIV, 0, 100, 0, 6},
      {"next free far past the end", Version::xBaseIV, 0xFFFFFFFFu, 512, 512, 2},
      {"next free at the end", Version::xFoxPro, 9, 64, 64, 9},
      // A next free block among the blocks memos hold would overwrite them.
      {"next free inside used blocks", Version::xBaseIV, 2, 512, 3 * 512, 4},
      {"next free 1 before two used blocks", Version::xBaseIV, 1, 512, 2 * 512, 3},
      {"FoxPro next free inside used blocks", Version::xFoxPro, 9, 64, 4 * 64, 12},
      {"level 3 next free 1 before a used block", Version::xBaseIII, 1, 512, 512, 2},
      {"next free just past the end", Version::xFoxPro, 13, 64, 4 * 64, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("m"), MemoHeader(c.version, c.next_free, c.block_length) +
                                      std::string(c.extra_bytes, '#'));
    auto memo = OpenMemo(dir.File("m"), c.version, Mode::ReadWriteOpen);
    EXPECT_EQ(Append(*memo, "text"), c.expected_block);
    EXPECT_EQ(memo->NextFreeBlock(), c.expected_block + 1);
    EXPECT_EQ(Read(*memo, c.expected_block), "text");
    EXPECT_FALSE(memo->WriteError());
    memo->Close();
    const std::string bytes = ReadFileBytes(dir.File("m"));
    // "text" with its block header fits one block, so the file grows by exactly one block past the
    // chosen one; with 100-byte blocks that is 7 * 100 bytes.
    EXPECT_EQ(bytes.size(), (c.expected_block + 1) * c.block_length);
    // The bytes that were already after the header are left as they were.
    EXPECT_EQ(bytes.substr(512, c.extra_bytes), std::string(c.extra_bytes, '#'));
  }
}

// Files with 1-byte blocks exist (some FoxPro programs make them): a memo then takes one block
// per byte, and its 8-byte block header spans eight blocks.
TEST(MemoFile, OneByteBlocksKeepMemosOfEveryLength) {
  for (Version version : {Version::xFoxPro, Version::xBaseIV}) {
    SCOPED_TRACE(static_cast<int>(version));
    TempDir dir;
    const std::string path = dir.File("m");
    // With 1-byte blocks a next free block of 512 is the first byte after the header.
    WriteFileBytes(path, MemoHeader(version, 512, 1));
    auto memo = OpenMemo(path, version, Mode::ExclusiveOpen);
    ASSERT_EQ(memo->RecordSize(), 1u);
    std::vector<std::pair<int64_t, std::string>> written;
    int64_t next = 512;
    for (size_t length : {1, 7, 8, 9, 511, 512, 513, 5000}) {
      std::string text(length, 'a');
      for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7 + length) % 26);
      EXPECT_EQ(Append(*memo, text), next);
      // Each memo takes 8 + length blocks; for 5000 characters that is 5008.
      EXPECT_EQ(memo->MemoBlocks(next), static_cast<int64_t>(8 + length));
      next += static_cast<int64_t>(8 + length);
      EXPECT_EQ(memo->NextFreeBlock(), next);
      written.emplace_back(next - static_cast<int64_t>(8 + length), text);
    }
    for (const auto& [block, text] : written) EXPECT_EQ(Read(*memo, block), text);

    // A shorter text stays in its blocks; a longer one moves to the end.
    int64_t block = written[6].first;
    memo->WriteMemo(block, 513, "short");
    EXPECT_EQ(block, written[6].first);
    EXPECT_EQ(Read(*memo, block), "short");
    EXPECT_EQ(Read(*memo, written[7].first), written[7].second);
    block = written[0].first;
    // written[0] holds 1 character in 9 blocks, and "longer" needs 14, so it moves to the end.
    memo->WriteMemo(block, 1, "longer");
    EXPECT_EQ(block, next);
    EXPECT_FALSE(memo->WriteError());
    memo->Close();

    const std::string bytes = ReadFileBytes(path);
    // The moved memo adds 8 + 6 bytes after the old end.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(next + 8 + 6));
    auto again = OpenMemo(path, version, Mode::ReadOnly);
    EXPECT_EQ(Read(*again, next), "longer");
    EXPECT_EQ(Read(*again, written[0].first), written[0].second);
    for (size_t i = 1; i < written.size(); ++i)
      EXPECT_EQ(Read(*again, written[i].first), i == 6 ? "short" : written[i].second);
  }
}

// Records what a file is told before each change, as the table's journal is.
class TRecordingGuard : public TWriteGuard {
 public:
  // Returning true lets each change go ahead; only the offset and length are recorded.
  bool BeforeChange(TPagedFile&, uint64_t offset, uint64_t length) override {
    changes.emplace_back(offset, length);
    return true;
  }
  std::vector<std::pair<uint64_t, uint64_t>> changes;
};

// A memo is one change of the file whatever its block count, and a rewrite in place is told to
// the guard before it overwrites, so a journal keeps the old bytes of exactly the memo's run.
TEST(MemoFile, AMemoIsOneGuardedChangeOfItsWholeRun) {
  struct Case {
    const char* name;
    Version version;
    uint16_t block_length;
  };
  for (Case c : {Case{"FoxPro, 1-byte blocks", Version::xFoxPro, 1},
                 Case{"dBase IV, 1-byte blocks", Version::xBaseIV, 1},
                 Case{"dBase IV, 32-byte blocks", Version::xBaseIV, 32},
                 Case{"level 3", Version::xBaseIII, 512}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("m"), MemoHeader(c.version, 1, c.block_length));
    auto memo = OpenMemo(dir.File("m"), c.version, Mode::ReadWriteOpen);
    TRecordingGuard guard;
    memo->SetWriteGuard(&guard);
    const uint64_t overhead = c.version == Version::xBaseIII ? 2 : 8;
    // The run is the overhead plus the 100 characters, rounded up to whole blocks: 108 for 1-byte
    // blocks, 128 for 32-byte blocks, and 512 for level 3, whose overhead is the two terminators.
    const uint64_t run = (overhead + 100 + c.block_length - 1) / c.block_length * c.block_length;
    const int64_t block = Append(*memo, std::string(100, 'x'));
    // The header's next free block 1 lies inside the header, so the memo lands at byte 512 for
    // every block length.
    ASSERT_EQ(block * c.block_length, 512);
    // The blocks, then the header with the next free block (written at once in shared use).
    using Changes = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(guard.changes, (Changes{{512, run}, {0, 512}}));

    guard.changes.clear();
    int64_t same = block;
    memo->WriteMemo(same, 100, std::string(90, 'y'));
    EXPECT_EQ(same, block);
    const uint64_t shorter = (overhead + 90 + c.block_length - 1) / c.block_length * c.block_length;
    // A rewrite in place reports only its shorter run and no header change, since the next free
    // block is unchanged.
    EXPECT_EQ(guard.changes, (Changes{{512, shorter}}));
    EXPECT_EQ(Read(*memo, block), std::string(90, 'y'));
  }
}

TEST(MemoFile, MemoBlocksCountsTheBlocksAMemoTakes) {
  struct Case {
    const char* name;
    Version version;
    std::string file;
    int64_t block;
    int64_t expected;
  };
  const std::string iv = MemoHeader(Version::xBaseIV, 9, 512);
  const std::string fox = MemoHeader(Version::xFoxPro, 9, 64);
  // For FoxPro, 8 + 57 bytes exceed one 64-byte block and 8 + 56 fill it exactly; a length word
  // past the file ends at the file's last block; a 700-byte file without terminator counts two
  // 512-byte blocks; block 0, a block past the end and a negative block count as 0.
  const Case cases[] = {
      {"length word, one block", Version::xBaseIV, iv + Block(DbaseBlockHeader(8 + 504)), 1, 1},
      {"length word, two blocks", Version::xBaseIV, iv + Block(DbaseBlockHeader(8 + 505), 1024), 1,
       2},
      {"FoxPro length word", Version::xFoxPro, fox + Block(BE32(1) + BE32(57), 128), 8, 2},
      {"FoxPro length word at a block edge", Version::xFoxPro, fox + Block(BE32(1) + BE32(56), 128),
       8, 1},
      // The first terminator counts, not the second (the next block's first byte).
      {"terminated", Version::xBaseIII, iv + std::string(511, 't') + "\x1A" + Block("\x1A"), 1, 1},
      {"terminated in the second block", Version::xBaseIII,
       iv + std::string(512, 't') + Block("\x1A\x1A"), 1, 2},
      {"length word past the end of the file", Version::xBaseIV,
       iv + Block(DbaseBlockHeader(0xFFFFFFFFu)) + Block("next"), 1, 2},
      {"no terminator before the end of the file", Version::xBaseIII, iv + std::string(700, 't'), 1,
       2},
      {"block 0", Version::xBaseIV, iv + Block(DbaseBlockHeader(20)), 0, 0},
      {"block past the end", Version::xBaseIV, iv + Block(DbaseBlockHeader(20)), 2, 0},
      {"negative block", Version::xBaseIV, iv + Block(DbaseBlockHeader(20)), -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFileBytes(dir.File("m"), c.file);
    auto memo = OpenMemo(dir.File("m"), c.version, Mode::ReadOnly);
    EXPECT_EQ(memo->MemoBlocks(c.block), c.expected);
  }
}

TEST(MemoFile, WriteFailureOnlySetsTheErrorFlag) {
  TempDir dir;
  const std::string file = MemoHeader(Version::xBaseIV, 1, 512);
  WriteFileBytes(dir.File("m"), file);
  auto memo = OpenMemo(dir.File("m"), Version::xBaseIV, Mode::ReadOnly);
  int64_t block = 0;
  // The handle is read-only, so the write fails; it does not throw and only sets WriteError.
  EXPECT_NO_THROW(memo->WriteMemo(block, 0, "lost"));
  EXPECT_TRUE(memo->WriteError());
  memo->Close();
  EXPECT_EQ(ReadFileBytes(dir.File("m")), file);
}

TEST(MemoFile, NullMemoFileReadsEmptyAndRefusesText) {
  TempDir dir;
  TNullMemoFile memo(Version::xBaseIV, Mode::ModeNone);
  memo.SetFileName(dir.File("missing.dbt"));
  memo.SetMode(Mode::ReadWriteOpen);
  memo.SetRequestedBlockLength(512);
  // Opening a missing file through the null memo file succeeds and creates nothing, as the last
  // check shows.
  memo.Open();
  EXPECT_TRUE(memo.Opened());
  EXPECT_EQ(memo.RecordSize(), 0u);
  EXPECT_EQ(memo.HeaderSize(), 0u);
  EXPECT_TRUE(memo.LockPage(0, false));
  EXPECT_EQ(Read(memo, 1), "");
  EXPECT_EQ(Read(memo, 7), "");

  int64_t block = 5;
  memo.WriteMemo(block, 10, "");
  // Empty text is accepted and gives block 0; any other text throws and leaves the block number as
  // it was.
  EXPECT_EQ(block, 0);
  block = 5;
  try {
    memo.WriteMemo(block, 10, "text");
    FAIL() << "the text was dropped without a word";
  } catch (const EDbfWriteError& e) {
    EXPECT_EQ(e.Message(), kMsgWriteError);
  }
  EXPECT_EQ(block, 5);
  memo.Close();
  EXPECT_FALSE(std::ifstream(dir.File("missing.dbt")).good());
}

TEST(MemoFile, TwoSharedHandlesAppendToDistinctBlocks) {
  for (Version version : {Version::xBaseIV, Version::xFoxPro}) {
    SCOPED_TRACE(static_cast<int>(version));
    TempDir dir;
    const std::string path = dir.File("m");
    OpenMemo(path, version, Mode::ReadWriteCreate, 512)->Close();
    auto a = OpenMemo(path, version, Mode::ReadWriteOpen);
    auto b = OpenMemo(path, version, Mode::ReadWriteOpen);
    std::vector<std::pair<int64_t, std::string>> written;
    for (int i = 0; i < 6; ++i) {
      TMemoFile& writer = i % 2 ? *b : *a;
      // Texts of 100, 400, 700, 1000, 1300 and 1600 characters take 1, 1, 2, 2, 3 and 4 blocks, so
      // with both handles the memos lie one after another from block 1.
      std::string text(100 + 300 * i, static_cast<char>('a' + i));
      written.emplace_back(Append(writer, text), text);
    }
    int64_t next = 1;
    for (const auto& [block, text] : written) {
      EXPECT_EQ(block, next);
      // Each memo takes its 8 header bytes plus its text, rounded up to 512-byte blocks.
      next += (8 + text.size() + 511) / 512;
      EXPECT_EQ(Read(*a, block), text);
      EXPECT_EQ(Read(*b, block), text);
    }
  }
}

// A file system whose locks fail for another reason than a holder (no lock support, an I/O
// error): the handle cannot keep other writers off the blocks it would take.
class TMemoWithoutLocks : public TDbaseMemoFile {
 public:
  TMemoWithoutLocks() : TDbaseMemoFile(Version::xBaseIV, Mode::ModeNone) {}
  // Every range lock fails, as if the file system refused locks.
  bool LockRange(uint64_t, uint64_t, bool) override { return false; }
};

TEST(MemoFile, AnAppendWhoseHeaderLockFailsWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("m");
  auto first = OpenMemo(path, Version::xBaseIV, Mode::ReadWriteCreate, 512);
  const int64_t block = Append(*first, "kept");
  first->Close();
  const std::string before = ReadFileBytes(path);

  TMemoWithoutLocks memo;
  memo.SetFileName(path);
  memo.SetMode(Mode::ReadWriteOpen);
  memo.Open();
  // An append needs the header lock and throws without writing anything.
  EXPECT_THROW(Append(memo, "new text"), EDbfError);
  // A rewrite in place takes no header lock: the table's record lock covers its blocks.
  int64_t same = block;
  memo.WriteMemo(same, 4, "edit");
  EXPECT_EQ(same, block);
  memo.Close();
  const std::string after = ReadFileBytes(path);
  // The edit fits in the old memo's block, so the file keeps its size and header.
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 512), before.substr(0, 512));
  EXPECT_EQ(Read(*OpenMemo(path, Version::xBaseIV, Mode::ReadWriteOpen), block), "edit");
}

TEST(MemoFile, AppendWaitsForTheHeaderLockOfAnotherHandle) {
  TempDir dir;
  const std::string path = dir.File("m");
  OpenMemo(path, Version::xBaseIV, Mode::ReadWriteCreate, 512)->Close();
  auto holder = OpenMemo(path, Version::xBaseIV, Mode::ReadWriteOpen);
  auto writer = OpenMemo(path, Version::xBaseIV, Mode::ReadWriteOpen);
  // Locking page 0 holds the header, which an append must lock.
  ASSERT_TRUE(holder->LockPage(0, false));

  std::atomic<bool> done = false;
  int64_t block = 0;
  std::thread thread([&] {
    block = Append(*writer, "waited");
    done = true;
  });
  // After 100 ms the writer is still expected to wait; the check rests on that timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  // The holder appends while the writer waits (and so releases the lock); the writer then
  // reads the header anew and takes the next block.
  EXPECT_EQ(Append(*holder, "first"), 1);
  thread.join();
  EXPECT_EQ(block, 2);
  EXPECT_EQ(Read(*holder, 2), "waited");
}

// --- Other programs' files ---

bool PythonDbfAvailable() {
  // Returns true only when python3 imports both the dbf and dbfread modules.
  return std::system("/usr/bin/python3 -c 'import dbf, dbfread' >/dev/null 2>&1") == 0;
}

std::string RunPython(const std::string& script) {
  // The script sits inside single quotes in a shell command, so it must hold none; stderr joins
  // the output, so any error makes the output non-empty.
  std::string command = "/usr/bin/python3 -W ignore -c '" + script + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

// The memo block numbers of a table whose only field is a 10-character memo field.
std::vector<int64_t> MemoBlocksOfTable(const std::string& table) {
  const std::string bytes = ReadFileBytes(table);
  std::vector<int64_t> blocks;
  if (bytes.size() < 32) return blocks;
  const uint32_t count = LE32At(bytes, 4);
  const uint16_t header = LE16At(bytes, 8);
  const uint16_t record = LE16At(bytes, 10);
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = header + size_t{i} * record + 1;
    if (at + 10 > bytes.size()) break;
    blocks.push_back(std::stoll(bytes.substr(at, 10)));
  }
  return blocks;
}

TEST(MemoFile, ReadsMemosWrittenByAnotherProgram) {
  if (!PythonDbfAvailable()) GTEST_SKIP() << "Debian python3-dbf is not installed";
  struct Case {
    const char* kind;
    Version version;
    const char* memo_extension;
  };
  const std::string long_text(700, 'x');
  for (Case c : {Case{"db3", Version::xBaseIII, ".dbt"}, Case{"fp", Version::xFoxPro, ".fpt"}}) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const std::string table = dir.File("t.dbf");
    std::string output = RunPython(
        "import dbf\n"
        "t = dbf.Table(\"" +
        table + "\", \"notes M\", dbf_type=\"" + c.kind +
        "\")\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append((\"hello memo\",))\n"
        "t.append((\"" +
        long_text +
        "\",))\n"
        "t.append((\"line one\\r\\nline two\",))\n"
        "t.close()\n");
    // Empty output means the Python script ran without an error message.
    ASSERT_EQ(output, "");
    std::vector<int64_t> blocks = MemoBlocksOfTable(table);
    ASSERT_EQ(blocks.size(), 3u);
    auto memo = OpenMemo(dir.File(std::string("t") + c.memo_extension), c.version, Mode::ReadOnly);
    EXPECT_EQ(Read(*memo, blocks[0]), "hello memo");
    EXPECT_EQ(Read(*memo, blocks[1]), long_text);
    EXPECT_EQ(Read(*memo, blocks[2]), "line one\r\nline two");
  }
}

// A table of one 10-character memo field holding the given block numbers.
std::string MemoTable(uint8_t version_byte, const std::vector<int64_t>& blocks) {
  // One field descriptor follows the 32-byte header and a 0x0D ends it, so the header is 65 bytes;
  // a record is a flag byte plus the 10-character field.
  std::string header(32, '\0');
  auto* h = reinterpret_cast<uint8_t*>(header.data());
  h[0] = version_byte;
  h[1] = 124;
  h[2] = h[3] = 1;
  PutLE32(h + 4, static_cast<uint32_t>(blocks.size()));
  PutLE16(h + 8, 32 + 32 + 1);
  PutLE16(h + 10, 1 + 10);
  std::string field(32, '\0');
  field.replace(0, 5, "NOTES");
  field[11] = 'M';
  field[16] = 10;
  std::string table = header + field + "\x0D";
  for (int64_t block : blocks) {
    char number[16];
    std::snprintf(number, sizeof number, "%010lld", static_cast<long long>(block));
    // Each record starts with a space flag, then the block number zero-padded to 10 digits.
    table += std::string(" ") + number;
  }
  return table + "\x1A";
}

TEST(MemoFile, AnotherProgramReadsOurMemos) {
  if (!PythonDbfAvailable()) GTEST_SKIP() << "Debian python3-dbfread is not installed";
  struct Case {
    Version version;
    uint8_t version_byte;
    const char* memo_extension;
    uint32_t block_length;
  };
  const std::vector<std::string> texts = {"short", std::string(600, 'm'), "a\r\nb"};
  for (Case c :
       {Case{Version::xBaseIII, 0x83, ".dbt", 512}, Case{Version::xBaseIV, 0x8B, ".dbt", 512},
        Case{Version::xFoxPro, 0xF5, ".fpt", 64}}) {
    SCOPED_TRACE(static_cast<int>(c.version));
    TempDir dir;
    auto memo = OpenMemo(dir.File(std::string("t") + c.memo_extension), c.version,
                         Mode::ExclusiveCreate, c.block_length);
    std::vector<int64_t> blocks;
    for (const std::string& text : texts) blocks.push_back(Append(*memo, text));
    memo->Close();
    WriteFileBytes(dir.File("t.dbf"), MemoTable(c.version_byte, blocks));
    // dbfread takes the level-4 length word (8 + text length) for the text length and so reads
    // 8 bytes of block padding too: trailing spaces are cut before comparing.
    std::string output = RunPython(
        "import dbfread\n"
        "for r in dbfread.DBF(\"" +
        dir.File("t.dbf") +
        "\", encoding=\"latin1\"):\n"
        "    print(repr(r[\"NOTES\"].rstrip(\" \")))\n");
    // repr shows the carriage return and line feed as escapes, hence the doubled backslashes.
    EXPECT_EQ(output, "'short'\n'" + texts[1] + "'\n'a\\r\\nb'\n");
  }
}

}  // namespace
}  // namespace xdbf::dbf
