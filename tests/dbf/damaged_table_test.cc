// Writes the table file refuses on a damaged file: bytes it does not own stay as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "dbf/field_values.h"
#include "support/file_bytes.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

using testing::GetLE;
using testing::PutLE;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

constexpr size_t kHeaderLength = 32 + 2 * 32 + 1;
constexpr size_t kRecordLength = 1 + 30 + 5;

std::unique_ptr<TDbfFile> OpenShared(const std::string& path) {
  auto file = std::make_unique<TDbfFile>();
  file->SetFileName(path);
  file->SetMode(TPagedFileMode::ReadWriteOpen);
  file->Open();
  return file;
}

int64_t AppendName(TDbfFile& file, const std::string& name) {
  std::vector<uint8_t> image(file.RecordSize());
  file.InitRecord(image.data());
  file.WriteFieldValue(0, TFieldType::ftString, name.c_str(), image.data());
  return file.AppendRecord(image.data());
}

// A table of three records.
std::string MakeTable(const TempDir& dir) {
  const std::string path = dir.File("t.dbf");
  xdbf::testing::CreateTableFile(path, {{"name", 'C', 30}, {"nn", 'N', 5}});
  auto file = OpenShared(path);
  for (const char* name : {"first", "second", "third"}) AppendName(*file, name);
  return path;
}

// The header's date changes at every open for writing; everything else is compared.
std::string WithoutDate(std::string bytes) {
  bytes.replace(1, 3, 3, '\0');
  return bytes;
}

TEST(DamagedTable, OpeningATableCutInsideARecordLeavesTheCutRecordsBytesAlone) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kHeaderLength + 3 * kRecordLength + 1);
  // The third record reached the disk only in part.
  for (const size_t cut_inside : {size_t{2}, size_t{10}, kRecordLength - 1}) {
    const std::string cut = bytes.substr(0, kHeaderLength + 2 * kRecordLength + cut_inside);
    WriteFileBytes(path, cut);
    {
      auto file = OpenShared(path);
      EXPECT_EQ(file->RecordCount(), 2);
    }
    EXPECT_EQ(WithoutDate(ReadFileBytes(path)), WithoutDate(cut)) << cut_inside;
  }
}

TEST(DamagedTable, AWholeLastRecordStillGetsTheEndMarker) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  std::string bytes = ReadFileBytes(path);
  bytes.pop_back();  // another program left no marker
  WriteFileBytes(path, bytes);
  OpenShared(path);
  const std::string after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), bytes.size() + 1);
  EXPECT_EQ(after.back(), '\x1A');
}

// One record ahead is an appender at work or one that died before its record: it is put right.
// More is a file that lost records at its end: nothing is written, so what is left stays as
// found for whoever recovers it.
TEST(DamagedTable, ACountWordAheadOfTheRecordsByMoreThanOneRefusesEveryWrite) {
  for (const uint32_t count : {4u, 5u, 400u, UINT32_MAX}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const std::string path = MakeTable(dir);
    std::string bytes = ReadFileBytes(path);
    PutLE(bytes, 4, count, 4);
    WriteFileBytes(path, bytes);
    auto file = OpenShared(path);
    if (count == 4) {
      EXPECT_EQ(file->LayoutFault(), "");
      EXPECT_EQ(AppendName(*file, "fourth"), 4);
      continue;
    }
    EXPECT_NE(file->LayoutFault().find("the file holds 3: it is cut short"), std::string::npos)
        << file->LayoutFault();
    EXPECT_THROW(AppendName(*file, "fourth"), EDbfError);
    file->Close();
    EXPECT_EQ(ReadFileBytes(path), bytes);
  }
}

// A table of three records with a memo each: NAME C 30, NN N 5, NOTE M 10.
constexpr size_t kMemoHeaderLength = 32 + 3 * 32 + 1;
constexpr size_t kMemoRecordLength = 1 + 30 + 5 + 10;

std::string MakeMemoTable(const TempDir& dir, int block_length = 512) {
  const std::string path = dir.File("m.dbf");
  xdbf::testing::CreateTableFile(path, {{"name", 'C', 30}, {"nn", 'N', 5}, {"note", 'M', 10}},
                                 TXBaseVersion::xBaseIV, 0, block_length);
  auto file = OpenShared(path);
  for (const char* name : {"first", "second", "third"}) {
    std::vector<uint8_t> image(file->RecordSize());
    file->InitRecord(image.data());
    file->WriteFieldValue(0, TFieldType::ftString, name, image.data());
    int64_t block = 0;
    file->MemoFile()->WriteMemo(block, 0, std::string("the memo of ") + name);
    IntToText(block, 10, ' ', reinterpret_cast<char*>(image.data()) + 36);
    file->AppendRecord(image.data());
  }
  return path;
}

std::string MemoPath(const std::string& table) {
  return table.substr(0, table.size() - 4) + ".dbt";
}

// Every kind of record change the engine makes, on the first record.
struct Change {
  const char* what;
  std::function<void(TDbfFile&)> make;
};

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"append",
       [](TDbfFile& file) {
         std::vector<uint8_t> image(file.RecordSize());
         file.InitRecord(image.data());
         file.AppendRecord(image.data());
       }},
      {"edit",
       [](TDbfFile& file) {
         std::vector<uint8_t> image(file.RecordSize());
         file.LockRecordForEdit(1, image.data());
         image[1] = 'X';
         file.WriteEditedRecord(1, image.data());
       }},
      {"delete",
       [](TDbfFile& file) {
         std::vector<uint8_t> image(file.RecordSize());
         file.ReadRecord(1, image.data());
         image[0] = '*';
         file.NotifyRecordDeleted(1, image.data());
         file.WriteEditedRecord(1, image.data());
       }},
  };
  return changes;
}

struct Damage {
  const char* what;
  std::function<void(std::string& table, std::string& memo)> apply;
  const char* fault;  // a part of the fault text
};

void Word(std::string& bytes, size_t at, uint32_t value, int width) {
  PutLE(bytes, at, value, width);
}

// Tables whose sizes do not fit together: nothing of them is written, by the open or by any
// change, and the fault is named.
TEST(DamagedTable, ATableWhoseGeometryIsInconsistentIsNeverWritten) {
  const std::vector<Damage> damages = {
      {"header length one too large",
       [](std::string& t, std::string&) { Word(t, 8, kMemoHeaderLength + 1, 2); },
       "header length (130)"},
      {"header length one too large, no end marker",
       [](std::string& t, std::string&) {
         t.pop_back();
         Word(t, 8, kMemoHeaderLength + 1, 2);
       },
       "header length (130)"},
      // The byte past the wrong length is a space in the first and last record: only the
      // padding, a deletion flag followed by whole records, shows where they start.
      {"header length one too large, names starting with a space",
       [](std::string& t, std::string&) {
         for (size_t record : {0, 2}) t[kMemoHeaderLength + record * kMemoRecordLength + 1] = ' ';
         Word(t, 8, kMemoHeaderLength + 1, 2);
       },
       "runs past the start of the records at byte 129"},
      {"header length two too large",
       [](std::string& t, std::string&) { Word(t, 8, kMemoHeaderLength + 2, 2); },
       "header length (131)"},
      {"record length one too large",
       [](std::string& t, std::string&) { Word(t, 10, kMemoRecordLength + 1, 2); },
       "record length in the header (47)"},
      {"cut inside the last record", [](std::string& t, std::string&) { t.resize(t.size() - 10); },
       "cut in the middle of record 3"},
      {"bytes after the end marker",
       [](std::string& t, std::string&) { t += std::string(40, 'Z'); },
       "cut in the middle of record 4"},
      {"memo block length 513", [](std::string&, std::string& m) { Word(m, 20, 513, 2); },
       "block length of 513,"},
      {"memo block length 65535", [](std::string&, std::string& m) { Word(m, 20, 65535, 2); },
       "block length of 65535,"},
      {"memo block length 1", [](std::string&, std::string& m) { Word(m, 20, 1, 2); },
       "block length of 1,"},
      {"memo block length 96", [](std::string&, std::string& m) { Word(m, 20, 96, 2); },
       "block length of 96,"},
      {"memo field typed C", [](std::string& t, std::string&) { t[32 + 2 * 32 + 11] = 'C'; },
       "no field is a memo"},
  };
  TempDir dir;
  const std::string path = MakeMemoTable(dir);
  const std::string good = ReadFileBytes(path);
  const std::string good_memo = ReadFileBytes(MemoPath(path));
  ASSERT_EQ(good.size(), kMemoHeaderLength + 3 * kMemoRecordLength + 1);
  for (const Damage& damage : damages) {
    for (const Change& change : Changes()) {
      SCOPED_TRACE(std::string(damage.what) + ", " + change.what);
      std::string table = good, memo = good_memo;
      damage.apply(table, memo);
      WriteFileBytes(path, table);
      WriteFileBytes(MemoPath(path), memo);
      {
        auto file = OpenShared(path);
        EXPECT_NE(file->LayoutFault().find(damage.fault), std::string::npos) << file->LayoutFault();
        try {
          change.make(*file);
          ADD_FAILURE() << "the change went through";
        } catch (const EDbfError& e) {
          EXPECT_STREQ(e.what(), "Invalid DBF file.");
        }
      }
      EXPECT_TRUE(ReadFileBytes(path) == table);
      EXPECT_TRUE(ReadFileBytes(MemoPath(path)) == memo);
    }
  }
}

// What other writers leave and dBase reads: no fault, and changes go through.
TEST(DamagedTable, PaddedHeadersAndEveryMemoBlockLengthDbaseWritesAreSound) {
  const std::vector<Damage> sound = {
      {"a 0 byte after the terminator",
       [](std::string& t, std::string&) {
         t.insert(kMemoHeaderLength, 1, '\0');
         Word(t, 8, kMemoHeaderLength + 1, 2);
       },
       ""},
      {"memo block length 0", [](std::string&, std::string& m) { Word(m, 20, 0, 2); }, ""},
      {"header count one short", [](std::string& t, std::string&) { Word(t, 4, 2, 4); }, ""},
  };
  TempDir dir;
  const std::string path = MakeMemoTable(dir);
  const std::string good = ReadFileBytes(path);
  const std::string good_memo = ReadFileBytes(MemoPath(path));
  for (const Damage& kind : sound) {
    SCOPED_TRACE(kind.what);
    std::string table = good, memo = good_memo;
    kind.apply(table, memo);
    WriteFileBytes(path, table);
    WriteFileBytes(MemoPath(path), memo);
    auto file = OpenShared(path);
    EXPECT_EQ(file->LayoutFault(), "");
    EXPECT_NO_THROW(Changes()[1].make(*file));
  }
  for (const int block_length : {64, 1024, 32768}) {
    TempDir other;
    const std::string table = MakeMemoTable(other, block_length);
    EXPECT_EQ(OpenShared(table)->LayoutFault(), "") << block_length;
  }
  // FoxPro pads every header with its 263-byte backlink.
  const std::string fox = dir.File("fox.dbf");
  xdbf::testing::CreateTableFile(fox, {{"name", 'C', 30}, {"note", 'M', 4}},
                                 TXBaseVersion::xFoxPro);
  {
    auto file = OpenShared(fox);
    for (const char* name : {"first", "second"}) AppendName(*file, name);
  }
  EXPECT_EQ(OpenShared(fox)->LayoutFault(), "");
}

}  // namespace
}  // namespace xdbf::dbf
