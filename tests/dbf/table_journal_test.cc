// The rollback journal: a change whose writer dies before its commit (every write it made in
// the files, the worst case) is undone byte for byte by the next opener or writer; a commit
// leaves the change and an empty journal; a journal entry that was never synced is not applied.
#include "dbf/table_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using Mode = TPagedFileMode;
using testing::OpenTableFile;
using testing::Pipe;
using testing::ReadFileBytes;
using testing::StartChild;
using testing::TempDir;
using testing::WaitChild;
using testing::WriteFileBytes;

const std::vector<testing::FieldSpec> kFields = {{"name", 'C', 30}, {"notes", 'M', 10}};

// A record's image with a name and, when given, a memo written now.
std::vector<uint8_t> Image(TDbfFile& table, const std::string& name, const std::string& memo) {
  std::vector<uint8_t> image(table.RecordSize());
  table.InitRecord(image.data());
  table.WriteFieldValue(0, TFieldType::ftString, name.c_str(), image.data());
  if (!memo.empty()) {
    int64_t block = 0;
    table.MemoFile()->WriteMemo(block, 0, memo);
    const int32_t number = static_cast<int32_t>(block);
    table.WriteFieldValue(1, TFieldType::ftInteger, &number, image.data());
  }
  return image;
}

std::string Name(TDbfFile& table, int64_t record) {
  std::vector<uint8_t> image(table.RecordSize());
  table.ReadRecord(record, image.data());
  std::vector<char> value(31, 0);
  table.ReadFieldValue(0, TFieldType::ftString, image.data(), value.data());
  return value.data();
}

struct Folder {
  TempDir dir;
  std::string table = dir.File("t.dbf");
  std::string memo = dir.File("t.dbt");
  std::string journal = TTableJournal::PathFor(table);

  Folder() {
    testing::CreateTableFile(table, kFields);
    auto file = OpenTableFile(table);
    for (const char* name : {"first", "second", "third"}) {
      std::vector<uint8_t> image = Image(*file, name, std::string(700, name[0]));
      file->AppendRecord(image.data());
    }
  }
  std::string Bytes() const { return ReadFileBytes(table) + "|" + ReadFileBytes(memo); }
};

// Writes of one change, made inside a durable change the caller opened.
using Change = std::function<void(TDbfFile&)>;

struct CutCase {
  const char* what;
  Change change;
};

const CutCase kCuts[] = {
    {"an edit in place",
     [](TDbfFile& t) {
       std::vector<uint8_t> image(t.RecordSize());
       t.LockRecordForEdit(2, image.data());
       std::vector<uint8_t> edited = Image(t, "EDITED", "");
       std::copy(edited.begin(), edited.begin() + 31, image.begin());
       t.WriteEditedRecord(2, image.data());
     }},
    {"an append with a memo",
     [](TDbfFile& t) {
       std::vector<uint8_t> image = Image(t, "APPENDED", std::string(2000, 'n'));
       t.AppendRecord(image.data());
     }},
    {"a memo rewritten in place and its record",
     [](TDbfFile& t) {
       std::vector<uint8_t> image(t.RecordSize());
       t.LockRecordForEdit(1, image.data());
       int32_t block = 0;
       t.ReadFieldValue(1, TFieldType::ftInteger, image.data(), &block);
       int64_t first = block;
       t.MemoFile()->WriteMemo(first, 700, std::string(600, 'Z'));
       ASSERT_EQ(first, block);  // in place, or the case tests nothing
       t.WriteFieldValue(0, TFieldType::ftString, "REWRITTEN", image.data());
       t.WriteEditedRecord(1, image.data());
     }},
    {"a group of appends",
     [](TDbfFile& t) {
       for (int i = 0; i < 50; ++i) {
         std::vector<uint8_t> image = Image(t, "bulk" + std::to_string(i), "memo of the bulk");
         t.AppendRecord(image.data());
       }
     }},
};

TEST(TableJournal, AChangeCutBeforeItsCommitIsUndoneByteForByteByTheNextOpener) {
  for (const CutCase& cut : kCuts) {
    SCOPED_TRACE(cut.what);
    Folder folder;
    const std::string before = folder.Bytes();
    const pid_t child = StartChild([&] {
      auto table = OpenTableFile(folder.table);
      table->BeginDurableChange();
      cut.change(*table);
      _exit(0);  // the power goes: no commit, every write already in the files
      return 1;
    });
    ASSERT_EQ(WaitChild(child), 0);
    ASSERT_NE(folder.Bytes(), before) << "the change wrote nothing";
    OpenTableFile(folder.table)->Close();
    EXPECT_EQ(folder.Bytes(), before);
    EXPECT_EQ(std::filesystem::file_size(folder.journal), 0u);
  }
}

TEST(TableJournal, ACommittedChangeStaysAndLeavesTheJournalEmpty) {
  for (const CutCase& cut : kCuts) {
    SCOPED_TRACE(cut.what);
    Folder folder;
    const std::string before = folder.Bytes();
    {
      auto table = OpenTableFile(folder.table);
      TDurableChange change(*table);
      cut.change(*table);
      change.Commit();
    }
    const std::string after = folder.Bytes();
    EXPECT_NE(after, before);
    EXPECT_EQ(std::filesystem::file_size(folder.journal), 0u);
    OpenTableFile(folder.table)->Close();
    EXPECT_EQ(folder.Bytes(), after);
  }
}

// The journal's last entry was never synced: its checksum is wrong, and the bytes it would
// have kept were never changed, so it must not be written back over them.
TEST(TableJournal, AnEntryThatFailsItsChecksumAndThoseAfterItAreNotWrittenBack) {
  Folder folder;
  const pid_t child = StartChild([&] {
    auto table = OpenTableFile(folder.table);
    table->BeginDurableChange();
    for (int64_t record : {1, 3}) {
      std::vector<uint8_t> image(table->RecordSize());
      table->LockRecordForEdit(record, image.data());
      table->WriteFieldValue(0, TFieldType::ftString, "CHANGED", image.data());
      table->WriteEditedRecord(record, image.data());
    }
    _exit(0);
    return 1;
  });
  ASSERT_EQ(WaitChild(child), 0);
  std::string journal = ReadFileBytes(folder.journal);
  ASSERT_GT(journal.size(), 100u);
  journal.back() ^= 0x5A;
  WriteFileBytes(folder.journal, journal);
  auto table = OpenTableFile(folder.table);
  EXPECT_EQ(Name(*table, 1), "first");
  EXPECT_EQ(Name(*table, 3), "CHANGED");
  EXPECT_EQ(table->RecordCount(), 3);
}

TEST(TableJournal, AJournalWhoseHeaderFailsItsChecksumChangesNothing) {
  Folder folder;
  const std::string before = folder.Bytes();
  std::string journal = "xDBFjrn\x01" + std::string(60, '\x07');
  WriteFileBytes(folder.journal, journal);
  OpenTableFile(folder.table)->Close();
  EXPECT_EQ(folder.Bytes(), before);
  EXPECT_EQ(std::filesystem::file_size(folder.journal), 0u);
}

// A memo rewritten in place before the record is refused would show the new text under the
// old record; the abandoned change puts the old text back.
TEST(TableJournal, AnAbandonedChangePutsBackTheMemoItRewroteInPlace) {
  Folder folder;
  const std::string before = folder.Bytes();
  auto table = OpenTableFile(folder.table);
  try {
    TDurableChange change(*table);
    kCuts[2].change(*table);
    throw EDbfError("refused");
  } catch (const EDbfError&) {
  }
  EXPECT_EQ(folder.Bytes(), before);
  std::string memo;
  table->MemoFile()->ReadMemo(1, memo);
  EXPECT_EQ(memo, std::string(700, 'f'));
}

// The journal of a writer that is alive is its own: an opener waits for its commit instead of
// undoing its change.
TEST(TableJournal, AnOpenerWaitsForALiveWritersCommit) {
  Folder folder;
  Pipe started;
  const pid_t child = StartChild([&] {
    auto table = OpenTableFile(folder.table);
    TDurableChange change(*table);
    kCuts[0].change(*table);
    started.Send();
    usleep(300000);
    change.Commit();
    return 0;
  });
  ASSERT_EQ(started.Receive(), '!');
  auto table = OpenTableFile(folder.table);
  EXPECT_EQ(Name(*table, 2), "EDITED");
  EXPECT_EQ(WaitChild(child), 0);
}

// A process that shares the table finds another's change cut short at its own next change.
TEST(TableJournal, AWriterThatSharesTheTableUndoesADeadWritersChangeFirst) {
  Folder folder;
  auto table = OpenTableFile(folder.table);
  const pid_t child = StartChild([&] {
    auto other = OpenTableFile(folder.table);
    other->BeginDurableChange();
    kCuts[1].change(*other);
    _exit(0);
    return 1;
  });
  ASSERT_EQ(WaitChild(child), 0);
  ASSERT_EQ(table->RecordCount(), 4);
  std::vector<uint8_t> image = Image(*table, "mine", "");
  EXPECT_EQ(table->AppendRecord(image.data()), 4);
  EXPECT_EQ(Name(*table, 4), "mine");
  EXPECT_EQ(table->RecordCount(), 4);
}

}  // namespace
}  // namespace xdbf::dbf
