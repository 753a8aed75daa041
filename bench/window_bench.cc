// The register window over a large register (XDBF_BENCH_RECORDS documents, default 100,000):
// opening the window (start-up, first listing of the grid), scrolling the grid, and moving
// to a clicked row with the panel refill. The figures answer "no visible pause" (well under
// a tenth of a second for scrolling and moving), and the list report over the whole register
// ("a few seconds at most" at 50,000 documents). BM_SaveDocument times the save of a changed
// document, the figure a sync before the save is reported adds to.
#include <benchmark/benchmark.h>

#include <time.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/html_report.h"
#include "app/register_check.h"
#include "app/register_files.h"
#include "app/register_layout.h"
#include "app/register_window.h"
#include "dataset/table_dataset.h"
#include "platform/date_time.h"

namespace {

using xdbf::app::TForm1;

class TSilentDesktop final : public xdbf::app::TDesktop {
 public:
  bool AskYesNo(QWidget*, const std::string&) override { return false; }
  TAnswer AskYesNoCancel(QWidget*, const std::string&) override { return TAnswer::kNo; }
  void ShowMessage(QWidget*, const std::string&) override {}
  void ShowError(QWidget*, const std::string&, const std::string& detail) override {
    errors += detail + "\n";
  }
  std::optional<std::string> PickFile(QWidget*, const std::string&) override { return {}; }
  bool OpenPath(const std::string&) override { return true; }
  std::string errors;
};

int Records() {
  const char* text = std::getenv("XDBF_BENCH_RECORDS");
  return text ? std::atoi(text) : 100000;
}

std::string Folder() {
  const char* text = std::getenv("XDBF_BENCH_DIR");
  return std::string(text ? text : "/tmp/xdbf-bench/window-register") + "-" +
         std::to_string(Records());
}

// The four tables once per size, as `reestr --create-tables` makes them; the register's
// documents through the dataset, as the window would write them.
void GenerateRegister() {
  const std::string folder = Folder();
  if (std::filesystem::exists(folder + "/" + xdbf::app::kDocumentsTable)) return;
  std::filesystem::create_directories(folder);
  xdbf::app::CreateMissingRegisterFiles(folder);
  xdbf::dataset::TxDbf table;
  table.SetFilePath(folder);
  table.SetTableName(xdbf::app::kDocumentsTable);
  table.Open();
  const double first_day = xdbf::platform::EncodeDate(2020, 1, 1);
  for (int n = 0; n < Records(); ++n) {
    table.Append();
    table.FieldByName(xdbf::app::kRegistrationDate).SetAsDateTime(first_day + n % 2000);
    table.FieldByName(xdbf::app::kDocumentNumber).SetAsInteger(n + 1);
    table.FieldByName(xdbf::app::kDirection).SetAsString(n % 3 == 0 ? "исходящий" : "входящий");
    table.FieldByName(xdbf::app::kDocumentType).SetAsString("Письмо");
    table.FieldByName(xdbf::app::kCounterparty)
        .SetAsString("Контрагент " + std::to_string(n % 5000));
    table.FieldByName(xdbf::app::kEmployee).SetAsString("Сотрудник " + std::to_string(n % 40));
    table.FieldByName(xdbf::app::kSubject).SetAsString("Тема сообщения номер " + std::to_string(n));
    table.FieldByName(xdbf::app::kMessageText).SetAsString("Текст сообщения");
    table.FieldByName(xdbf::app::kRegisterNumber).SetAsInteger(n);
    table.Post();
  }
}

void Settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

std::unique_ptr<TForm1> OpenWindow(TSilentDesktop& desktop) {
  auto form = std::make_unique<TForm1>(desktop, Folder());
  form->resize(1010, 650);
  form->show();
  Settle();
  return form;
}

void BM_OpenWindow(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  for (auto _ : state) {
    auto form = OpenWindow(desktop);
    // Documents added by earlier runs of BM_NewDocument stay in the register.
    if (form->GridModel->rowCount() < Records()) state.SkipWithError("rows missing");
  }
  if (!desktop.errors.empty()) state.SkipWithError(desktop.errors.c_str());
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScrollGrid(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  QScrollBar* bar = form->DBGrid1->verticalScrollBar();
  uint32_t seed = 1;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    bar->setValue(static_cast<int>((seed >> 8) % static_cast<uint32_t>(bar->maximum() + 1)));
    form->DBGrid1->viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClickRow(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  uint32_t seed = 7;
  for (auto _ : state) {
    seed = seed * 1103515245u + 12345u;
    const int row = static_cast<int>((seed >> 8) % static_cast<uint32_t>(Records()));
    form->DBGrid1->setCurrentIndex(form->GridModel->index(row, 1));
    form->DBGrid1CellClick();
    Settle();
  }
}
BENCHMARK(BM_ClickRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewDocument(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  for (auto _ : state) {
    form->BitBtn2Click();
    Settle();
  }
  // The documents added here stay; they are few beside the register.
}
BENCHMARK(BM_NewDocument)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// "Список" over the whole register: the page built, put into the report memo, saved and
// handed to the desktop. The report files go to the register's folder.
void BM_ListReport(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  const std::filesystem::path old_folder = std::filesystem::current_path();
  std::filesystem::current_path(Folder());
  for (auto _ : state) {
    form->BitBtn11Click();
    Settle();
  }
  std::filesystem::current_path(old_folder);
  if (!desktop.errors.empty()) state.SkipWithError(desktop.errors.c_str());
}
BENCHMARK(BM_ListReport)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The page text alone, without the memo and the file, to tell the parts apart.
void BM_ListPage(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  size_t bytes = 0;
  for (auto _ : state) bytes = xdbf::app::ListPage(form->xDbf1).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The commands that walk every shown document: each must finish with no visible pause.
void BM_DirectionClick(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  int direction = 0;
  for (auto _ : state) {
    direction = (direction + 1) % 3;
    form->SetRadioGroup1ItemIndex(direction);
    form->RadioGroup1Click();
    Settle();
  }
  if (!desktop.errors.empty()) state.SkipWithError(desktop.errors.c_str());
}
BENCHMARK(BM_DirectionClick)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// Searches by counterparty; sort_column >= 0 sorts the grid by that column first, so the walks
// go in key order. by_part ticks "по части слова": the name is found anywhere, ignoring case.
void RunSearches(benchmark::State& state, int sort_column, bool by_part = false) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  if (sort_column >= 0) {
    form->DBGrid1TitleClick(sort_column);
    Settle();
  }
  form->ComboBox1->setCurrentText("Поиск по контрагенту");
  form->CheckBox1->setChecked(by_part);
  int n = 0;
  for (auto _ : state) {
    form->Edit14->setText(QString("Контрагент %1").arg(++n % 5000));
    form->BitBtn10Click();
    Settle();
  }
  if (!desktop.errors.empty()) state.SkipWithError(desktop.errors.c_str());
}

void BM_Search(benchmark::State& state) {
  RunSearches(state, -1);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_SearchSorted(benchmark::State& state) {
  RunSearches(state, 6);  // Контрагент
}
BENCHMARK(BM_SearchSorted)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_SearchByPart(benchmark::State& state) {
  RunSearches(state, -1, true);
}
BENCHMARK(BM_SearchByPart)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_Recount(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  for (auto _ : state) {
    form->RecountDocuments();
    Settle();
  }
}
BENCHMARK(BM_Recount)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// A sort on a tag that exists: the first title click (untimed) makes the twelve tags.
void BM_SortByColumn(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  form->DBGrid1TitleClick(1);
  Settle();
  int column = 1;
  for (auto _ : state) {
    column = column == 1 ? 6 : 1;
    form->DBGrid1TitleClick(column);
    Settle();
  }
  if (!desktop.errors.empty()) state.SkipWithError(desktop.errors.c_str());
}
BENCHMARK(BM_SortByColumn)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The check every start makes before the window opens: the four tables and the twelve sort
// tags (made by an untimed title click when missing), verified against the records.
void BM_StartUpCheck(benchmark::State& state) {
  GenerateRegister();
  {
    TSilentDesktop desktop;
    auto form = OpenWindow(desktop);
    form->DBGrid1TitleClick(1);
    Settle();
  }
  size_t damages = 0;
  for (auto _ : state) damages = xdbf::app::CheckRegisterTables(Folder()).size();
  if (damages != 0) state.SkipWithError("the register was found damaged");
}
BENCHMARK(BM_StartUpCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A user's save of one changed field: the counterparty (a sort tag's key) of the panel's
// document retyped, then a click on the save button. Only the save is timed. A sync waiting on
// the disk shows as a slow save now and then, so each save's time is kept and the median and
// the worst are reported beside the mean.
void BM_SaveDocument(benchmark::State& state) {
  GenerateRegister();
  TSilentDesktop desktop;
  auto form = OpenWindow(desktop);
  // Sorted by the document's number, so the changed counterparty does not move the row; the
  // first title click makes the twelve sort tags, which every save then keeps up to date.
  form->DBGrid1TitleClick(1);
  Settle();
  std::vector<double> walls, cpus;
  QString typed;
  for (auto _ : state) {
    typed = QString("Контрагент правка %1").arg(walls.size());
    QTest::keyClick(form->Edit7, Qt::Key_A, Qt::ControlModifier);
    // QTest::keyClicks aborts on Cyrillic, so one character at a time.
    for (const QChar ch : typed)
      QTest::sendKeyEvent(QTest::Click, form->Edit7, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    Settle();
    timespec cpu_start{}, cpu_end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(form->BitBtn5, Qt::LeftButton);
    Settle();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
    state.SetIterationTime(wall);
    walls.push_back(wall * 1e3);
    cpus.push_back((cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
                   (cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6);
  }
  if (!desktop.errors.empty()) {
    state.SkipWithError(desktop.errors.c_str());
    return;
  }
  if (form->xDbf1.FieldByName(xdbf::app::kCounterparty).AsString() != typed.toStdString()) {
    state.SkipWithError("the typed counterparty was not saved");
    return;
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  };
  state.counters["median_ms"] = median(walls);
  state.counters["worst_ms"] = *std::max_element(walls.begin(), walls.end());
  state.counters["cpu_median_ms"] = median(cpus);
}
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond)->Iterations(100)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  xdbf::app::PrepareApplication(application);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
