// A memo file from the input beside a small valid table: the first byte picks the dialect
// (dBase level 3, level 4, FoxPro), the rest is the memo file. Every record's memo is read,
// then one is replaced and must read back as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "fuzz_support.h"
#include "platform/exceptions.h"

namespace xdbf::fuzz {
namespace {

struct Fixture {
  std::string table_path;
  std::string memo_path;
  std::string table_bytes;
};

const Fixture& FixtureOf(MemoDialect dialect) {
  static const std::vector<Fixture> fixtures = [] {
    std::vector<Fixture> all;
    for (int d = 0; d < kMemoDialectCount; ++d) {
      const auto dialect = static_cast<MemoDialect>(d);
      const std::string base = WorkFile("memo" + std::to_string(d));
      Fixture fixture{
          base + ".dbf", base + (dialect == MemoDialect::kFoxPro ? ".fpt" : ".dbt"), {}};
      BuildMemoTable(fixture.table_path, dialect);
      fixture.table_bytes = ReadFile(fixture.table_path);
      all.push_back(std::move(fixture));
    }
    return all;
  }();
  return fixtures[static_cast<size_t>(dialect)];
}

void ReadMemos(const Fixture& fixture) {
  dbf::TDbfFile table;
  table.SetFileName(fixture.table_path);
  table.SetMode(dbf::TPagedFileMode::ExclusiveOpen);
  table.Open();
  dbf::TMemoFile* memo_file = table.MemoFile();
  if (memo_file == nullptr) Fail("the memo table opened without its memo file");
  int memo_field = -1;
  for (int f = 0; f < table.FieldDefs().Count(); ++f)
    if (table.FieldDefs().Items(f).IsBlob()) memo_field = f;

  std::vector<uint8_t> record(table.RecordSize());
  std::string memo, utf8;
  int32_t first_block = 0;
  int64_t first_length = 0;
  for (int64_t r = 1; r <= table.RecordCount(); ++r) {
    table.ReadRecord(r, record.data());
    int32_t block = 0;
    if (!table.ReadFieldValue(memo_field, dbf::TFieldType::ftInteger, record.data(), &block))
      continue;
    memo_file->ReadMemo(block, memo);
    table.TextToUtf8(memo, utf8);
    if (first_block == 0 && !memo.empty()) {
      first_block = block;
      first_length = static_cast<int64_t>(memo.size());
    }
  }
  for (int64_t block : {int64_t{-2}, int64_t{1} << 32, INT64_MAX}) memo_file->ReadMemo(block, memo);

  // Replacing a memo (in place when it fits its blocks, else at the end) reads back as written.
  const std::string text = "replaced by the fuzzer";
  int64_t block = first_block;
  memo_file->WriteMemo(block, first_length, text);
  if (memo_file->WriteError()) return;
  memo_file->ReadMemo(block, memo);
  if (memo != text)
    Fail("memo written at block " + std::to_string(block) + " reads back as '" + memo + "'");
}

}  // namespace
}  // namespace xdbf::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xdbf::fuzz;
  if (size == 0) return 0;
  const auto dialect = static_cast<MemoDialect>(data[0] % kMemoDialectCount);
  const Fixture& fixture = FixtureOf(dialect);
  WriteFile(fixture.table_path, fixture.table_bytes);
  WriteFile(fixture.memo_path, std::span(data + 1, size - 1));
  try {
    ReadMemos(fixture);
  } catch (const xdbf::platform::Exception&) {
    // The answer to a bad memo file.
  }
  return 0;
}
