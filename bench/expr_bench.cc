// Cost of filtering the register: EvaluateRecord of the search form's filters over
// register-shaped record images in code page 1251, with the dataset filter's settings.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/table_creation.h"
#include "expr/dbf_parser.h"
#include "platform/date_time.h"

namespace {

using xdbf::dbf::TDbfFile;
using xdbf::dbf::TFieldType;
using xdbf::expr::TDbfParser;
using xdbf::expr::TextFieldMode;

// Each timed iteration evaluates the filter once on every one of these 1000 record images, and
// that count is what SetItemsProcessed reports.
constexpr int kRecords = 1000;

// The layout only shapes the record image, since Index looks each field up by name when values are
// written.
const std::vector<xdbf::dbf::FieldSpec> kFields = {
    {"DATA", 'D', 8},     {"FAMILY", 'C', 20}, {"FOTO4", 'C', 20},   {"PROPNUM", 'C', 50},
    {"TIME", 'D', 8},     {"OUTTIME", 'D', 8}, {"NAME", 'C', 100},   {"NAME1", 'C', 50},
    {"ADRESS", 'C', 100}, {"KUDA", 'C', 254},  {"SERPAS", 'C', 100}, {"PASSNUM", 'C', 100},
    {"NN", 'N', 10},      {"FOTO1", 'C', 100}, {"FOTO2", 'C', 10},   {"FOTO3", 'C', 10}};

// A 1251 register table and a set of record images with a realistic mix of values.
class Register {
 public:
  // The table file exists only to give the record layout and the code page conversion: images are
  // filled in memory and kept in images_, and none is appended, so the file on disk holds no
  // records.
  Register() {
    path_ = (std::filesystem::temp_directory_path() /
             ("xdbf-bench-expr-" + std::to_string(getpid()) + ".dbf"))
                .string();
    xdbf::dbf::CreateEmptyTable(path_, xdbf::dbf::TXBaseVersion::xBaseIV,
                                0xC9,  // Russian Windows
                                kFields);
    file_.SetFileName(path_);
    file_.SetMode(xdbf::dbf::TPagedFileMode::ReadWriteOpen);
    file_.Open();
    // Names cycle every five records and directions every two, so records 0, 10, 20 and so on
    // carry both "Иванов" and "входящий".
    const char* names[] = {"Иванов", "Петров", "Иванова", "ООО «Ромашка»", "Сидоров И.П."};
    const char* directions[] = {"входящий", "исходящий"};
    for (int i = 0; i < kRecords; ++i) {
      std::vector<uint8_t> image(file_.RecordSize());
      file_.InitRecord(image.data());
      SetText(image, "NAME", names[i % 5]);
      SetText(image, "FOTO4", directions[i % 2]);
      SetText(image, "FAMILY", std::to_string(i));
      SetText(image, "ADRESS", "О рассмотрении обращения гражданина");
      // Month is 1 + i % 12 and day is 1 + i % 28, so i = 30 gives 2019-07-03, which lies inside
      // the July range of the date filter.
      const double date = xdbf::platform::EncodeDate(2019, 1 + i % 12, 1 + i % 28);
      file_.WriteFieldValue(Index("DATA"), TFieldType::ftDateTime, &date, image.data());
      images_.push_back(std::move(image));
    }
  }
  // The file is closed before it is removed.
  ~Register() {
    file_.Close();
    std::filesystem::remove(path_);
  }

  TDbfFile& File() { return file_; }
  const std::vector<std::vector<uint8_t>>& Images() const { return images_; }

 private:
  // Finds the field's position by comparing definition addresses against each entry, and returns
  // -1 when the name is unknown.
  int Index(const char* name) {
    const auto* def = file_.FindField(name);
    for (int i = 0; i < file_.FieldDefs().Count(); ++i) {
      if (&file_.FieldDefs().Items(i) == def) return i;
    }
    return -1;
  }
  // Converts the UTF-8 text to the table's code page before writing the bytes into the image.
  void SetText(std::vector<uint8_t>& image, const char* field, const std::string& utf8) {
    std::string bytes;
    file_.Utf8ToText(utf8, bytes);
    file_.WriteFieldValue(Index(field), TFieldType::ftString, bytes.c_str(), image.data());
  }

  std::string path_;
  TDbfFile file_;
  std::vector<std::vector<uint8_t>> images_;
};

// A fresh Register is built for each benchmark, outside the timed loop, so table creation and
// image filling are not measured.
void RunFilter(benchmark::State& state, const char* filter) {
  Register reg;
  TDbfParser parser(reg.File());
  parser.SetTextFieldMode(TextFieldMode::tfConvertedTrimmed);
  parser.SetPartialCompare(true);
  parser.SetCaseInsensitive(false);
  parser.Prepare(filter);
  int64_t selected = 0;
  for (auto _ : state) {
    // The first element of each result is added to selected, so the evaluations count toward a
    // value that is kept.
    for (const auto& image : reg.Images()) selected += parser.EvaluateRecord(image.data())[0];
  }
  benchmark::DoNotOptimize(selected);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_EvaluateRecord_NameAndDirection(benchmark::State& state) {
  RunFilter(state, "name='Иванов' and foto4='входящий'");
}
BENCHMARK(BM_EvaluateRecord_NameAndDirection);

void BM_EvaluateRecord_DateRange(benchmark::State& state) {
  RunFilter(state, "dtos(data)>=\"20190701\" and dtos(data)<=\"20190731\"");
}
BENCHMARK(BM_EvaluateRecord_DateRange);

}  // namespace
