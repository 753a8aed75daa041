// Writes the table file refuses on a damaged file: bytes it does not own stay as they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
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

void AppendName(TDbfFile& file, const std::string& name) {
  std::vector<uint8_t> image(file.RecordSize());
  file.InitRecord(image.data());
  file.WriteFieldValue(0, TFieldType::ftString, name.c_str(), image.data());
  file.AppendRecord(image.data());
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

TEST(DamagedTable, AnAppendThatWouldWrapTheHeaderCountIsRefusedAndWritesNothing) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  std::string bytes = ReadFileBytes(path);
  PutLE(bytes, 4, UINT32_MAX, 4);
  WriteFileBytes(path, bytes);
  auto file = OpenShared(path);
  const std::string opened = ReadFileBytes(path);
  EXPECT_THROW(AppendName(*file, "fourth"), EDbfError);
  file->Close();
  const std::string after = ReadFileBytes(path);
  EXPECT_EQ(after, opened);
  EXPECT_EQ(GetLE(after, 4, 4), UINT32_MAX);
}

}  // namespace
}  // namespace xdbf::dbf
