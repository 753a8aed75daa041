// Small real table files for tests: one field list in, an empty table file out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace xdbf::testing
