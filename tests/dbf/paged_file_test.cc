/*
 * Checks the paged file layer against raw bytes: each case writes a small file into a temporary
 * folder, opens it through TPagedFile and compares record counts, record and header I/O, open
 * modes, locks and read-ahead walks with what lands on disk. OpenTable is the usual entry point;
 * it opens first and only then sets a 32-byte header and 10-byte records. Record locks and the
 * file size limit act per process, so some cases run one side in a child started by the support
 * helpers and pair the two with pipes. LockTypeAt reads the lock state from outside every handle
 * under test.
 */
#include "dbf/paged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "dbf/dbf_errors.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using Mode = TPagedFileMode;
using testing::Pipe;
using testing::ReadFileBytes;
using testing::StartChild;
using testing::TempDir;
using testing::WaitChild;
using testing::WriteFileBytes;

// A table-like file: a 32-byte header and 10-byte records.
std::unique_ptr<TPagedFile> OpenTable(const std::string& path, Mode mode) {
  auto file = std::make_unique<TPagedFile>();
  file->SetFileName(path);
  file->SetMode(mode);
  // The header and record sizes are set after the open, so these cases depend on the layout being
  // changeable on an active file.
  file->OpenFile();
  file->SetHeaderSize(32);
  file->SetRecordSize(10);
  return file;
}

// Which lock, if any, covers one byte of the file, seen from a separate open file description.
short LockTypeAt(const std::string& path, uint64_t offset) {
  // A new descriptor makes its own open file description, so an OFD lock held by any TPagedFile
  // handle conflicts with it, even one in this process.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  // Probing with a write lock reports any conflicting lock. When the byte is free, l_type comes
  // back as F_UNLCK.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = 1;
  int result = fcntl(fd, F_OFD_GETLK, &probe);
  ::close(fd);
  // -1 marks a failed probe, which also covers a failed open because fcntl then gets fd -1.
  return result == 0 ? probe.l_type : -1;
}

TEST(PagedFile, RecordCountComesFromTheFileLength) {
  struct Case {
    size_t length;
    int64_t count;
  };
  // The count is the number of whole records after the header. 63 bytes give (63 - 32) / 10 = 3
  // and the spare byte is dropped. Files of 20 or 0 bytes, shorter than the header, give 0 rather
  // than a negative count.
  for (Case c : {Case{32 + 3 * 10 + 1, 3}, Case{32 + 3 * 10, 3}, Case{20, 0}, Case{0, 0}}) {
    TempDir dir;
    WriteFileBytes(dir.File("t"), std::string(c.length, 'x'));
    auto file = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
    EXPECT_EQ(file->RecordCount(), c.count) << "length " << c.length;
  }
}

TEST(PagedFile, SharedFileSeesAnotherHandlesAppendsAtOnce) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32 + 10, 'x'));
  auto reader = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  auto writer = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  EXPECT_EQ(reader->RecordCount(), 1);
  writer->WriteRecord(2, "0123456789");
  EXPECT_EQ(writer->RecordCount(), 2);
  // The reader made no write of its own and still sees 2, so a shared handle's count follows the
  // file's current length.
  EXPECT_EQ(reader->RecordCount(), 2);
  EXPECT_TRUE(reader->IsRecordPresent(2));
  EXPECT_FALSE(reader->IsRecordPresent(3));
}

TEST(PagedFile, WriteRecordGrowsTheCountWithoutAskingTheFile) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'h'));
  auto file = OpenTable(dir.File("t"), Mode::ExclusiveOpen);
  EXPECT_EQ(file->RecordCount(), 0);
  file->WriteRecord(1, "aaaaaaaaaa");
  file->WriteRecord(2, "bbbbbbbbbb");
  EXPECT_EQ(file->RecordCount(), 2);
  // 52 = 32 + 2 × 10. In exclusive mode the two writes grow the remembered length without asking
  // the file.
  EXPECT_EQ(file->CachedLength(), 52u);
  char buffer[10];
  EXPECT_EQ(file->ReadRecord(2, buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "bbbbbbbbbb");
  file->CloseFile();
  // The header bytes are untouched, and the records sit back to back from offset 32 in record
  // order.
  EXPECT_EQ(ReadFileBytes(dir.File("t")), std::string(32, 'h') + "aaaaaaaaaabbbbbbbbbb");
}

TEST(PagedFile, ReadingPastTheEndReturnsWhatIsThere) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'h') + "0123456789" + "abc");
  auto file = OpenTable(dir.File("t"), Mode::ReadOnly);
  char buffer[10];
  // The file is 45 bytes, and record 2 spans bytes 42 to 51, so only 3 bytes come back. Record 3
  // starts at 52, past the end, so it gives 0, and so does record 9 further out.
  EXPECT_EQ(file->ReadRecord(2, buffer), 3);
  EXPECT_EQ(file->ReadRecord(3, buffer), 0);
  EXPECT_EQ(file->ReadRecord(9, buffer), 0);
}

TEST(PagedFile, PageOffsetsFollowTheHeaderOrNot) {
  TPagedFile file;
  file.SetHeaderSize(32);
  file.SetRecordSize(10);
  // Page 0 is the header at offset 0. Page n starts at 32 + (n - 1) × 10, so page 3 is at 52.
  EXPECT_EQ(file.PageOffset(0), 0u);
  EXPECT_EQ(file.PageOffset(1), 32u);
  EXPECT_EQ(file.PageOffset(3), 52u);
  file.SetHeaderOffset(4);
  // The header offset moves every page, so page 1 goes from 32 to 36.
  EXPECT_EQ(file.PageOffset(1), 36u);
  file.SetPageOffsetByHeader(false);
  // Without the header, page n sits at n × 10, so page 3 is at 30.
  EXPECT_EQ(file.PageOffset(3), 30u);
  file.SetRecordSize(1024);
  file.SetPageSize(512);
  // A record of 1024 bytes spans 1024 / 512 = 2 pages.
  EXPECT_EQ(file.PagesPerRecord(), 2u);
}

TEST(PagedFile, ReadHeaderZeroFillsBeyondAShortFile) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), "0123456789");
  auto file = OpenTable(dir.File("t"), Mode::ReadOnly);
  auto header = file->Header();
  ASSERT_EQ(header.size(), 32u);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 10), "0123456789");
  // Header() always has the header size. Bytes the short file lacks read as zero, so bytes 10 to
  // 31 are zero here.
  for (size_t i = 10; i < 32; ++i) EXPECT_EQ(header[i], 0) << i;
}

TEST(PagedFile, SharedHeaderWritesGoOutAtOnceExclusiveOnesAtClose) {
  for (Mode mode : {Mode::ReadWriteOpen, Mode::ExclusiveOpen}) {
    TempDir dir;
    WriteFileBytes(dir.File("t"), std::string(32, '.'));
    auto file = OpenTable(dir.File("t"), mode);
    file->Header()[0] = 'H';
    file->WriteHeader();
    bool shared = mode == Mode::ReadWriteOpen;
    // A shared handle writes the header at once. An exclusive handle only marks it modified, so
    // the disk still shows '.' until the close.
    EXPECT_EQ(ReadFileBytes(dir.File("t"))[0], shared ? 'H' : '.');
    EXPECT_EQ(file->HeaderModified(), !shared);
    file->CloseFile();
    // In both modes the change is on disk after CloseFile.
    EXPECT_EQ(ReadFileBytes(dir.File("t"))[0], 'H');
  }
}

TEST(PagedFile, MissingFileWithoutAutoCreateNamesThePath) {
  TempDir dir;
  TPagedFile file;
  file.SetFileName(dir.File("missing.dbf"));
  file.SetMode(Mode::ReadWriteOpen);
  try {
    file.OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EDbfError&) {
    FAIL() << "the missing-file error must not be an engine error";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Open: file not found: \"" + dir.File("missing.dbf") + "\".");
  }
  // The failed open leaves the handle inactive and keeps the mode the caller set.
  EXPECT_FALSE(file.Active());
  EXPECT_EQ(file.Mode(), Mode::ReadWriteOpen);
}

TEST(PagedFile, AutoCreateSwitchesToTheCreatingModeUntilClosed) {
  TempDir dir;
  TPagedFile file;
  file.SetFileName(dir.File("new.dbf"));
  file.SetMode(Mode::ReadWriteOpen);
  file.SetAutoCreate(true);
  file.OpenFile();
  // While the created file is open, the mode reads as the creating variant. It still counts as
  // shared access.
  EXPECT_EQ(file.Mode(), Mode::ReadWriteCreate);
  EXPECT_TRUE(file.FileCreated());
  EXPECT_TRUE(file.IsSharedAccess());
  file.CloseFile();
  // Closing restores the mode the caller asked for. The new file stays empty because nothing was
  // written.
  EXPECT_EQ(file.Mode(), Mode::ReadWriteOpen);
  EXPECT_EQ(ReadFileBytes(dir.File("new.dbf")), "");
}

TEST(PagedFile, CreatingModesEmptyAnExistingFile) {
  for (Mode mode : {Mode::ReadWriteCreate, Mode::ExclusiveCreate}) {
    TempDir dir;
    WriteFileBytes(dir.File("t"), "old contents");
    auto file = OpenTable(dir.File("t"), mode);
    // Both creating modes truncate, so the old 12 bytes are gone at once and the count is 0.
    EXPECT_EQ(file->RecordCount(), 0);
    file->CloseFile();
    EXPECT_EQ(ReadFileBytes(dir.File("t")), "");
  }
}

TEST(PagedFile, SharingFollowsTheMode) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'x'));
  auto shared = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  // A shared writer keeps out an exclusive opener, but a read-only opener may join either a shared
  // or an exclusive holder.
  EXPECT_THROW(OpenTable(dir.File("t"), Mode::ExclusiveOpen), platform::EFOpenError);
  EXPECT_NO_THROW(OpenTable(dir.File("t"), Mode::ReadOnly));
  shared->CloseFile();
  auto exclusive = OpenTable(dir.File("t"), Mode::ExclusiveOpen);
  // The reverse also holds: once the file is open exclusively, a shared writer is refused.
  EXPECT_THROW(OpenTable(dir.File("t"), Mode::ReadWriteOpen), platform::EFOpenError);
  EXPECT_NO_THROW(OpenTable(dir.File("t"), Mode::ReadOnly));
}

TEST(PagedFile, MemoryFilesKeepTheirDataAcrossReopening) {
  TPagedFile file;
  file.SetMode(Mode::MemoryOpen);
  file.OpenFile();
  // The first MemoryOpen has no data to open, so it runs as MemoryCreate, which is never shared.
  EXPECT_EQ(file.Mode(), Mode::MemoryCreate);
  EXPECT_FALSE(file.IsSharedAccess());
  file.SetRecordSize(4);
  file.SetPageOffsetByHeader(false);
  file.WriteRecord(1, "abcd");
  file.CloseFile();
  file.SetMode(Mode::MemoryOpen);
  file.OpenFile();
  char buffer[4];
  // The stream survives CloseFile, so the reopen reads back what the first session wrote.
  EXPECT_EQ(file.ReadRecord(1, buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // Record 1 sits at 1 × 4 without the header and ends at byte 8, which is why the count from the
  // stream's length is 2 rather than 1.
  EXPECT_EQ(file.RecordCount(), 2);
}

TEST(PagedFile, SetRecordCountCutsOrExtendsTheFile) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32 + 50, 'x'));
  auto file = OpenTable(dir.File("t"), Mode::ExclusiveOpen);
  // The file starts with 82 bytes, which is 5 records. Setting the count to 2 cuts it to 32 + 20 =
  // 52 bytes.
  file->SetRecordCount(2);
  EXPECT_EQ(file->RecordCount(), 2);
  file->SetRecordCount(4);
  file->CloseFile();
  // Growing the count back to 4 appends 20 zero bytes, so the cut records do not return.
  EXPECT_EQ(ReadFileBytes(dir.File("t")), std::string(52, 'x') + std::string(20, '\0'));
}

TEST(PagedFile, WriteThroughAReadOnlyHandleSetsTheStickyErrorFlag) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(42, 'x'));
  auto file = OpenTable(dir.File("t"), Mode::ReadOnly);
  // A write through a read-only handle does not throw; it only sets a flag.
  EXPECT_NO_THROW(file->WriteRecord(1, "0123456789"));
  EXPECT_TRUE(file->WriteError());
  char buffer[10];
  file->ReadRecord(1, buffer);
  // The flag is sticky: a successful read afterwards does not clear it, and only ResetError does.
  EXPECT_TRUE(file->WriteError());
  file->ResetError();
  EXPECT_FALSE(file->WriteError());
  EXPECT_EQ(ReadFileBytes(dir.File("t")), std::string(42, 'x'));
}

TEST(PagedFile, WritePastTheFileSizeLimitSetsTheErrorFlagAndRaisesNothing) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32 + 10, 'x'));
  std::string path = dir.File("t");
  // The limit applies to the whole process, so the write runs in a child.
  pid_t child = StartChild([&] {
    auto file = OpenTable(path, Mode::ReadWriteOpen);
    struct rlimit limit = {52, 52};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    // Record 2 spans bytes 42 to 51, so the file grows to exactly 52 bytes, the limit, and the
    // write must succeed.
    file->WriteRecord(2, "0123456789");  // ends exactly at the limit
    if (file->WriteError()) return 11;
    // Record 3 would need bytes 52 to 61, past the limit. Only the flag may report this; an
    // exception would end the child with a different code.
    file->WriteRecord(3, "0123456789");
    if (!file->WriteError()) return 12;
    file->Header()[0] = 'H';
    // The flag has to be cleared here, or the check after WriteHeader would still see the failure
    // from record 3.
    file->ResetError();
    file->WriteHeader();  // inside the limit: must succeed
    return file->WriteError() ? 13 : 0;
  });
  EXPECT_EQ(WaitChild(child), 0);
  // The failed write must leave no partial bytes past the limit.
  EXPECT_EQ(ReadFileBytes(path).size(), 52u);
}

TEST(PagedFile, HandlesInOneProcessExcludeEachOthersRecordLocks) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'x'));
  auto a = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  auto b = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  EXPECT_TRUE(a->LockPage(5, false));
  // OFD locks belong to the open file description, not to the process, so two handles in one
  // process still exclude each other on the same page.
  EXPECT_FALSE(b->LockPage(5, false));
  // Each page has its own lock, so page 6 stays free.
  EXPECT_TRUE(b->LockPage(6, false));
  a->UnlockPage(5);
  EXPECT_TRUE(b->LockPage(5, false));
}

TEST(PagedFile, ExclusiveFilesTakeNoLocks) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'x'));
  auto reader = OpenTable(dir.File("t"), Mode::ReadOnly);
  ASSERT_TRUE(reader->LockPage(5, false));
  auto exclusive = OpenTable(dir.File("t"), Mode::ExclusiveOpen);
  EXPECT_FALSE(exclusive->NeedLocks());
  // An exclusive handle needs no locks, so LockPage reports success without taking one. The probe
  // that follows proves this: the byte stays held by the reader, and it is free once the reader
  // lets go.
  EXPECT_TRUE(exclusive->LockPage(5, false));
  // The virtual lock for page n is the single byte at kVirtualLockBase - n.
  EXPECT_EQ(LockTypeAt(dir.File("t"), kVirtualLockBase - 5), F_WRLCK);  // the reader's
  reader->UnlockPage(5);
  EXPECT_EQ(LockTypeAt(dir.File("t"), kVirtualLockBase - 5), F_UNLCK);
}

TEST(PagedFile, RealLocksCoverThePageItself) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(2048, 'x'));
  auto index = std::make_unique<TPagedFile>();
  index->SetFileName(dir.File("t"));
  index->SetMode(Mode::ReadWriteOpen);
  // With virtual locks off, the lock covers the page's own bytes in the file.
  index->SetVirtualLocks(false);
  index->OpenFile();
  index->SetHeaderSize(512);
  index->SetRecordSize(512);
  ASSERT_TRUE(index->LockPage(2, false));
  // Page 2 starts at 512 + (2 - 1) × 512 = 1024 and ends at 1535. The probes on both sides of each
  // edge show that the lock covers exactly those bytes.
  EXPECT_EQ(LockTypeAt(dir.File("t"), 1023), F_UNLCK);
  EXPECT_EQ(LockTypeAt(dir.File("t"), 1024), F_WRLCK);
  EXPECT_EQ(LockTypeAt(dir.File("t"), 1535), F_WRLCK);
  EXPECT_EQ(LockTypeAt(dir.File("t"), 1536), F_UNLCK);
}

TEST(PagedFile, RecordLocksBetweenProcesses) {
  TempDir dir;
  std::string path = dir.File("t");
  WriteFileBytes(path, std::string(32, 'x'));
  Pipe locked, done;
  pid_t child = StartChild([&] {
    auto file = OpenTable(path, Mode::ReadWriteOpen);
    if (!file->LockPage(5, false)) return 1;
    locked.Send();
    done.Receive();
    return 0;
  });
  ASSERT_EQ(locked.Receive(), '!');
  // 0xEFFFFFF9 is page 5's byte, kVirtualLockBase - 5 as in the exclusive case. Its neighbours are
  // the bytes of pages 6 and 4, and they stay free.
  EXPECT_EQ(LockTypeAt(path, 0xEFFFFFF9), F_WRLCK);
  EXPECT_EQ(LockTypeAt(path, 0xEFFFFFF8), F_UNLCK);
  EXPECT_EQ(LockTypeAt(path, 0xEFFFFFFA), F_UNLCK);
  auto file = OpenTable(path, Mode::ReadWriteOpen);
  EXPECT_FALSE(file->LockPage(5, false));
  EXPECT_TRUE(file->LockPage(6, false));
  done.Send();
  EXPECT_EQ(WaitChild(child), 0);
  // The child released nothing, so its exit alone freed the byte.
  EXPECT_TRUE(file->LockPage(5, false));  // the lock died with its process
}

TEST(PagedFile, WaitingHeaderLockIsGrantedWhenTheHolderReleasesIt) {
  TempDir dir;
  std::string path = dir.File("t");
  WriteFileBytes(path, std::string(32, 'x'));
  Pipe locked, release, released;
  pid_t child = StartChild([&] {
    auto file = OpenTable(path, Mode::ReadWriteOpen);
    if (!file->LockPage(0, true)) return 1;
    locked.Send();
    release.Receive();
    file->UnlockPage(0);
    released.Send();
    // The second wait keeps the child alive. A lock freed by the child's exit would prove nothing
    // about UnlockPage.
    release.Receive();  // stay alive so only the unlock can free the byte
    return 0;
  });
  ASSERT_EQ(locked.Receive(), '!');
  // The header is page 0, so its lock byte is kVirtualLockBase itself.
  EXPECT_EQ(LockTypeAt(path, kVirtualLockBase), F_WRLCK);
  auto file = OpenTable(path, Mode::ReadWriteOpen);
  // Without waiting, the attempt fails at once while the child holds the lock.
  EXPECT_FALSE(file->LockPage(0, false));
  // The signal comes from a separate thread because LockPage(0, true) blocks this one. The wait
  // must succeed whether the signal arrives before or after the call starts blocking.
  std::thread releaser([&] { release.Send(); });
  EXPECT_TRUE(file->LockPage(0, true));
  EXPECT_EQ(released.Receive(), '!');  // granted only after the holder let go
  releaser.join();
  release.Send();
  EXPECT_EQ(WaitChild(child), 0);
}

TEST(PagedFile, ExclusiveSwitchIsRefusedWhileAnotherHandleWrites) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'x'));
  auto file = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  {
    auto other = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
    // While another handle is open, AcquireExclusive neither throws nor closes the file. The
    // handle stays shared, and only CheckExclusiveAccess reports the refusal.
    file->AcquireExclusive();
    EXPECT_TRUE(file->Active());
    EXPECT_EQ(file->Mode(), Mode::ReadWriteOpen);
    try {
      file->CheckExclusiveAccess();
      FAIL() << "shared file passed the exclusive check";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
    }
  }
  // The other handle closed when its scope ended, so the switch now succeeds, and from here shared
  // openers are refused.
  file->AcquireExclusive();
  EXPECT_EQ(file->Mode(), Mode::ExclusiveOpen);
  EXPECT_NO_THROW(file->CheckExclusiveAccess());
  EXPECT_THROW(OpenTable(dir.File("t"), Mode::ReadWriteOpen), platform::EFOpenError);
  // ReleaseExclusive turns the handle back into a shared writer, so shared opens work again.
  file->ReleaseExclusive();
  EXPECT_EQ(file->Mode(), Mode::ReadWriteOpen);
  EXPECT_NO_THROW(OpenTable(dir.File("t"), Mode::ReadWriteOpen));
}

TEST(PagedFile, CharactersFollowTheLastTransfer) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'h') + "0123456789");
  auto file = OpenTable(dir.File("t"), Mode::ExclusiveOpen);
  char buffer[10];
  file->ReadRecord(1, buffer);
  // Reading record 1 ends at offset 42, so the character is written there, just past the file's
  // old end.
  file->WriteChar(0x1A);
  EXPECT_EQ(file->ReadBlock(buffer, 1, 41), 1u);
  // The one-byte block read at offset 41 leaves the position at 42, so ReadChar returns the byte
  // written before.
  EXPECT_EQ(file->ReadChar(), 0x1A);
}

}  // namespace
}  // namespace xdbf::dbf

namespace xdbf::dbf {
namespace {

std::string Record(char c) {
  return std::string(10, c);
}

TEST(PagedFileReadAhead, WalksServeFreshDataAtEveryWalkAndAfterOwnWrites) {
  TempDir dir;
  WriteFileBytes(dir.File("t"), std::string(32, 'h') + Record('a') + Record('b') + Record('c'));
  auto walker = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  auto other = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  char buffer[10];
  auto read = [&](int64_t n) {
    EXPECT_EQ(walker->ReadRecordAhead(n, buffer), 10) << n;
    return std::string(buffer, 10);
  };

  walker->BeginWalk();
  EXPECT_EQ(read(1), Record('a'));
  other->WriteRecord(2, Record('B').data());
  other->WriteRecord(4, Record('d').data());
  // Record 4 was past the end when the window was filled, so it is read from the file and shows
  // the other handle's write. Record 5 does not exist, so it gives 0.
  EXPECT_EQ(read(4), Record('d'));  // records past the window come from the file
  EXPECT_EQ(walker->ReadRecordAhead(5, buffer), 0);

  walker->BeginWalk();
  // Record 2 is compared only after a new BeginWalk. Within one walk, a record already in the
  // window is not promised to be fresh.
  EXPECT_EQ(read(2), Record('B'));
  walker->WriteRecord(3, Record('C').data());
  // A write through the walking handle itself drops the window, so the same walk returns the new
  // bytes.
  EXPECT_EQ(read(3), Record('C'));  // our own write drops the window
}

TEST(PagedFileReadAhead, BackwardWalksAndLongTablesReadEveryRecord) {
  TempDir dir;
  const int kRecords = 30000;  // several windows
  std::string bytes(32, 'h');
  for (int i = 1; i <= kRecords; ++i) {
    char record[11];
    // %010d fills ten digits plus the terminating zero, so each record adds exactly 10 bytes.
    std::snprintf(record, sizeof record, "%010d", i);
    bytes += record;
  }
  WriteFileBytes(dir.File("t"), bytes);
  auto file = OpenTable(dir.File("t"), Mode::ReadOnly);
  // The eleventh byte stays zero because reads fill only 10, which keeps atoi bounded.
  char buffer[11] = {};
  file->BeginWalk();
  for (int i = 1; i <= kRecords; ++i) {
    ASSERT_EQ(file->ReadRecordAhead(i, buffer), 10);
    ASSERT_EQ(std::atoi(buffer), i);
  }
  // The backward pass crosses every window from the end, so reads must work in both directions.
  for (int i = kRecords; i >= 1; --i) {
    ASSERT_EQ(file->ReadRecordAhead(i, buffer), 10);
    ASSERT_EQ(std::atoi(buffer), i);
  }
}

// Numbered 10-byte records 1..count after a 32-byte header.
std::string NumberedTable(int count) {
  std::string bytes(32, 'h');
  for (int i = 1; i <= count; ++i) {
    char record[11];
    std::snprintf(record, sizeof record, "%010d", i);
    bytes += record;
  }
  return bytes;
}

TEST(PagedFileReadAhead, JumpsOfAWalkSeeEveryWriteAtOnceAndFollowTheFileLength) {
  TempDir dir;
  const int kRecords = 60000;  // more than a read-ahead window
  WriteFileBytes(dir.File("t"), NumberedTable(kRecords));
  {
    // The test folder is local, so jumps there are read through the mapping.
    auto probe = platform::TFileStream::Open(dir.File("t"), platform::FileSharing::kReadOnly);
    // The expectations below hold only when the file can be mapped, so the case stops if the
    // folder does not allow it.
    ASSERT_TRUE(probe->CanMap());
  }
  auto walker = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  auto other = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  char buffer[11] = {};
  auto read = [&](int64_t n) {
    EXPECT_EQ(walker->ReadRecordAhead(n, buffer), 10) << n;
    return std::string(buffer, 10);
  };

  walker->BeginWalk();
  EXPECT_EQ(read(1), "0000000001");
  // A jump of nearly 50000 records leaves any window behind, so the read goes through the mapping.
  EXPECT_EQ(read(50000), "0000050000");
  other->WriteRecord(50000, Record('B').data());
  other->WriteRecord(kRecords + 1, Record('d').data());
  EXPECT_EQ(read(40000), "0000040000");
  // The mapping shows the file itself, so the other handle's write is visible at once, with no new
  // walk.
  EXPECT_EQ(read(50000), Record('B'));         // no walk boundary needed: the mapping is the file
  // Record 60001 lies past the original mapping, so reading it maps the grown file again.
  EXPECT_EQ(read(kRecords + 1), Record('d'));  // grown past the mapping: mapped anew
  EXPECT_EQ(walker->ReadRecordAhead(kRecords + 5, buffer), 0);

  walker->SetRecordCount(40000);  // own cut: the lost pages must not be touched
  // After the handle's own cut to 40000, record 50000 reads as 0, and pages that now lie past the
  // end are not touched.
  EXPECT_EQ(walker->ReadRecordAhead(50000, buffer), 0);
  EXPECT_EQ(read(30000), "0000030000");
}

TEST(PagedFileReadAhead, WalksInKeyOrderReadEveryRecordMappedOrNot) {
  TempDir dir;
  const int kRecords = 40000;  // several read-ahead windows
  const std::string bytes = NumberedTable(kRecords);
  WriteFileBytes(dir.File("t"), bytes);
  std::vector<int> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = i + 1;
  // The fixed seed makes the shuffled order the same in every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  // Runs of neighbours inside the jumps, as equal keys of records added together give.
  std::sort(order.begin() + 100, order.begin() + 600);

  platform::TMemoryStream memory;
  memory.WriteAt(0, bytes.data(), bytes.size());
  auto mapped = OpenTable(dir.File("t"), Mode::ReadWriteOpen);
  auto unmapped = std::make_unique<TPagedFile>();
  unmapped->SetMode(Mode::MemoryOpen);
  // The memory stream cannot be mapped, so the same walk runs once through a mapping and once
  // through plain reads.
  unmapped->SetStream(&memory);
  unmapped->OpenFile();
  unmapped->SetHeaderSize(32);
  unmapped->SetRecordSize(10);
  for (TPagedFile* file : {mapped.get(), unmapped.get()}) {
    char buffer[11] = {};
    file->BeginWalk();
    for (int n : order) {
      ASSERT_EQ(file->ReadRecordAhead(n, buffer), 10) << n;
      ASSERT_EQ(std::atoi(buffer), n);
    }
    // Rewriting the walk's first record as zeros proves that a walk sees its own write, in both
    // kinds of file.
    file->WriteRecord(order[0], "0000000000");
    ASSERT_EQ(file->ReadRecordAhead(order[0], buffer), 10);
    EXPECT_EQ(std::atoi(buffer), 0) << "a walk must see its own write";
  }
}

}  // namespace
}  // namespace xdbf::dbf
