// Index engine speed over a register table of 1,000,000 records (XDBF_BENCH_RECORDS to change
// it): building the register's twelve sort tags, walking a tag in key order, random key
// searches, and one full `xdbf dump` of the same table as the floor every build must read.
//
// The table is generated once into XDBF_BENCH_DIR (default /tmp/xdbf-bench/index-register).
// Build in Release for meaningful figures; run with --benchmark_filter to pick cases.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/table_creation.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/codepage.h"

namespace {

using xdbf::dbf::TDbfFile;
using xdbf::dbf::TPagedFileMode;
using xdbf::index::TIndexFile;

// The register's fields, with widths like the register's own table.
const xdbf::dbf::FieldSpec kFields[] = {
    {"DATA", 'D', 8},     {"FAMILY", 'C', 10}, {"FOTO4", 'C', 10},  {"PROPNUM", 'C', 30},
    {"TIME", 'D', 8},     {"OUTTIME", 'D', 8}, {"NAME", 'C', 60},   {"NAME1", 'C', 40},
    {"ADRESS", 'C', 100}, {"KUDA", 'C', 200},  {"SERPAS", 'C', 80}, {"PASSNUM", 'C', 60},
    {"NN", 'N', 10},      {"FOTO1", 'C', 60},  {"FOTO2", 'C', 10},  {"FOTO3", 'C', 10},
};

// A tag's name with its key expression, as passed to CreateTag and OpenIndexFile.
struct TagSpec {
  const char* name;
  const char* expression;
};

// Benchmarks pick tags by position: 0 is DATA, 1 FAMILY, 6 NAME and 8 ADRESS.
const TagSpec kTags[] = {
    {"DATA", "DTOS(DATA)"},
    {"FAMILY", "FAMILY"},
    {"FOTO4", "FOTO4"},
    {"PROPNUM", "PROPNUM"},
    {"TIME", "DTOS(TIME)"},
    {"OUTTIME", "DTOS(OUTTIME)"},
    {"NAME", "NAME"},
    {"NAME1", "NAME1"},
    {"ADRESS", "SUBSTR(ADRESS,1,20)"},
    {"KUDA", "SUBSTR(KUDA,1,20)"},
    {"SERPAS", "SUBSTR(SERPAS,1,20)"},
    {"PASSNUM", "SUBSTR(PASSNUM,1,20)"},
};

// Unset means 1,000,000 records; text that atoll cannot read gives 0.
int64_t Records() {
  const char* text = std::getenv("XDBF_BENCH_RECORDS");
  return text ? std::atoll(text) : 1000000;
}

// The record count is part of the folder name, so tables of different sizes never share a folder:
// XDBF_BENCH_RECORDS=5000 gives /tmp/xdbf-bench/index-register-5000.
std::string Folder() {
  const char* text = std::getenv("XDBF_BENCH_DIR");
  std::string base = text ? text : "/tmp/xdbf-bench/index-register";
  return base + "-" + std::to_string(Records());
}

std::string TablePath() {
  return Folder() + "/REESTR.shd";
}

// A small deterministic generator, so every run builds the same table.
struct Lcg {
  // The fixed seed makes every generator, here and in BM_RandomSeeks, give the same sequence on
  // each run.
  uint32_t state = 12345;
  // The low 8 bits of the state are dropped before the modulo, and n must be at least 1.
  uint32_t Next(uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  }
};

// Records are written straight into the file after the header that CreateEmptyTable made, not
// through TDbfFile. If the file already exists it is kept as is, whatever record count it was
// built with.
void GenerateTable() {
  const std::string path = TablePath();
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(Folder());
  xdbf::dbf::CreateEmptyTable(path, xdbf::dbf::TXBaseVersion::xBaseIV, 201, kFields);
  const char* utf8_words[] = {"приказ",  "распоряжение", "письмо",      "служебная", "записка",
                              "договор", "акт",          "счёт",        "протокол",  "согласование",
                              "Иванов",  "Петров",       "Сидорова",    "Кузнецов",  "Ёлкин",
                              "отдел",   "кадров",       "бухгалтерия", "Москва",    "архив"};
  std::vector<std::string> words;
  for (const char* w : utf8_words) words.push_back(xdbf::platform::Utf8ToCodePage(1251, w));
  const std::string incoming = xdbf::platform::Utf8ToCodePage(1251, "входящий");
  const std::string outgoing = xdbf::platform::Utf8ToCodePage(1251, "исходящий");

  // The file is opened for reading and writing, so the header already written is kept and only
  // read.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> header(32);
  out.read(header.data(), 32);
  // Header length and record length are the little-endian 16-bit values at offsets 8 and 10.
  const uint16_t header_length = xdbf::dbf::GetLE16(reinterpret_cast<uint8_t*>(&header[8]));
  const uint16_t record_length = xdbf::dbf::GetLE16(reinterpret_cast<uint8_t*>(&header[10]));
  out.seekp(header_length);
  Lcg random;
  // Byte 0 of each record is left blank as the deletion flag, which is why fields start at record
  // + 1. The field widths in kFields must add up to record_length - 1.
  std::string record(record_length, ' ');
  std::string chunk;
  auto date = [&](char* at) {
    // About one date in ten is left blank; years run from 1995 to 2024.
    if (random.Next(10) == 0) return;  // empty date
    int day = static_cast<int>(random.Next(28)) + 1, month = static_cast<int>(random.Next(12)) + 1;
    int year = 1995 + static_cast<int>(random.Next(30));
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    std::memcpy(at, text, 8);
  };
  auto text = [&](char* at, int length) {
    std::string value;
    // For a 60-byte field the target is 20 + Next(31), that is 20 to 50 bytes. Whole words are
    // added until the target is reached, and the text is then cut at the field width.
    const int target =
        length / 3 + static_cast<int>(random.Next(static_cast<uint32_t>(length / 2 + 1)));
    while (static_cast<int>(value.size()) < target) {
      value += words[random.Next(static_cast<uint32_t>(words.size()))];
      value += ' ';
    }
    std::memcpy(at, value.data(), std::min<size_t>(value.size(), static_cast<size_t>(length)));
  };
  for (int64_t r = 1; r <= Records(); ++r) {
    std::fill(record.begin(), record.end(), ' ');
    char* p = record.data() + 1;
    for (const xdbf::dbf::FieldSpec& f : kFields) {
      const std::string& name = f.name;
      if (f.letter == 'D') {
        date(p);
      } else if (name == "FAMILY" || name == "NN") {
        // Numbers from 1 to 900000 are right-aligned; at most six digits fit the ten-byte fields.
        std::string digits = std::to_string(random.Next(900000) + 1);
        std::memcpy(p + f.size - digits.size(), digits.data(), digits.size());
      } else if (name == "FOTO4") {
        const std::string& v = random.Next(2) ? incoming : outgoing;
        std::memcpy(p, v.data(), std::min<size_t>(v.size(), 10));
      } else if (name == "FOTO3" || name == "FOTO2") {
      } else {
        text(p, f.size);
      }
      p += f.size;
    }
    chunk += record;
    // Records are gathered and written in chunks of a little over 8 MiB, not one write per record.
    if (chunk.size() > (8 << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      chunk.clear();
    }
  }
  // The 0x1A end-of-file byte follows the last record.
  chunk += '\x1A';
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  uint8_t count[4];
  // The record count at offset 4 is written last, once all records are on disk.
  xdbf::dbf::PutLE32(count, static_cast<uint32_t>(Records()));
  out.seekp(4);
  out.write(reinterpret_cast<char*>(count), 4);
}

// The index engine is registered before the table opens, and the table is opened exclusively.
std::unique_ptr<TDbfFile> OpenRegister() {
  xdbf::index::RegisterIndexEngine();
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(TablePath());
  table->SetMode(TPagedFileMode::ExclusiveOpen);
  table->Open();
  return table;
}

void RemoveIndex() {
  std::filesystem::remove(Folder() + "/reestr.mdx");
  // A table whose index was removed must not ask for it.
  std::fstream out(TablePath(), std::ios::in | std::ios::out | std::ios::binary);
  // Only the single byte at offset 28 is overwritten; the rest of the header stays as it was.
  out.seekp(28);
  out.put('\0');
}

// All twelve tags in one file, filled in one pass over the records.
void BuildAllTags() {
  // The order matters: old index removed, all tags created empty, then filled by RebuildTags in
  // one pass. The table's header flag is set only after the index file is closed.
  RemoveIndex();
  auto table = OpenRegister();
  auto file = std::make_unique<TIndexFile>(*table);
  file->SetFileName(xdbf::dbf::ProductionIndexFileName(TablePath()));
  file->SetMode(TPagedFileMode::ExclusiveCreate);
  file->Open();
  for (const TagSpec& tag : kTags) file->CreateTag(tag.expression, tag.name, {});
  xdbf::index::RebuildTags(*table, *file, "");
  file->Close();
  table->Header()[xdbf::dbf::header_layout::kProductionIndexFlag] = 1;
  table->WriteHeader();
}

void EnsureIndex() {
  GenerateTable();
  // The tags are built only when reestr.mdx is missing, and always in setup, before any timing
  // starts.
  if (!std::filesystem::exists(Folder() + "/reestr.mdx")) BuildAllTags();
}

void BM_DumpTable(benchmark::State& state) {
  GenerateTable();
  // XDBF_BINARY comes from the build. The dump runs in a child process, which is why this case
  // reports real time.
  const std::string command = std::string(XDBF_BINARY) + " dump '" + TablePath() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("xdbf dump failed");
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_DumpTable)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_ReadAllRecords(benchmark::State& state) {
  GenerateTable();
  auto table = OpenRegister();
  std::vector<uint8_t> image(table->RecordSize());
  for (auto _ : state) {
    table->BeginWalk();
    uint64_t sum = 0;
    // Byte 1 of each record is summed so that every read feeds a kept value.
    for (int64_t r = 1; r <= table->RecordCount(); ++r) {
      table->ReadRecordAhead(r, image.data());
      sum += image[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_ReadAllRecords)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BuildTwelveTagsOnePass(benchmark::State& state) {
  GenerateTable();
  for (auto _ : state) BuildAllTags();
  // Twelve keys are counted for each record.
  state.SetItemsProcessed(state.iterations() * Records() * 12);
}
BENCHMARK(BM_BuildTwelveTagsOnePass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// As `xdbf index` does it: one tag at a time, each over every record.
void BM_BuildTwelveTagsOneByOne(benchmark::State& state) {
  GenerateTable();
  for (auto _ : state) {
    RemoveIndex();
    auto table = OpenRegister();
    // The table is opened anew on each iteration, after RemoveIndex has deleted the index and
    // cleared its header byte.
    for (const TagSpec& tag : kTags)
      xdbf::index::OpenIndexFile(*table, tag.name, tag.expression, true, {});
  }
  state.SetItemsProcessed(state.iterations() * Records() * 12);
}
BENCHMARK(BM_BuildTwelveTagsOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WalkTagInKeyOrder(benchmark::State& state) {
  EnsureIndex();
  auto table = OpenRegister();
  TIndexFile* file = xdbf::index::ProductionIndexFile(*table);
  file->UseTag(kTags[state.range(0)].name);
  for (auto _ : state) {
    int64_t count = 0;
    file->MoveFirst();
    while (file->MoveNext()) ++count;
    if (count != Records()) state.SkipWithError("the walk missed records");
  }
  state.SetLabel(kTags[state.range(0)].expression);
  state.SetItemsProcessed(state.iterations() * Records());
}
// The tags walked are a date key, a ten-byte number text, a 60-byte text, and a SUBSTR key.
BENCHMARK(BM_WalkTagInKeyOrder)
    ->Arg(0)
    ->Arg(1)
    ->Arg(6)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The walk a dataset makes: every record read in key order.
void BM_WalkReadingRecords(benchmark::State& state) {
  EnsureIndex();
  auto table = OpenRegister();
  TIndexFile* file = xdbf::index::ProductionIndexFile(*table);
  file->UseTag("NAME");
  std::vector<uint8_t> image(table->RecordSize());
  for (auto _ : state) {
    uint64_t sum = 0;
    file->MoveFirst();
    while (file->MoveNext()) {
      // Each record is read by the number the tag gives, so the table is visited in key order
      // rather than file order.
      table->ReadRecord(file->RecordNumber(), image.data());
      sum += image[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_WalkReadingRecords)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RandomSeeks(benchmark::State& state) {
  EnsureIndex();
  auto table = OpenRegister();
  TIndexFile* file = xdbf::index::ProductionIndexFile(*table);
  const TagSpec& tag = kTags[state.range(0)];
  file->UseTag(tag.name);
  // Keys of 100,000 random records, in the tag's form.
  Lcg random;
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> image(table->RecordSize());
  // Keys are built before timing from 100,000 records at 1 + Next(Records()), the range 1 to
  // Records(). KeyLength bytes are copied into each entry.
  for (int i = 0; i < 100000; ++i) {
    table->ReadRecord(1 + random.Next(static_cast<uint32_t>(Records())), image.data());
    const uint8_t* key = file->BuildKey(image.data());
    keys.emplace_back(key, key + file->KeyLength());
  }
  for (auto _ : state) {
    int64_t found = 0;
    for (const auto& key : keys)
      found += file->SeekKey(key.data(), xdbf::index::TSearchKeyType::skEqual) ? 1 : 0;
    // Every key comes from a stored record, including blank dates, so each seek is expected to
    // succeed.
    if (found != static_cast<int64_t>(keys.size()))
      state.SkipWithError("a stored key was not found");
  }
  state.SetLabel(tag.expression);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
// The tags searched are FAMILY, NAME and DATA.
BENCHMARK(BM_RandomSeeks)->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
