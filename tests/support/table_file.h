// Small real table files for tests: one field list in, an empty table file out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"

namespace xdbf::testing {

struct FieldSpec {
  std::string name;
  char letter;
  int size;
  int decimals = 0;
};

// Creates the table file (replacing nothing: the file must not exist) with no records.
inline void CreateTableFile(const std::string& path, const std::vector<FieldSpec>& fields,
                            dbf::TXBaseVersion version = dbf::TXBaseVersion::xBaseIV,
                            uint8_t lang_id = 0, int memo_block_size = 512) {
  dbf::TDbfFile file;
  file.SetFileName(path);
  file.SetMode(dbf::TPagedFileMode::ExclusiveCreate);
  file.SetVersion(version);
  file.SetFileLangId(lang_id);
  file.Open();
  dbf::TDbfFieldDefs defs(version);
  for (const FieldSpec& spec : fields) {
    dbf::TDbfFieldDef& def = defs.Add();
    def.SetFieldName(spec.name);
    def.SetSize(spec.size);
    def.SetPrecision(spec.decimals);
    def.SetNativeFieldType(static_cast<uint8_t>(spec.letter));
  }
  file.CreateLayout(defs, memo_block_size);
  file.Close();
}

}  // namespace xdbf::testing
