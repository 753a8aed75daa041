// Walking a table through the dataset against the engine's raw record scan.
//
// Both read the same three fields of every record of a 1,000,000-record table in code page
// 1251: a number, a text converted to program text, and a date. The dataset walks with
// First/Next and reads the fields by name; the raw scan reads record images ahead and decodes
// the fields by number. Target: the dataset walk costs at most 1.5 times the raw scan. The walk
// in key order shows what the index cursor adds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_file.h"
#include "dbf/table_creation.h"
#include "platform/date_time.h"

namespace {

using xdbf::dbf::TDbfFile;
using xdbf::dbf::TFieldType;
using xdbf::dbf::TPagedFileMode;

constexpr int kRecords = 1000000;

const std::vector<xdbf::dbf::FieldSpec> kFields = {{"NN", 'N', 10},   {"FAMILY", 'C', 20},
                                                   {"NAME", 'C', 50}, {"FOTO4", 'C', 20},
                                                   {"DATA", 'D', 8},  {"PROPNUM", 'C', 30}};
constexpr int kNumber = 0, kName = 2, kDate = 4;

// The table, written once per run in the system temp folder and removed at exit.
class Table {
 public:
  Table() {
    folder_ =
        std::filesystem::temp_directory_path() / ("xdbf-bench-dataset-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    xdbf::dbf::CreateEmptyTable(Path(), xdbf::dbf::TXBaseVersion::xBaseIV,
                                0xC9,  // Russian Windows
                                kFields);
    // Filled in exclusive use: no locks per record.
    TDbfFile file;
    file.SetFileName(Path());
    file.SetMode(TPagedFileMode::ExclusiveOpen);
    file.Open();
    const std::vector<std::string> names = {"Иванов Иван Иванович", "Петров Пётр",
                                            "ООО \"Ромашка\"", "Сидорова Анна Сергеевна"};
    std::vector<uint8_t> image(file.RecordSize());
    std::string text;
    for (int i = 0; i < kRecords; ++i) {
      file.InitRecord(image.data());
      const int64_t number = i + 1;
      file.WriteFieldValue(kNumber, TFieldType::ftLargeint, &number, image.data());
      file.Utf8ToText(names[static_cast<size_t>(i) % names.size()], text);
      file.WriteFieldValue(kName, TFieldType::ftString, text.c_str(), image.data());
      file.Utf8ToText(i % 2 ? "входящий" : "исходящий", text);
      file.WriteFieldValue(3, TFieldType::ftString, text.c_str(), image.data());
      const double date = xdbf::platform::EncodeDate(2020, 1, 1) + i % 1500;
      file.WriteFieldValue(kDate, TFieldType::ftDate, &date, image.data());
      file.AppendRecord(image.data());
    }
    file.Close();
  }
  ~Table() { std::filesystem::remove_all(folder_); }

  std::string Folder() const { return folder_.string(); }
  std::string Path() const { return (folder_ / "walk.dbf").string(); }

 private:
  std::filesystem::path folder_;
};

Table& SharedTable() {
  static Table table;
  return table;
}

void BM_RawRecordScan(benchmark::State& state) {
  TDbfFile file;
  file.SetFileName(SharedTable().Path());
  file.SetMode(TPagedFileMode::ReadWriteOpen);
  file.Open();
  std::vector<uint8_t> image(file.RecordSize());
  char raw[64];
  std::string name;
  for (auto _ : state) {
    file.BeginWalk();
    const int64_t count = file.RecordCount();
    int64_t sum = 0;
    for (int64_t r = 1; r <= count; ++r) {
      file.ReadRecordAhead(r, image.data());
      if (image[0] == '*') continue;
      int64_t number = 0;
      double date = 0;
      file.ReadFieldValue(kNumber, TFieldType::ftLargeint, image.data(), &number);
      if (file.ReadFieldValue(kName, TFieldType::ftString, image.data(), raw))
        file.TextToUtf8(raw, name);
      file.ReadFieldValue(kDate, TFieldType::ftDate, image.data(), &date);
      sum += number + static_cast<int64_t>(name.size()) + static_cast<int64_t>(date);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Every record in the dataset's order, reading the number, the name and the date by name.
void WalkReadingThreeFields(xdbf::dataset::TxDbf& dataset, benchmark::State& state) {
  std::string name;
  for (auto _ : state) {
    int64_t sum = 0;
    for (dataset.First(); !dataset.Eof(); dataset.Next()) {
      dataset.FieldByName("NAME").ReadAsString(name);
      sum += dataset.FieldByName("NN").AsLargeInt() + static_cast<int64_t>(name.size()) +
             static_cast<int64_t>(dataset.FieldByName("DATA").AsDateTime());
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_DatasetWalk(benchmark::State& state) {
  xdbf::dataset::TxDbf dataset;
  dataset.SetFilePath(SharedTable().Folder());
  dataset.SetTableName("walk.dbf");
  dataset.Open();
  WalkReadingThreeFields(dataset, state);
}

// The same walk in the order of a tag on the name, as the window walks a sorted register: the
// records come in four runs, one per name.
void BM_DatasetWalkInKeyOrder(benchmark::State& state) {
  xdbf::dataset::TxDbf dataset;
  dataset.SetFilePath(SharedTable().Folder());
  dataset.SetTableName("walk.dbf");
  dataset.SetExclusive(true);
  dataset.Open();
  if (dataset.IndexDefs().FindByName("NAME") == nullptr) dataset.AddTag("NAME", "NAME", {});
  dataset.SetIndexName("NAME");
  WalkReadingThreeFields(dataset, state);
}

BENCHMARK(BM_RawRecordScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatasetWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatasetWalkInKeyOrder)->Unit(benchmark::kMillisecond);

}  // namespace
