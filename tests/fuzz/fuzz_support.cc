/*
 * Provides the helpers shared by the fuzzers and the seed maker: whole-file reads and writes in
 * one temp folder per process, an abort-on-failure check, and builders for the small tables the
 * memo, index and expression fuzzers use. Each builder creates the table file with CreateTable,
 * reopens it with OpenTable in exclusive mode, and appends rows built by RecordImage. RecordImage
 * starts from the table's blank record and encodes every value through the engine's own
 * WriteFieldValue, so the stored bytes are exactly what the engine writes. ReadAllValues goes the
 * other way, reading every field of a record under many types and both forms.
 */
#include "fuzz_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "dbf/dbf_errors.h"
#include "index/index_engine.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "support/temp_dir.h"

namespace xdbf::fuzz {
namespace {

using dbf::TDbfFile;
using dbf::TFieldType;
using dbf::TXBaseVersion;
using Mode = dbf::TPagedFileMode;

constexpr uint8_t kLang1251 = 0xC9;

// Bytes a value buffer of the requested type holds (see field_values.h); 0 for types that
// deliver nothing, which are not asked.
size_t ValueSize(TFieldType type, const dbf::TDbfFieldDef& field, bool native) {
  // A negative width from a damaged header counts as 0; a string buffer is then 1 byte, and a
  // bytes buffer is empty, so ReadAllValues skips that read.
  const size_t size = static_cast<size_t>(std::max(field.Size(), 0));
  switch (type) {
    case TFieldType::ftString:
      // The field width plus one byte, so a 10-wide C field gets an 11-byte buffer.
      return size + 1;
    case TFieldType::ftBytes:
      return size;
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return 4;
    case TFieldType::ftDate:
      // Date is the only type whose size depends on the form: 4 bytes in native form, 8 otherwise.
      return native ? 4 : 8;
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDateTime:
      return 8;
    default:
      return 0;
  }
}

// Exact, case-sensitive match over the field definitions in order. A missing name goes to Fail,
// which aborts, so callers never get an invalid index back.
int FieldNo(TDbfFile& table, const std::string& name) {
  for (int i = 0; i < table.FieldDefs().Count(); ++i)
    if (table.FieldDefs().Items(i).FieldName() == name) return i;
  Fail("no field " + name);
}

}  // namespace

std::string WorkFile(const std::string& name) {
  // Function-local static, so it is created on the first call and every later call in the process
  // shares the same folder.
  static const testing::TempDir dir;
  return dir.File(name);
}

void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  // trunc drops any earlier content, so a short input never keeps the tail of a longer input
  // written before it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream state after the write covers both a failed open and a short write, and either one
  // aborts.
  if (!out) Fail("cannot write " + path);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  // Views the characters as bytes and forwards them to the span overload.
  WriteFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  // Binary mode keeps every byte as stored, so the result can be written back unchanged as a seed
  // or a fixture.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  // Aborting instead of throwing means no catch of platform::Exception in a fuzzer can swallow the
  // failure.
  std::abort();
}

RecordImage::RecordImage(TDbfFile& table) : table_(table), image_(table.RecordSize()) {
  // InitRecord fills the new buffer with the table's blank record, so any field no setter touches
  // stays empty, as the bare Append in BuildExpressionTable relies on.
  table.InitRecord(image_.data());
}

RecordImage& RecordImage::Text(const std::string& field, const std::string& utf8) {
  std::string bytes;
  // The UTF-8 text is converted to the table's code page first, then written as a zero-terminated
  // string.
  table_.Utf8ToText(utf8, bytes);
  table_.WriteFieldValue(FieldNo(table_, field), TFieldType::ftString, bytes.c_str(),
                         image_.data());
  return *this;
}

RecordImage& RecordImage::Number(const std::string& field, double value) {
  // Every numeric value goes in as an ftFloat double, whatever the field's declared type, and the
  // engine converts it to the field's storage.
  table_.WriteFieldValue(FieldNo(table_, field), TFieldType::ftFloat, &value, image_.data());
  return *this;
}

// BuildMemoTable uses this to put a raw block number into a memo field.
RecordImage& RecordImage::Integer(const std::string& field, int32_t value) {
  table_.WriteFieldValue(FieldNo(table_, field), TFieldType::ftInteger, &value, image_.data());
  return *this;
}

RecordImage& RecordImage::Date(const std::string& field, int year, int month, int day) {
  // EncodeDate turns the calendar date into the double that is passed as the ftDate value.
  const double value = platform::EncodeDate(year, month, day);
  table_.WriteFieldValue(FieldNo(table_, field), TFieldType::ftDate, &value, image_.data());
  return *this;
}

RecordImage& RecordImage::Logical(const std::string& field, bool value) {
  // A boolean is passed as a 16-bit 1 or 0, which matches the 2 bytes ValueSize gives ftBoolean.
  const uint16_t stored = value ? 1 : 0;
  table_.WriteFieldValue(FieldNo(table_, field), TFieldType::ftBoolean, &stored, image_.data());
  return *this;
}

RecordImage& RecordImage::Deleted() {
  // Byte 0 of a record image is the deletion flag, and '*' marks the record deleted.
  image_[0] = '*';
  return *this;
}

int64_t RecordImage::Append() {
  return table_.AppendRecord(image_.data());
}

std::unique_ptr<TDbfFile> OpenTable(const std::string& path, Mode mode) {
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  // The file name and mode must be set before Open. An exception from Open propagates, and the
  // unique_ptr then frees the object.
  table->Open();
  return table;
}

void CreateTable(const std::string& path, TXBaseVersion version, uint8_t lang_id,
                 const std::vector<FieldSpec>& fields, int memo_block_size) {
  xdbf::testing::CreateTableFile(path, fields, version, lang_id, memo_block_size);
}

void ReadAllValues(TDbfFile& table, const uint8_t* record) {
  static constexpr std::array kRequested = {
      TFieldType::ftString,  TFieldType::ftSmallint, TFieldType::ftInteger,  TFieldType::ftLargeint,
      TFieldType::ftBoolean, TFieldType::ftFloat,    TFieldType::ftCurrency, TFieldType::ftBCD,
      TFieldType::ftDate,    TFieldType::ftDateTime, TFieldType::ftBytes,    TFieldType::ftAutoInc};
  std::string utf8;
  for (int f = 0; f < table.FieldDefs().Count(); ++f) {
    const dbf::TDbfFieldDef& field = table.FieldDefs().Items(f);
    // First reads the field in its own declared type into a null buffer, then reads it in every
    // type in kRequested below.
    table.ReadFieldValue(f, field.FieldType(), record, nullptr);
    for (TFieldType type : kRequested) {
      // Reads each type in both forms, so a field gets up to 12 × 2 = 24 sized reads.
      for (bool native : {false, true}) {
        // Exactly the documented size, so a write past it is seen.
        std::vector<uint8_t> value(ValueSize(type, field, native));
        if (value.empty()) continue;
        table.ReadFieldValue(f, type, record, value.data(), native);
      }
    }
    if (field.FieldType() == TFieldType::ftString) {
      // Reads the raw field bytes straight from the image at the field's offset, Size() bytes
      // long, so code-page conversion runs even on bytes ReadFieldValue rejects.
      table.TextToUtf8(std::string_view(reinterpret_cast<const char*>(record) + field.Offset(),
                                        static_cast<size_t>(field.Size())),
                       utf8);
    }
  }
}

TXBaseVersion VersionOf(MemoDialect dialect) {
  switch (dialect) {
    case MemoDialect::kDbase3:
      return TXBaseVersion::xBaseIII;
    case MemoDialect::kDbase4:
      return TXBaseVersion::xBaseIV;
    case MemoDialect::kFoxPro:
      return TXBaseVersion::xFoxPro;
  }
  // Reached only for a dialect value outside the three enumerators, for example one cast from an
  // input byte.
  Fail("memo dialect");
}

std::span<const int64_t> MemoTableBlocks() {
  static const std::vector<int64_t> blocks = [] {
    std::vector<int64_t> all;
    // Block numbers 0 through 40 make 41 values, and the seven outliers after them bring the total
    // to 48 records.
    for (int64_t block = 0; block <= 40; ++block) all.push_back(block);
    for (int64_t block : {-1, 64, 100, 1000, 65535, 999999, 2147483647}) all.push_back(block);
    return all;
  }();
  return blocks;
}

void BuildMemoTable(const std::string& path, MemoDialect dialect, int memo_block_size) {
  const bool foxpro = dialect == MemoDialect::kFoxPro;
  // A dBASE III table gets language id 0. The other two dialects get kLang1251, and FoxPro memo
  // fields are 4 wide instead of 10.
  CreateTable(path, VersionOf(dialect), dialect == MemoDialect::kDbase3 ? 0 : kLang1251,
              {{"NAME", 'C', 10}, {"NOTE", 'M', foxpro ? 4 : 10}}, memo_block_size);
  auto table = OpenTable(path, Mode::ExclusiveOpen);
  int n = 0;
  // The n-th appended record gets NAME "memo<n>" and the n-th block, so record order matches
  // MemoTableBlocks order.
  for (int64_t block : MemoTableBlocks())
    RecordImage(*table)
        .Text("NAME", "memo" + std::to_string(n++))
        .Integer("NOTE", static_cast<int32_t>(block))
        .Append();
}

void BuildIndexTable(const std::string& path) {
  // Removes any earlier index file, so the NAME tag built below starts from a fresh file.
  std::remove(dbf::ProductionIndexFileName(path).c_str());
  CreateTable(path, TXBaseVersion::xBaseIV, kLang1251,
              {{"NAME", 'C', 20},
               {"CODE", 'C', 6},
               {"NN", 'N', 10},
               {"PRICE", 'N', 10, 2},
               {"DATA", 'D', 8}});
  auto table = OpenTable(path, Mode::ExclusiveOpen);
  static const char* const kNames[] = {"Иванов", "Петров", "Sidorov", "", "иванов", "Ørsted"};
  for (int i = 0; i < 40; ++i) {
    RecordImage record(*table);
    // Example for i = 5: NAME "Ørsted9" (35 % 13 = 9), CODE "21" (185 % 41), NN 1000, PRICE −37.5,
    // DATA 2005-06-06. Since 41 is prime, the 40 CODE values are all distinct.
    record.Text("NAME", std::string(kNames[i % 6]) + std::to_string(i * 7 % 13))
        .Text("CODE", std::to_string(i * 37 % 41))
        .Number("NN", (i % 9) * 1000 - 4000)
        .Number("PRICE", i * 12.5 - 100)
        .Date("DATA", 2000 + i % 30, 1 + i % 12, 1 + i % 28);
    // Marks records 5, 16, 27 and 38 deleted, four in all.
    if (i % 11 == 5) record.Deleted();
    record.Append();
  }
  // The index engine must be registered before OpenIndexFile can add the NAME tag.
  index::RegisterIndexEngine();
  index::OpenIndexFile(*table, "NAME", "NAME", true, {});
}

void BuildExpressionTable(const std::string& path) {
  CreateTable(path, TXBaseVersion::xBaseIV, kLang1251,
              {{"NAME", 'C', 20},
               {"NN", 'N', 10},
               {"SMALL", 'N', 3},
               {"BIG", 'N', 20},
               {"PRICE", 'N', 10, 2},
               {"RATE", 'F', 12, 4},
               {"DATA", 'D', 8},
               {"FLAG", 'L', 1},
               {"NOTE", 'M', 10}});
  auto table = OpenTable(path, Mode::ExclusiveOpen);
  RecordImage(*table)
      .Text("NAME", "Иванов")
      .Number("NN", 42)
      .Number("SMALL", -99)
      .Number("BIG", 12345678901234567.0)
      .Number("PRICE", 19.99)
      .Number("RATE", -0.0625)
      .Date("DATA", 2019, 7, 15)
      .Logical("FLAG", true)
      .Append();
  RecordImage(*table).Append();  // every field empty
  // Exercises edge values: NAME has padding and the characters * and ?, NN and BIG are large
  // negative numbers, the date is in year 1, and SMALL, PRICE and RATE stay blank.
  RecordImage(*table)
      .Text("NAME", " x*y?z ")
      .Number("NN", -2147483647)
      .Number("BIG", -1e19)
      .Date("DATA", 1, 1, 1)
      .Logical("FLAG", false)
      .Deleted()
      .Append();
}

}  // namespace xdbf::fuzz
