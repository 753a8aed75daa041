// A table file from the input: opened read-only, every record read (directly and through the
// read-ahead walk) and every field value taken in every form. The engine's exceptions are the
// answer to a bad file; a crash, a hang, an unbounded allocation or a stray read is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "fuzz_support.h"
#include "platform/exceptions.h"

namespace xdbf::fuzz {
namespace {

void ReadTable(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::TPagedFileMode::ReadOnly);
  table.Open();
  if (!table.Active() || table.RecordSize() == 0) return;

  std::vector<uint8_t> record(table.RecordSize());
  std::vector<uint8_t> ahead(table.RecordSize());
  std::string memo;
  const int64_t count = table.RecordCount();
  table.BeginWalk();
  for (int64_t r = 1; r <= count; ++r) {
    const int got = table.ReadRecord(r, record.data());
    const int got_ahead = table.ReadRecordAhead(r, ahead.data());
    if (got != got_ahead || !std::equal(record.begin(), record.begin() + got, ahead.begin()))
      Fail("the read-ahead walk differs at record " + std::to_string(r));
    ReadAllValues(table, record.data());
    for (int f = 0; f < table.FieldDefs().Count(); ++f) {
      int32_t block = 0;
      if (table.FieldDefs().Items(f).IsBlob() && table.MemoFile() != nullptr &&
          table.ReadFieldValue(f, dbf::TFieldType::ftInteger, record.data(), &block))
        table.MemoFile()->ReadMemo(block, memo);
    }
  }
}

}  // namespace
}  // namespace xdbf::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = xdbf::fuzz::WorkFile("t.dbf");
  xdbf::fuzz::WriteFile(path, std::span(data, size));
  try {
    xdbf::fuzz::ReadTable(path);
  } catch (const xdbf::platform::Exception&) {
    // The answer to a bad table.
  }
  return 0;
}
