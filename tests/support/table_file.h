// Small real table files for tests: one field list in, an empty table file out, and opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/table_creation.h"

namespace xdbf::testing {

using FieldSpec = dbf::FieldSpec;

// Creates the table file (replacing nothing: the file must not exist) with no records.
inline void CreateTableFile(const std::string& path, const std::vector<FieldSpec>& fields,
                            dbf::TXBaseVersion version = dbf::TXBaseVersion::xBaseIV,
                            uint8_t lang_id = 0,
                            int memo_block_size = dbf::kDefaultMemoBlockLength) {
  dbf::CreateEmptyTable(path, version, lang_id, fields, memo_block_size);
}

// Opens a table file, shared for reading and writing unless told otherwise.
inline std::unique_ptr<dbf::TDbfFile> OpenTableFile(
    const std::string& path, dbf::TPagedFileMode mode = dbf::TPagedFileMode::ReadWriteOpen) {
  auto file = std::make_unique<dbf::TDbfFile>();
  file->SetFileName(path);
  file->SetMode(mode);
  file->Open();
  return file;
}

}  // namespace xdbf::testing
