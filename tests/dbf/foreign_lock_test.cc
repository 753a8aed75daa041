// Locks other dBase programs hold, and a record count one of them left one ahead: a change that
// meets a lock waits a bounded time and is refused with "Record locked.", writing nothing; a
// lock let go during the wait lets it go on; the next change puts a count left ahead right.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "support/file_bytes.h"
#include "support/foreign_lock.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using testing::CreateTableFile;
using testing::OpenTableFile;
using testing::ReadFileBytes;
using testing::TempDir;

using testing::TForeignLock;

int64_t AppendText(TDbfFile& file, const std::string& text) {
  std::vector<uint8_t> image(file.RecordSize());
  file.InitRecord(image.data());
  file.WriteFieldValue(0, TFieldType::ftString, text.c_str(), image.data());
  return file.AppendRecord(image.data());
}

std::string ReadText(TDbfFile& file, int64_t record) {
  std::vector<uint8_t> image(file.RecordSize());
  file.ReadRecord(record, image.data());
  std::vector<char> value(file.FieldDefs().Items(0).Size() + 1, 0);
  file.ReadFieldValue(0, TFieldType::ftString, image.data(), value.data());
  return value.data();
}

uint32_t HeaderCount(const std::string& path) {
  return testing::GetLE(ReadFileBytes(path), 4, 4);
}

// Records whole in the file, counted by its length as readers that ignore the count do.
int64_t RecordsHeld(const std::string& path, const TDbfFile& file) {
  return static_cast<int64_t>((ReadFileBytes(path).size() - file.HeaderSize()) / file.RecordSize());
}

class ForeignLockTest : public ::testing::Test {
 protected:
  ForeignLockTest() : path_(dir_.File("t.dbf")) {
    CreateTableFile(path_, {{"name", 'C', 20}, {"nn", 'N', 5}});
    table_ = OpenTableFile(path_);
    AppendText(*table_, "first");
    AppendText(*table_, "second");
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
};

struct LockCase {
  const char* name;
  uint64_t offset;
};
// With two records: the number an append takes next, and the header.
const LockCase kAppendLocks[] = {
    {"the next record", kVirtualLockBase - 3},
    {"the header", kVirtualLockBase},
};

TEST_F(ForeignLockTest, AnAppendMeetingAnotherProgramsLockIsRefusedAndWritesNothing) {
  for (const LockCase& c : kAppendLocks) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadFileBytes(path_);
    TForeignLock lock(path_, c.offset, 1);
    ASSERT_TRUE(lock.Held());
    try {
      AppendText(*table_, "third");
      ADD_FAILURE() << "appended past the lock";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Record locked.");
    }
    EXPECT_EQ(ReadFileBytes(path_), before);
  }
  // Once the locks are gone the number is free again, and nothing was left in its place.
  EXPECT_EQ(AppendText(*table_, "third"), 3);
  EXPECT_EQ(ReadText(*table_, 3), "third");
  EXPECT_EQ(HeaderCount(path_), 3u);
  EXPECT_EQ(RecordsHeld(path_, *table_), 3);
}

TEST_F(ForeignLockTest, ALockLetGoDuringTheWaitLetsTheAppendGoOn) {
  int64_t expected = 3;
  for (const LockCase& c : kAppendLocks) {
    SCOPED_TRACE(c.name);
    // The next number moves with each append.
    TForeignLock lock(path_, c.offset == kVirtualLockBase ? c.offset : kVirtualLockBase - expected,
                      1);
    ASSERT_TRUE(lock.Held());
    std::thread releaser([&lock] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock.Release();
    });
    int64_t record = 0;
    EXPECT_NO_THROW(record = AppendText(*table_, "waited"));
    releaser.join();
    EXPECT_EQ(record, expected);
    EXPECT_EQ(HeaderCount(path_), static_cast<uint32_t>(expected));
    EXPECT_EQ(RecordsHeld(path_, *table_), expected);
    ++expected;
  }
}

// Another program wrote the count of a record and died before the record.
void WriteHeaderCount(const std::string& path, uint32_t count) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  uint8_t word[4];
  PutLE32(word, count);
  EXPECT_EQ(::pwrite(fd, word, sizeof word, 4), 4);
  ::close(fd);
}

TEST(ForeignLock, ACountLeftOneAheadIsPutRightByTheNextChange) {
  struct Case {
    const char* name;
    bool append;
    // Another program holds the header: it may be between its count and its record, and the
    // count is left to it.
    bool header_held;
    int64_t records_after;
    uint32_t count_after;
  };
  const Case cases[] = {
      {"an append", true, false, 3, 3},
      {"an edit", false, false, 2, 2},
      {"an edit beside an appender", false, true, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    CreateTableFile(path, {{"name", 'C', 20}, {"nn", 'N', 5}});
    auto table = OpenTableFile(path);
    AppendText(*table, "first");
    AppendText(*table, "second");
    WriteHeaderCount(path, 3);
    std::optional<TForeignLock> header;
    if (c.header_held) header.emplace(path, kVirtualLockBase, 1);
    if (c.append) {
      EXPECT_EQ(AppendText(*table, "third"), 3);
      EXPECT_EQ(ReadText(*table, 3), "third");
    } else {
      std::vector<uint8_t> image(table->RecordSize());
      table->LockRecordForEdit(1, image.data());
      table->WriteFieldValue(0, TFieldType::ftString, "edited", image.data());
      table->WriteEditedRecord(1, image.data());
      EXPECT_EQ(ReadText(*table, 1), "edited");
    }
    EXPECT_EQ(RecordsHeld(path, *table), c.records_after);
    EXPECT_EQ(HeaderCount(path), c.count_after);
  }
}

}  // namespace
}  // namespace xdbf::dbf
