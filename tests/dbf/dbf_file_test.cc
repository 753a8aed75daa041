/*
 * Exercises the table file engine against real files in a temporary directory. It covers the byte
 * layout created for each xBase level and how names, versions, counts and code pages are read
 * back. It also covers the record locks and header lock that let several handles and processes
 * share one file, and what happens with damaged or hostile headers. Tables are made by a support
 * helper and opened through OpenTableFile or with SetFileName, SetMode and Open. They are changed
 * through InitRecord, WriteFieldValue and AppendRecord, or through LockRecordForEdit then
 * WriteEditedRecord. Every check reads the bytes back from disk, as another program would.
 */
#include "dbf/dbf_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_globals.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using Mode = TPagedFileMode;
using testing::OpenTableFile;
using testing::ReadFileBytes;
using testing::StartChild;
using testing::TempDir;
using testing::WaitChild;
using testing::WriteFileBytes;
using xdbf::testing::CreateTableFile;
using xdbf::testing::FieldSpec;

// Appends one record whose first field is a text.
int64_t AppendText(TDbfFile& file, const std::string& text) {
  std::vector<uint8_t> image(file.RecordSize());
  // Blanking the image first gives every field besides the first its empty value; AppendRecord
  // returns the new record's number, counted from 1.
  file.InitRecord(image.data());
  file.WriteFieldValue(0, TFieldType::ftString, text.c_str(), image.data());
  return file.AppendRecord(image.data());
}

std::string ReadText(TDbfFile& file, int64_t record, int field = 0) {
  std::vector<uint8_t> image(file.RecordSize());
  file.ReadRecord(record, image.data());
  // One byte more than the field width leaves room for the closing zero, so the text ends even
  // when it fills the field.
  std::vector<char> value(file.FieldDefs().Items(field).Size() + 1, 0);
  file.ReadFieldValue(field, TFieldType::ftString, image.data(), value.data());
  return value.data();
}

const std::vector<FieldSpec> kNameAndNumber = {{"name", 'C', 30}, {"nn", 'N', 5}};

TEST(DbfFile, NewLevel4TableHasTheExactLayout) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  // 98 bytes: a 32-byte main header, two 32-byte descriptors and the 0x0D terminator make the 97
  // stored at offset 8, plus the 0x1A end marker and no records.
  ASSERT_EQ(bytes.size(), 98u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[0], 0x03);
  EXPECT_EQ(b[29], TDbfGlobals::Instance().DefaultCreateLangId());
  // Offset 4 holds the record count, 8 the header length and 10 the record length: 36 is the
  // deletion flag plus 30 plus 5.
  EXPECT_EQ(GetLE32(b + 4), 0u);
  EXPECT_EQ(GetLE16(b + 8), 97);
  EXPECT_EQ(GetLE16(b + 10), 36);
  // Names are stored upper-case and zero-padded to eleven bytes; the type letter follows at 11 and
  // the width at 16.
  EXPECT_EQ(bytes.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(b[32 + 11], 'C');
  EXPECT_EQ(b[32 + 16], 30);
  EXPECT_EQ(b[64 + 11], 'N');
  EXPECT_EQ(b[64 + 16], 5);
  EXPECT_EQ(b[96], 0x0D);
  EXPECT_EQ(b[97], 0x1A);
  // Creation stamps the date in bytes 1 to 3 as year minus 1900, month and day.
  platform::SystemTime now = platform::LocalTime();
  EXPECT_EQ(b[1], now.year - 1900);
  EXPECT_EQ(b[2], now.month);
  EXPECT_EQ(b[3], now.day);
}

TEST(DbfFile, MemoFieldsSetTheVersionBitsAndCreateTheMemoFile) {
  struct Case {
    TXBaseVersion version;
    uint8_t version_byte;
    const char* memo_extension;
  };
  // Each level writes its own version byte when a memo field is present and creates the memo file
  // beside the table with the listed extension; reopening must give back the same level.
  for (Case c :
       {Case{TXBaseVersion::xBaseIII, 0x83, ".dbt"}, Case{TXBaseVersion::xBaseIV, 0x8B, ".dbt"},
        Case{TXBaseVersion::xBaseVII, 0x8C, ".dbt"}, Case{TXBaseVersion::xFoxPro, 0xF5, ".fpt"}}) {
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), {{"name", 'C', 10}, {"note", 'M', 10}}, c.version);
    EXPECT_EQ(static_cast<uint8_t>(ReadFileBytes(dir.File("t.dbf"))[0]), c.version_byte);
    EXPECT_TRUE(platform::FileExists(dir.File(std::string("t") + c.memo_extension)));
    auto file = OpenTableFile(dir.File("t.dbf"));
    EXPECT_EQ(file->Version(), c.version);
    ASSERT_NE(file->MemoFile(), nullptr);
    EXPECT_EQ(file->MemoExtension(), c.memo_extension);
  }
}

TEST(DbfFile, NamesAreCutToTenCharactersAndReadInUpperCase) {
  TempDir dir;
  // The 18-letter name is cut to its first ten letters.
  CreateTableFile(dir.File("t.dbf"), {{"averylongfieldname", 'C', 5}, {"Mixed", 'L', 1}});
  auto file = OpenTableFile(dir.File("t.dbf"));
  ASSERT_EQ(file->FieldDefs().Count(), 2);
  EXPECT_EQ(file->FieldDefs().Items(0).FieldName(), "AVERYLONGF");
  EXPECT_EQ(file->FieldDefs().Items(1).FieldName(), "MIXED");
  // FindField matches whatever the case of the asked name.
  EXPECT_NE(file->FindField("mixed"), nullptr);
  EXPECT_EQ(file->FindField("missing"), nullptr);
  // The second field starts at 6: one flag byte plus the five of the first field.
  EXPECT_EQ(file->FieldDefs().Items(1).Offset(), 6);
}

TEST(DbfFile, VersionBytesAcceptedAndRejected) {
  struct Case {
    uint8_t version_byte;
    uint8_t language_id;
    bool valid;
    TXBaseVersion version;
  };
  // With the same version byte 0x03, a language id of 0 reads as level III and 0xC9 as level IV;
  // the FoxPro bytes listed open as FoxPro, and the last three are refused.
  const Case cases[] = {
      {0x03, 0x00, true, TXBaseVersion::xBaseIII}, {0x03, 0xC9, true, TXBaseVersion::xBaseIV},
      {0x30, 0x00, true, TXBaseVersion::xFoxPro},  {0x31, 0x00, true, TXBaseVersion::xFoxPro},
      {0xF5, 0x00, true, TXBaseVersion::xFoxPro},  {0x00, 0x00, false, TXBaseVersion::xBaseIV},
      {0x07, 0x00, false, TXBaseVersion::xBaseIV}, {0x41, 0x00, false, TXBaseVersion::xBaseIV},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), {{"name", 'C', 10}}, TXBaseVersion::xBaseIV);
    std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    bytes[0] = static_cast<char>(c.version_byte);
    bytes[29] = static_cast<char>(c.language_id);
    WriteFileBytes(dir.File("t.dbf"), bytes);
    if (!c.valid) {
      try {
        OpenTableFile(dir.File("t.dbf"));
        ADD_FAILURE() << "opened version byte " << int(c.version_byte);
      } catch (const EDbfError& e) {
        // A refused version gives the generic invalid-file text, not one naming the byte.
        EXPECT_STREQ(e.what(), "Invalid DBF file.");
      }
      continue;
    }
    auto file = OpenTableFile(dir.File("t.dbf"));
    EXPECT_EQ(file->Version(), c.version) << int(c.version_byte);
  }
}

// The count is written from the records an append finds, so a wrong one is put right.
// Behind the records, or one ahead (an appender that died before its record); further ahead
// is a file cut short, which is not written (DamagedTable).
TEST(DbfFile, WrongHeaderCountIsIgnoredAndPutRightByAnAppend) {
  // 0 and 2 lie behind the three records and 4 lies one ahead; each time the count comes from the
  // records found, not from the word.
  for (uint32_t stored : {0u, 2u, 4u}) {
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
    {
      auto file = OpenTableFile(dir.File("t.dbf"));
      for (int i = 0; i < 3; ++i) AppendText(*file, "row");
    }
    std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    PutLE32(reinterpret_cast<uint8_t*>(&bytes[4]), stored);
    WriteFileBytes(dir.File("t.dbf"), bytes);

    auto file = OpenTableFile(dir.File("t.dbf"));
    EXPECT_EQ(file->RecordCount(), 3);
    // Opening leaves the wrong word in the header; only the next append writes the true count.
    EXPECT_EQ(GetLE32(&file->Header()[4]), stored);
    EXPECT_EQ(AppendText(*file, "four"), 4);
    file->Close();
    // The fourth append wrote 4, whatever the word held before.
    EXPECT_EQ(
        GetLE32(reinterpret_cast<const uint8_t*>(ReadFileBytes(dir.File("t.dbf")).data()) + 4), 4u);
  }
}

TEST(DbfFile, OpeningRewritesTheDateAndTheEndMarker) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  {
    auto file = OpenTableFile(dir.File("t.dbf"));
    AppendText(*file, "a");
    AppendText(*file, "b");
  }
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  // Every append leaves the file ending in the marker after its record.
  ASSERT_EQ(bytes.size(), 97u + 2 * 36 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  bytes.pop_back();
  // The marker is dropped and the date set to 1.1.1980, so the reopen must write both back.
  bytes[1] = 80;
  bytes[2] = 1;
  bytes[3] = 1;
  WriteFileBytes(dir.File("t.dbf"), bytes);
  OpenTableFile(dir.File("t.dbf"));
  std::string after = ReadFileBytes(dir.File("t.dbf"));
  ASSERT_EQ(after.size(), 97u + 2 * 36 + 1);
  EXPECT_EQ(after.back(), 0x1A);
  EXPECT_EQ(after[1], platform::LocalTime().year - 1900);
  // The record bytes stay exactly as they were.
  EXPECT_EQ(after.substr(97, 72), bytes.substr(97, 72));
}

TEST(DbfFile, ZeroSizesOpenWithoutErrorButMustNotBeUsed) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  // A header length of 0 cannot hold the descriptors; Open still succeeds but ForceClose answers
  // true, no records are reported and nothing is written.
  bytes[8] = bytes[9] = 0;
  WriteFileBytes(dir.File("t.dbf"), bytes);
  auto file = OpenTableFile(dir.File("t.dbf"));
  EXPECT_TRUE(file->ForceClose());
  EXPECT_EQ(file->RecordCount(), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("t.dbf")), bytes);
}

TEST(DbfFile, DescriptorListStopsAtAnEarlyTerminator) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  // Announce room for four descriptors: the terminator after the second still ends the list.
  PutLE16(reinterpret_cast<uint8_t*>(&bytes[8]), 4 * 32 + 33);
  // The file is padded with zero bytes up to the announced length, so the records start where the
  // header says.
  bytes.resize(4 * 32 + 33, '\0');
  WriteFileBytes(dir.File("t.dbf"), bytes);
  auto file = OpenTableFile(dir.File("t.dbf"));
  EXPECT_EQ(file->FieldDefs().Count(), 2);
  // HeaderSize keeps the announced length, not the one the two descriptors would give.
  EXPECT_EQ(file->HeaderSize(), 4u * 32 + 33);
}

TEST(DbfFile, MissingProductionIndexAsksTheHandler) {
  for (int answer : {-1, 0, 1}) {  // no handler, keep the link, delete the link
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
    std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    // Byte 28 flags a production index, and none exists beside the table, so Open calls the
    // handler.
    bytes[28] = 1;
    WriteFileBytes(dir.File("t.dbf"), bytes);
    TDbfFile file;
    file.SetFileName(dir.File("t.dbf"));
    file.SetMode(Mode::ReadWriteOpen);
    // The handler decides through its reference: true deletes the link, false keeps it.
    if (answer >= 0) file.SetOnIndexMissing([&](bool& delete_link) { delete_link = answer == 1; });
    file.Open();
    // Only keeping the link leaves byte 28 set and makes ForceClose answer true; with no handler
    // the flag is cleared, as when the handler deletes the link.
    bool keep = answer == 0;
    EXPECT_EQ(file.ForceClose(), keep);
    EXPECT_EQ(ReadFileBytes(dir.File("t.dbf"))[28], keep ? 1 : 0);
  }
}

TEST(DbfFile, TextConvertsThroughTheTablesCodePage) {
  struct Case {
    uint8_t language_id;
    char stored;
  };
  // The same character is stored as a different single byte under each language id.
  for (Case c : {Case{201, '\xC6'}, Case{38, '\x86'}}) {
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), kNameAndNumber, TXBaseVersion::xBaseIV, c.language_id);
    auto file = OpenTableFile(dir.File("t.dbf"));
    std::string stored, shown;
    file->Utf8ToText("Ж", stored);
    EXPECT_EQ(stored, std::string(1, c.stored));
    AppendText(*file, stored);
    // Reading back through the table's code page gives the original UTF-8.
    file->TextToUtf8(ReadText(*file, 1), shown);
    EXPECT_EQ(shown, "Ж");
  }
}

TEST(DbfFile, DefaultRecordIsBlankWithZeroedBinaryFields) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), {{"name", 'C', 3}, {"id", 'I', 4}, {"when", '@', 8}},
                  TXBaseVersion::xBaseVII);
  auto file = OpenTableFile(dir.File("t.dbf"));
  std::vector<uint8_t> image(file->RecordSize());
  file->InitRecord(image.data());
  // The flag byte and the three-wide text fill with spaces, while the 4-byte integer and the
  // 8-byte timestamp start as twelve zero bytes.
  EXPECT_EQ(std::string(image.begin(), image.end()), std::string("    ") + std::string(12, '\0'));
}

TEST(DbfFile, FoxProBinaryFieldsStartZeroed) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"),
                  {{"name", 'C', 2}, {"amount", 'B', 8}, {"stamp", 'T', 8}, {"pic", 'G', 4}},
                  TXBaseVersion::xFoxPro);
  auto file = OpenTableFile(dir.File("t.dbf"));
  std::vector<uint8_t> image(file->RecordSize());
  file->InitRecord(image.data());
  // Three spaces for the flag and the 2-wide name, then 20 zero bytes for the 8-byte double, the
  // 8-byte date-time and the 4-byte general field.
  EXPECT_EQ(std::string(image.begin(), image.end()), std::string("   ") + std::string(20, '\0'));
  double amount = -1;
  // A zeroed double counts as a value, 0.0.
  ASSERT_TRUE(file->ReadFieldValue(1, TFieldType::ftFloat, image.data(), &amount));
  EXPECT_EQ(amount, 0.0);
  // A zeroed date-time counts as no value, which is why a null output pointer is passed.
  EXPECT_FALSE(file->ReadFieldValue(2, TFieldType::ftDateTime, image.data(), nullptr));
}

TEST(DbfFile, LockInfoShowsCounterTimeAndComputerName) {
  TempDir dir;
  // The field named _dbaselock makes each record carry lock info: a 16-bit counter, then the date,
  // then an 8-character user name.
  CreateTableFile(dir.File("t.dbf"), {{"name", 'C', 5}, {"_dbaselock", 'C', 16}});
  auto file = OpenTableFile(dir.File("t.dbf"));
  AppendText(*file, "x");
  auto lock_counter = [&] {
    std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    // The field starts 6 bytes into the record, after the flag byte and the 5-wide name.
    return GetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + file->HeaderSize() + 6);
  };
  uint16_t appended = lock_counter();
  std::vector<uint8_t> image(file->RecordSize());
  file->LockRecordForEdit(1, image.data());
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  const auto* lock = reinterpret_cast<const uint8_t*>(bytes.data()) + file->HeaderSize() + 6;
  EXPECT_EQ(GetLE16(lock), appended + 1);  // on disk before anything is posted
  platform::SystemTime now = platform::LocalTime();
  // Bytes 5 and 6 of the field hold the year minus 1900 and the month.
  EXPECT_EQ(lock[5], now.year - 1900);
  EXPECT_EQ(lock[6], now.month);
  const std::string& user = TDbfGlobals::Instance().UserName();
  // The user name is cut to eight characters and padded with spaces.
  std::string expected = user.substr(0, 8);
  expected.resize(8, ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock) + 8, 8), expected);
  file->UnlockRecord(1);
}

TEST(DbfFile, EditingLocksTheRecordAgainstOtherHandles) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  auto first = OpenTableFile(dir.File("t.dbf"));
  auto second = OpenTableFile(dir.File("t.dbf"));
  AppendText(*first, "original");
  std::vector<uint8_t> image(first->RecordSize()), other(first->RecordSize());

  // While the first handle holds the lock, the second handle's request raises Record locked.
  first->LockRecordForEdit(1, image.data());
  try {
    second->LockRecordForEdit(1, other.data());
    FAIL() << "second lock granted";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  first->WriteFieldValue(0, TFieldType::ftString, "changed", image.data());
  // Writing the edited record also releases the first handle's lock.
  first->WriteEditedRecord(1, image.data());

  second->LockRecordForEdit(1, other.data());  // free again, and re-read from disk
  char name[31] = {};
  second->ReadFieldValue(0, TFieldType::ftString, other.data(), name);
  EXPECT_STREQ(name, "changed");
  second->UnlockRecord(1);
}

TEST(DbfFile, DeleteMarkStaysInTheFile) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), kNameAndNumber);
  auto file = OpenTableFile(dir.File("t.dbf"));
  AppendText(*file, "a");
  AppendText(*file, "b");
  std::vector<uint8_t> image(file->RecordSize());
  file->LockRecordForEdit(1, image.data());
  image[0] = '*';
  file->NotifyRecordDeleted(1, image.data());
  file->WriteEditedRecord(1, image.data());
  EXPECT_EQ(file->RecordCount(), 2);
  EXPECT_EQ(ReadFileBytes(dir.File("t.dbf"))[file->HeaderSize()], '*');
}

TEST(DbfFile, ConcurrentAppendersGetDistinctNumbersAndTheHeaderCountAddsUp) {
  TempDir dir;
  std::string path = dir.File("t.dbf");
  CreateTableFile(path, kNameAndNumber);
  constexpr int kPerProcess = 200;
  std::vector<pid_t> children;
  // Two forked processes append 200 records each, with distinct texts; the header lock must give
  // every append its own number.
  for (int p = 0; p < 2; ++p) {
    children.push_back(StartChild([&, p] {
      auto file = OpenTableFile(path);
      for (int i = 0; i < kPerProcess; ++i) AppendText(*file, std::to_string(p * 1000 + i));
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  auto file = OpenTableFile(path, Mode::ReadOnly);
  // All 400 records are counted from the file, and the stored word agrees.
  ASSERT_EQ(file->RecordCount(), 2 * kPerProcess);
  EXPECT_EQ(GetLE32(&file->Header()[4]), 2u * kPerProcess);
  std::set<std::string> seen;
  for (int64_t r = 1; r <= file->RecordCount(); ++r) {
    std::vector<uint8_t> image(file->RecordSize());
    file->ReadRecord(r, image.data());
    // A space flag means each record was written whole, not left blank or overlapped by the other
    // process.
    EXPECT_EQ(image[0], ' ') << "record " << r;
    seen.insert(ReadText(*file, r));
  }
  // 400 distinct texts show that no append overwrote another.
  EXPECT_EQ(seen.size(), 2u * kPerProcess);
}

// A handle whose header lock call fails (not refused by another handle: failed), as a lock
// call interrupted or out of lock memory does.
class HeaderLockFails : public TDbfFile {
 public:
  // With failing switched on, the range at kVirtualLockBase is answered false, as if the lock call
  // itself had failed; every other range goes to the real lock.
  bool LockRange(uint64_t offset, uint64_t length, bool wait) override {
    if (fail_header_ && offset == kVirtualLockBase) return false;
    return TDbfFile::LockRange(offset, length, wait);
  }
  void FailHeaderLock() { fail_header_ = true; }

 private:
  // Off until FailHeaderLock is called, so Open takes its locks as usual.
  bool fail_header_ = false;
};

TEST(DbfFile, AnAppendWithoutTheHeaderLockIsRefusedAndWritesNothing) {
  TempDir dir;
  std::string path = dir.File("t.dbf");
  CreateTableFile(path, kNameAndNumber);
  {
    auto file = OpenTableFile(path);
    AppendText(*file, "kept");
  }
  std::string before = ReadFileBytes(path);
  HeaderLockFails file;
  file.SetFileName(path);
  file.SetMode(Mode::ReadWriteOpen);
  file.Open();
  // Failing is switched on only after Open, so the open itself goes through.
  file.FailHeaderLock();
  try {
    AppendText(file, "unlocked");
    ADD_FAILURE() << "the append went on without the header lock";
  } catch (const EDbfError& e) {
    // A failed header lock is reported with the same text as a lock held elsewhere.
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  file.Close();
  // The refused append left every byte as it was, the header count included.
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(DbfFile, FailedAppendRaisesAWriteErrorAndRestoresTheHeaderCount) {
  TempDir dir;
  std::string path = dir.File("t.dbf");
  CreateTableFile(path, kNameAndNumber);
  {
    auto file = OpenTableFile(path);
    AppendText(*file, "kept");
  }
  std::string before = ReadFileBytes(path);
  // The file-size limit is set in a child process, so the test runner itself is not held to it.
  pid_t child = StartChild([&] {
    auto file = OpenTableFile(path);
    // Room for the header and the end marker, not for a second record.
    struct rlimit limit = {97 + 36 + 10, 97 + 36 + 10};
    // 143 bytes allow rewriting the 134-byte file but not its growth to 170 with a second record.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    try {
      AppendText(*file, "lost");
      return 11;
    } catch (const EDbfWriteError& e) {
      // The exit code names the outcome: 10 the limit could not be set, 11 the append went
      // through, 12 another error text.
      return std::string(e.what()) == "Error while writing occurred. (Disk full?)" ? 0 : 12;
    }
  });
  EXPECT_EQ(WaitChild(child), 0);
  auto file = OpenTableFile(path, Mode::ReadOnly);
  EXPECT_EQ(file->RecordCount(), 1);
  // After the failed append, the stored count is back at 1 and the first record is intact.
  EXPECT_EQ(GetLE32(&file->Header()[4]), 1u);
  EXPECT_EQ(ReadText(*file, 1), "kept");
}

TEST(DbfFile, HostileHeadersGiveAClearErrorOrAnUnusableTable) {
  TempDir dir;
  std::string good;
  {
    CreateTableFile(dir.File("good.dbf"), kNameAndNumber);
    good = ReadFileBytes(dir.File("good.dbf"));
  }
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string overrun = good;
  // Record length 12, while the fields need 36.
  PutLE16(reinterpret_cast<uint8_t*>(&overrun[10]), 12);  // fields need 36 bytes
  std::string huge_header = good;
  PutLE16(reinterpret_cast<uint8_t*>(&huge_header[8]), 60000);
  // A date whose descriptor claims 2 bytes at the end of the record: the field is still 8 wide.
  std::string short_date = good;
  short_date[64 + 11] = 'D';
  short_date[64 + 16] = 2;
  PutLE16(reinterpret_cast<uint8_t*>(&short_date[10]), 1 + 30 + 2);
  // Each case is a header cut short, a header with only part of a descriptor, sizes that
  // contradict the fields, or no bytes at all.
  const Case cases[] = {
      {"truncated header", good.substr(0, 10)}, {"only descriptors", good.substr(0, 40)},
      {"record length overrun", overrun},       {"header longer than file", huge_header},
      {"short date at the end", short_date},    {"empty file", ""},
  };
  // Each input must do one of three things: raise the invalid-file text, open with ForceClose
  // answering true, or open with every record readable and every field inside the record length.
  for (const Case& c : cases) {
    WriteFileBytes(dir.File("t.dbf"), c.bytes);
    try {
      auto file = OpenTableFile(dir.File("t.dbf"), Mode::ReadOnly);
      if (file->ForceClose()) continue;
      for (int64_t r = 1; r <= file->RecordCount(); ++r) ReadText(*file, r);
      for (int f = 0; f < file->FieldDefs().Count(); ++f) {
        const TDbfFieldDef& field = file->FieldDefs().Items(f);
        // A field reaching past RecordSize would let reads and writes run into the next record.
        EXPECT_LE(field.Offset() + field.Size(), static_cast<int>(file->RecordSize())) << c.what;
      }
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Invalid DBF file.") << c.what;
    }
  }
}

// Sizes the descriptors contradict leave the records readable as well as they can be, but a
// write through them would land on descriptors or on other records: the file is not touched.
TEST(DbfFile, ADamagedLayoutIsReadButNeverWritten) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  std::string good;
  {
    CreateTableFile(path, kNameAndNumber);
    auto file = OpenTableFile(path);
    AppendText(*file, "first");
    AppendText(*file, "second");
    file->Close();
    good = ReadFileBytes(path);
  }
  const uint16_t header_length = GetLE16(reinterpret_cast<const uint8_t*>(&good[8]));
  const uint16_t record_length = GetLE16(reinterpret_cast<const uint8_t*>(&good[10]));
  struct Case {
    const char* what;
    size_t word;
    uint16_t value;
  };
  // Each case rewrites one size word, the record length at offset 10 or the header length at
  // offset 8, so that it contradicts the descriptors or the file size.
  const Case cases[] = {
      {"record length 65535", 10, 65535},
      {"record length one byte too long", 10, static_cast<uint16_t>(record_length + 1)},
      {"header length of the bare header", 8, 32},
      {"header length one descriptor short", 8, static_cast<uint16_t>(header_length - 32)},
      {"header length past the file", 8, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    PutLE16(reinterpret_cast<uint8_t*>(&bytes[c.word]), c.value);
    WriteFileBytes(path, bytes);
    auto file = OpenTableFile(path);
    EXPECT_TRUE(file->LayoutDamaged());
    // The records are still read as well as the damaged sizes allow.
    for (int64_t r = 1; r <= file->RecordCount(); ++r) ReadText(*file, r);
    std::vector<uint8_t> image(file->RecordSize());
    file->InitRecord(image.data());
    // Appending, locking and writing an edit each raise an engine error.
    EXPECT_THROW(file->AppendRecord(image.data()), EDbfError);
    if (file->RecordCount() >= 1) {
      EXPECT_THROW(file->LockRecordForEdit(1, image.data()), EDbfError);
      EXPECT_THROW(file->WriteEditedRecord(1, image.data()), EDbfError);
    }
    file->Close();
    // Not even the date and end marker that a sound open rewrites are touched.
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
  WriteFileBytes(path, good);
  // The undamaged bytes open with no damage flag, so the flag comes from the changed word alone.
  EXPECT_FALSE(OpenTableFile(path)->LayoutDamaged());
}

TEST(DbfFile, Level7KeepsTheLanguageNameAndStampsAutoIncrements) {
  struct Case {
    uint8_t language_id;
    const char* name;
    int code_page;
  };
  // Each language id gives its own language name and code page at level 7.
  for (Case c :
       {Case{201, "DB1251RU0", 1251}, Case{87, "DBWINUS0", 1252}, Case{38, "DB866RU0", 866}}) {
    TempDir dir;
    CreateTableFile(dir.File("t.dbf"), {{"id", '+', 4}, {"name", 'C', 10}}, TXBaseVersion::xBaseVII,
                    c.language_id);
    auto file = OpenTableFile(dir.File("t.dbf"));
    EXPECT_EQ(file->Version(), TXBaseVersion::xBaseVII);
    EXPECT_EQ(file->LanguageName(), c.name);
    EXPECT_EQ(file->FileCodePage(), c.code_page) << c.name;
    // Level 7 uses a 68-byte main header and 48-byte descriptors, plus the terminator.
    EXPECT_EQ(file->HeaderSize(), 68u + 2 * 48 + 1);
    // The '+' field is an auto-increment.
    EXPECT_TRUE(file->AutoIncrementPresent());
  }
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), {{"id", '+', 4}, {"name", 'C', 10}}, TXBaseVersion::xBaseVII,
                  201);
  auto first = OpenTableFile(dir.File("t.dbf"));
  auto second = OpenTableFile(dir.File("t.dbf"));
  // Two handles on one file take turns appending three records.
  AppendText(*first, "");
  AppendText(*second, "");
  AppendText(*first, "");
  for (int64_t r = 1; r <= 3; ++r) {
    std::vector<uint8_t> image(first->RecordSize());
    first->ReadRecord(r, image.data());
    int32_t id = -1;
    ASSERT_TRUE(first->ReadFieldValue(0, TFieldType::ftInteger, image.data(), &id));
    // The ids come out 0, 1 and 2 in record order, so neither handle keeps its own count.
    EXPECT_EQ(id, r - 1) << "shared handles draw from one counter";
  }
}

TEST(DbfFile, FoxProLayoutCountsTheBacklinkAndLongCharacterFields) {
  TempDir dir;
  CreateTableFile(dir.File("t.dbf"), {{"text", 'C', 300}, {"n", 'I', 4}}, TXBaseVersion::xFoxPro);
  std::string bytes = ReadFileBytes(dir.File("t.dbf"));
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[0], 0x02);
  // 32 main bytes, two descriptors, the terminator and the 263-byte backlink.
  EXPECT_EQ(GetLE16(b + 8), 2 * 32 + 32 + 1 + 263);
  // A 300-wide text keeps its width in two bytes, the low byte at 16 and the high at 17.
  EXPECT_EQ(b[32 + 16], 300 & 0xFF);
  EXPECT_EQ(b[32 + 17], 300 >> 8);
  EXPECT_EQ(GetLE32(b + 64 + 12), 301u);  // FoxPro keeps field offsets in the descriptor
  auto file = OpenTableFile(dir.File("t.dbf"));
  EXPECT_EQ(file->Version(), TXBaseVersion::xFoxPro);
  EXPECT_EQ(file->FieldDefs().Items(0).Size(), 300);
  // 305 is the flag byte plus 300 plus 4, and 301 stored as the integer's offset is the flag byte
  // plus the text.
  EXPECT_EQ(file->RecordSize(), 305u);
}

}  // namespace
}  // namespace xdbf::dbf
