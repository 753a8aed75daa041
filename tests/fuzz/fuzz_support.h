// What the fuzzers share: a private folder for the files an input becomes, the small valid
// tables the memo, index and expression fuzzers run against, and a reader that takes every
// value of a record in every form the dataset layer may ask for.
//
// The seed maker builds its tables with the same functions, so the seeds stay inputs the
// fuzzers' tables understand: change a table here and make the seeds again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_file.h"
#include "support/table_file.h"

namespace xdbf::fuzz {

// The path of a file in a folder under the system temp folder, made on first use and removed
// at exit.
std::string WorkFile(const std::string& name);

void WriteFile(const std::string& path, std::span<const uint8_t> bytes);
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// A found fault the sanitizers cannot see (a value that does not read back): reported, then
// the process aborts, which libFuzzer records as a crash.
[[noreturn]] void Fail(const std::string& what);

using xdbf::testing::FieldSpec;

// A new table (and its memo file when a field needs one), closed again.
void CreateTable(const std::string& path, dbf::TXBaseVersion version, uint8_t lang_id,
                 const std::vector<FieldSpec>& fields, int memo_block_size = 512);

std::unique_ptr<dbf::TDbfFile> OpenTable(const std::string& path, dbf::TPagedFileMode mode);

// A record image for a table, filled through the engine as the dataset layer fills one.
class RecordImage {
 public:
  explicit RecordImage(dbf::TDbfFile& table);
  RecordImage& Text(const std::string& field, const std::string& utf8);
  RecordImage& Number(const std::string& field, double value);
  RecordImage& Integer(const std::string& field, int32_t value);
  RecordImage& Date(const std::string& field, int year, int month, int day);
  RecordImage& Logical(const std::string& field, bool value);
  RecordImage& Deleted();
  uint8_t* Image() { return image_.data(); }
  int64_t Append();

 private:
  dbf::TDbfFile& table_;
  std::vector<uint8_t> image_;
};

// Reads every field of the record in every requested type, each into a buffer of exactly the
// documented size, and converts the text fields to UTF-8.
void ReadAllValues(dbf::TDbfFile& table, const uint8_t* record);

// --- The memo fuzzer's tables ---
// The first input byte picks the dialect; the rest is the memo file.
enum class MemoDialect : uint8_t { kDbase3, kDbase4, kFoxPro };
inline constexpr int kMemoDialectCount = 3;
dbf::TXBaseVersion VersionOf(MemoDialect dialect);
// The blocks the table's records name, in record order: every block a seed's memo may start
// at, and some no file has.
std::span<const int64_t> MemoTableBlocks();
// A table with a text and a memo field whose records name MemoTableBlocks(); its memo file
// is created empty with that block length.
void BuildMemoTable(const std::string& path, MemoDialect dialect, int memo_block_size = 512);

// --- The index fuzzer's table: level 4, code page 1251, a few records marked deleted, and a
// production index with the tag NAME (which also sets the table's production index flag) ---
void BuildIndexTable(const std::string& path);

// --- The expression fuzzer's table: a field of every level-4 type, a few records ---
void BuildExpressionTable(const std::string& path);

}  // namespace xdbf::fuzz
