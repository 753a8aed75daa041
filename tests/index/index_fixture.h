// Tables, records and walks shared by the index tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/date_time.h"
#include "support/file_bytes.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::index::testing {

using dbf::TDbfFile;
using dbf::TFieldType;
using dbf::TIndexOption;
using dbf::TIndexOptions;
using Mode = dbf::TPagedFileMode;

using xdbf::testing::FieldSpec;
using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

// Thin wrapper so tests here need not spell out the support namespace; version and lang_id go to
// the table writer unchanged.
inline void CreateTable(const std::string& path, const std::vector<FieldSpec>& fields,
                        dbf::TXBaseVersion version = dbf::TXBaseVersion::xBaseIV,
                        uint8_t lang_id = 0) {
  xdbf::testing::CreateTableFile(path, fields, version, lang_id);
}

inline std::unique_ptr<TDbfFile> OpenTable(const std::string& path,
                                           Mode mode = Mode::ExclusiveOpen) {
  // The engine is registered before each open so that opening attaches the table's index files.
  // Tests that build a TDbfFile by hand call RegisterIndexEngine themselves.
  RegisterIndexEngine();
  return xdbf::testing::OpenTableFile(path, mode);
}

// A record image under construction.
class Record {
 public:
  // The image is sized to the table's record and started from InitRecord, so any field not set
  // keeps the value InitRecord gave it.
  explicit Record(TDbfFile& table) : table_(table), image_(table.RecordSize()) {
    table.InitRecord(image_.data());
  }
  Record& Text(const std::string& field, const std::string& value) {
    table_.WriteFieldValue(Index(field), TFieldType::ftString, value.c_str(), image_.data());
    return *this;
  }
  Record& Number(const std::string& field, double value) {
    table_.WriteFieldValue(Index(field), TFieldType::ftFloat, &value, image_.data());
    return *this;
  }
  Record& Date(const std::string& field, int year, int month, int day) {
    double value = platform::EncodeDate(year, month, day);
    table_.WriteFieldValue(Index(field), TFieldType::ftDate, &value, image_.data());
    return *this;
  }
  // Byte 0 of the image is the deletion flag: '*' for deleted, ' ' for live.
  Record& Deleted(bool on = true) {
    image_[0] = on ? '*' : ' ';
    return *this;
  }
  uint8_t* Image() { return image_.data(); }
  // Answers the new record's number.
  int64_t Append() { return table_.AppendRecord(image_.data()); }

 private:
  // Linear search by exact field name. A missing name fails the test and answers -1.
  int Index(const std::string& field) {
    for (int i = 0; i < table_.FieldDefs().Count(); ++i)
      if (table_.FieldDefs().Items(i).FieldName() == field) return i;
    ADD_FAILURE() << "no field " << field;
    return -1;
  }

  TDbfFile& table_;
  std::vector<uint8_t> image_;
};

// Replaces a record through the table's edit path (index maintenance included).
inline void Edit(TDbfFile& table, int64_t record, const std::function<void(Record&)>& change) {
  Record edited(table);
  // Lock, change and write form the table's edit path, so index maintenance sees the change.
  table.LockRecordForEdit(record, edited.Image());
  change(edited);
  table.WriteEditedRecord(record, edited.Image());
}

inline void MarkDeleted(TDbfFile& table, int64_t record) {
  std::vector<uint8_t> image(table.RecordSize());
  table.LockRecordForEdit(record, image.data());
  // The table is told of the deletion with the image read before the flag is set. The flagged
  // image is then written and the lock released.
  table.NotifyRecordDeleted(record, image.data());
  image[0] = '*';
  table.WriteRecord(record, image.data());
  table.UnlockRecord(record);
}

// Record numbers in key order.
inline std::vector<int64_t> Walk(TIndexFile& file, const std::string& tag) {
  file.UseTag(tag);
  std::vector<int64_t> records;
  // MoveFirst leaves the cursor before the first key, so each successful MoveNext yields one
  // record, the first included.
  file.MoveFirst();
  while (file.MoveNext()) records.push_back(file.RecordNumber());
  return records;
}

inline std::vector<int64_t> WalkBack(TIndexFile& file, const std::string& tag) {
  file.UseTag(tag);
  std::vector<int64_t> records;
  // MoveLast likewise leaves the cursor after the last key.
  file.MoveLast();
  while (file.MovePrior()) records.push_back(file.RecordNumber());
  return records;
}

inline std::string Describe(const TIndexCheck& check) {
  std::string text;
  // File-level problems come first, then each tag's, one per line.
  for (const std::string& p : check.problems) text += "file: " + p + "\n";
  for (const TTagCheck& tag : check.tags)
    for (const std::string& p : tag.problems) text += tag.name + ": " + p + "\n";
  return text;
}

// The text of a key, for comparisons in tests.
inline std::string KeyText(const uint8_t* key, int length) {
  return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
}

// The independent dBase IV library's driver (XDBF_CB_TOOL, or where it lies beside the
// repository).
inline std::string CbTool() {
  // The environment variable overrides the path built from this header's location.
  if (const char* given = std::getenv("XDBF_CB_TOOL")) return given;
  return (std::filesystem::path(__FILE__).parent_path() /
          "../../../shared/oracles/codebase/cb_tool")
      .lexically_normal()
      .string();
}

// Runs a command and answers its output; status is its exit status.
inline std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  // stderr is merged into the output. status is -1 when the pipe cannot be opened, otherwise the
  // wait status that pclose returns.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

}  // namespace xdbf::index::testing
