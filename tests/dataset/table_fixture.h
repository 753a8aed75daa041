// Small real tables for the dataset tests, made with the table engine in a private folder.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_file.h"
#include "support/file_bytes.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::dataset::testing {

using FieldLayout = xdbf::testing::FieldSpec;
using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

// Language driver ids: Russian Windows (1251) and Russian DOS (866).
inline constexpr uint8_t kLang1251 = 0xC9;
inline constexpr uint8_t kLang866 = 0x65;

inline void CreateTable(const std::string& path, const std::vector<FieldLayout>& fields,
                        dbf::TXBaseVersion version = dbf::TXBaseVersion::xBaseIV,
                        uint8_t lang_id = kLang1251) {
  xdbf::testing::CreateTableFile(path, fields, version, lang_id);
}

// A closed dataset on the table `name` in the folder.
inline std::unique_ptr<TxDbf> Dataset(const xdbf::testing::TempDir& dir, const std::string& name) {
  auto dataset = std::make_unique<TxDbf>();
  dataset->SetFilePath(dir.Path());
  dataset->SetTableName(name);
  return dataset;
}

inline std::unique_ptr<TxDbf> OpenDataset(const xdbf::testing::TempDir& dir,
                                          const std::string& name) {
  auto dataset = Dataset(dir, name);
  dataset->Open();
  return dataset;
}

// The bytes of one record as the file holds them (deletion flag first).
inline std::string RecordBytes(const std::string& path, int record) {
  const std::string file = ReadFileBytes(path);
  const auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(file[at])) |
           static_cast<size_t>(static_cast<uint8_t>(file[at + 1])) << 8;
  };
  const size_t header = u16(8), length = u16(10);
  return file.substr(header + (static_cast<size_t>(record) - 1) * length, length);
}

}  // namespace xdbf::dataset::testing
