/*
 * Tests the stream layer. TFileStream opens a path with a sharing mode and supports positioned
 * reads and writes, resizing and byte-range locks; TMemoryStream offers the same calls on memory.
 * A parameterised matrix holds one handle on a file, opens a second, and checks which pairs of
 * sharing modes are allowed. The other tests cover open failures, read-only handles, growth past
 * the end, close-on-exec and the memory stream's zero-filled gaps.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/exceptions.h"
#include "support/temp_dir.h"

namespace xdbf::platform {
namespace {

using testing::TempDir;

// Writes the content to t.dbf in the temporary folder and returns its path; every call uses the
// same name.
std::string MakeFile(const TempDir& dir, const std::string& content = "data") {
  std::string path = dir.File("t.dbf");
  std::ofstream(path) << content;
  return path;
}

struct SharingCase {
  FileSharing first;
  FileSharing second;
  bool second_opens;
};

class SharingMatrix : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingMatrix, SecondHandleOpensOnlyWhenBothSharingModesAllowIt) {
  TempDir dir;
  std::string path = MakeFile(dir);
  auto first = TFileStream::Open(path, GetParam().first);
  if (GetParam().second_opens) {
    EXPECT_NO_THROW(TFileStream::Open(path, GetParam().second));
  } else {
    EXPECT_THROW(TFileStream::Open(path, GetParam().second), EFOpenError);
  }
}

// From the rows: a read-only handle never conflicts in either order, while an exclusive handle
// refuses, and is refused by, any other writing handle, shared or exclusive.
INSTANTIATE_TEST_SUITE_P(
    Windows, SharingMatrix,
    ::testing::Values(SharingCase{FileSharing::kShared, FileSharing::kExclusive, false},
                      SharingCase{FileSharing::kExclusive, FileSharing::kShared, false},
                      SharingCase{FileSharing::kExclusive, FileSharing::kExclusive, false},
                      SharingCase{FileSharing::kShared, FileSharing::kShared, true},
                      SharingCase{FileSharing::kShared, FileSharing::kReadOnly, true},
                      SharingCase{FileSharing::kExclusive, FileSharing::kReadOnly, true},
                      SharingCase{FileSharing::kReadOnly, FileSharing::kExclusive, true},
                      SharingCase{FileSharing::kReadOnly, FileSharing::kShared, true}));

// The exclusive handle is closed at the end of its block, so the shared open afterwards must
// succeed.
TEST(FileStream, ClosingTheExclusiveHandleLetsWritersIn) {
  TempDir dir;
  std::string path = MakeFile(dir);
  { auto exclusive = TFileStream::Open(path, FileSharing::kExclusive); }
  EXPECT_NO_THROW(TFileStream::Open(path, FileSharing::kShared));
}

TEST(FileStream, MissingFileOrFolderIsAnOpenError) {
  TempDir dir;
  EXPECT_THROW(TFileStream::Open(dir.File("missing"), FileSharing::kShared), EFOpenError);
  EXPECT_THROW(TFileStream::Open(dir.Path(), FileSharing::kReadOnly), EFOpenError);
}

TEST(FileStream, ReadOnlyHandleRefusesWritesButStillLocks) {
  TempDir dir;
  std::string path = MakeFile(dir, "abcdef");
  auto reader = TFileStream::Open(path, FileSharing::kReadOnly);
  // Writes through a read-only handle return 0 bytes, and resizing fails rather than throwing.
  EXPECT_EQ(reader->WriteAt(0, "x", 1), 0u);
  EXPECT_FALSE(reader->SetSize(0));
  char buffer[8] = {};
  // Reading 8 bytes from offset 2 of the six-byte file stops at the end and returns 4; the buffer
  // was zeroed, so the result reads as a C string.
  EXPECT_EQ(reader->ReadAt(2, buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "cdef");

  auto writer = TFileStream::Open(path, FileSharing::kShared);
  // Offset 100 lies past the end of the file. A read-only handle can still lock there, and that
  // lock blocks the writer until it is released.
  EXPECT_EQ(reader->LockRegion(100, 1), LockResult::kGranted);
  EXPECT_EQ(writer->LockRegion(100, 1), LockResult::kViolation);
  EXPECT_TRUE(reader->UnlockRegion(100, 1));
  EXPECT_EQ(writer->LockRegion(100, 1), LockResult::kGranted);
}

TEST(FileStream, WritesPastTheEndExtendTheFile) {
  TempDir dir;
  std::string path = MakeFile(dir, "");
  auto file = TFileStream::Open(path, FileSharing::kShared);
  // Writing 2 bytes at offset 10 of an empty file makes its size 12.
  EXPECT_EQ(file->WriteAt(10, "xy", 2), 2u);
  EXPECT_EQ(file->Size(), 12u);
  EXPECT_TRUE(file->SetSize(4));
  EXPECT_EQ(file->Size(), 4u);
}

TEST(FileStream, DescriptorsAreClosedOnExec) {
  TempDir dir;
  auto file = TFileStream::Open(MakeFile(dir), FileSharing::kShared);
  EXPECT_TRUE(fcntl(file->Descriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(MemoryStream, ReadsWhatWasWrittenAndZeroFillsGaps) {
  TMemoryStream stream;
  // Writing 2 bytes at offset 3 gives a 5-byte stream whose first 3 bytes read as zeros; a read
  // starting at the end returns 0.
  EXPECT_EQ(stream.WriteAt(3, "ab", 2), 2u);
  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  ASSERT_EQ(stream.ReadAt(0, buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), std::string("\0\0\0ab", 5));
  EXPECT_EQ(stream.ReadAt(5, buffer, 1), 0u);
  EXPECT_EQ(stream.LockRegion(0, 1), LockResult::kGranted);
}

}  // namespace
}  // namespace xdbf::platform
