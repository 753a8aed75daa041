// Record transfer costs of the paged file: one positioned system call per record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/paged_file.h"

namespace {

using xdbf::dbf::TPagedFile;
using xdbf::dbf::TPagedFileMode;

constexpr int kRecords = 10000;
// Ten thousand 1200-byte records make a file of about 12 MB.
constexpr uint32_t kRecordSize = 1200;  // about a register document

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / "xdbf-bench-paged.dbf").string();
}

// All benchmarks share this one temp path. Header and record sizes are set after OpenFile, and
// auto-create lets the Create and Open modes start from a missing file.
std::unique_ptr<TPagedFile> OpenBenchTable(TPagedFileMode mode) {
  auto file = std::make_unique<TPagedFile>();
  file->SetFileName(BenchFile());
  file->SetMode(mode);
  file->SetAutoCreate(true);
  file->OpenFile();
  file->SetHeaderSize(32);
  file->SetRecordSize(kRecordSize);
  return file;
}

void BM_WriteRecords(benchmark::State& state) {
  auto file = OpenBenchTable(TPagedFileMode::ExclusiveCreate);
  std::vector<char> record(kRecordSize, 'r');
  for (auto _ : state) {
    // The same record numbers are rewritten on each iteration, so the file stays at kRecords
    // records.
    for (int n = 1; n <= kRecords; ++n) file->WriteRecord(n, record.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

void BM_ReadRecords(benchmark::State& state) {
  {
    auto writer = OpenBenchTable(TPagedFileMode::ExclusiveCreate);
    std::vector<char> record(kRecordSize, 'r');
    for (int n = 1; n <= kRecords; ++n) writer->WriteRecord(n, record.data());
  }
  // An argument of 1 gives the shared mode, and 0 the exclusive mode.
  auto mode = state.range(0) ? TPagedFileMode::ReadWriteOpen : TPagedFileMode::ExclusiveOpen;
  auto file = OpenBenchTable(mode);
  std::vector<char> record(kRecordSize);
  for (auto _ : state) {
    for (int n = 1; n <= file->RecordCount(); ++n) file->ReadRecord(n, record.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetLabel(state.range(0) ? "shared" : "exclusive");
}
BENCHMARK(BM_ReadRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LockUnlockRecord(benchmark::State& state) {
  auto file = OpenBenchTable(TPagedFileMode::ReadWriteCreate);
  int64_t n = 1;
  for (auto _ : state) {
    file->LockPage(n, false);
    file->UnlockPage(n);
    // The page number cycles from 1 to kRecords: after 10000, 10000 % 10000 + 1 brings it back to
    // 1.
    n = n % kRecords + 1;
  }
}
BENCHMARK(BM_LockUnlockRecord);

}  // namespace
