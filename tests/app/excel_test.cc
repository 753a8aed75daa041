// The "Excel" button: the shown documents, in the grid's order and columns, written to a
// workbook that an independent reader (openpyxl) reads back cell by cell.
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/html_report.h"
#include "platform/date_time.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// The workbook's first sheet as the reader script prints it.
QJsonObject ReadWorkbook(const std::string& path) {
  QProcess reader;
  // XDBF_XLSX_READER is the script path given at build time. The reader gets up to 60 seconds, and
  // a nonzero exit prints its stderr.
  reader.start("/usr/bin/python3", {XDBF_XLSX_READER, QString::fromStdString(path)});
  EXPECT_TRUE(reader.waitForFinished(60000));
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  // Output that is not JSON gives an empty object, so the checks that follow fail instead of
  // crashing.
  return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

// A cell as "text:…", "date:yyyy-mm-dd" or "" for an empty one.
std::string CellText(const QJsonValue& cell) {
  if (cell.isNull()) return "";
  const QJsonObject object = cell.toObject();
  // A cell with type date and value 2024-03-01 becomes "date:2024-03-01".
  return (object["type"].toString() + ":" + object["value"].toString()).toStdString();
}

class ExcelTest : public WindowTest {
 protected:
  ExcelTest() { CreateRegisterTables(dir.Path()); }
};

// The deleted document numbered 12 must not appear, so the sheet holds the title row and three
// documents. After sorting on the number they run 10, 15, 20.
TEST_F(ExcelTest, WorkbookHoldsTheShownDocumentsInTheGridsOrderAndColumns) {
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "20"},
                           {"DATA", "2024-03-01"},
                           {"PROPNUM", "Письмо"},
                           {"TIME", "2024-03-15"},
                           {"NAME", "ООО «Ромашка» & <партнёры>"},
                           {"NAME1", "Петров"},
                           {"KUDA", "строка 1\nстрока 2"},
                           {"PASSNUM", "file_20.pdf"}});
  AddDocument(dir.Path(), {{"FOTO4", "исходящий"}, {"FAMILY", "10"}, {"DATA", "2023-12-31"}});
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "15"},
                           {"DATA", "2024-01-09"},
                           {"OUTTIME", "2024-02-29"},
                           {"ADRESS", "Поставка бумаги"}});
  AddDocument(dir.Path(), {{"FOTO4", "входящий"}, {"FAMILY", "12"}}, /*deleted=*/true);
  TForm1& window = Start();
  ClickTitle(1);  // ordered by the number
  // The user moved "Контрагент" to the front.
  QHeaderView* titles = window.DBGrid1->horizontalHeader();
  // Logical column 6 is moved to visual position 0. The workbook follows the visual order, so
  // every other title shifts one place right.
  titles->moveSection(titles->visualIndex(6), 0);
  Settle();
  // The export must leave the dataset on the same physical record it started on.
  const int32_t shown_before = window.xDbf1.PhysicalRecNo();

  Click(window.BitBtn13);

  ASSERT_TRUE(desktop.errors.empty()) << desktop.error_details.at(0);
  ASSERT_EQ(desktop.opened.size(), 1u);
  const std::string name = desktop.opened[0];
  EXPECT_EQ(name.substr(0, 6), "spisok");
  EXPECT_EQ(name.substr(name.size() - 5), ".xlsx");
  EXPECT_EQ(window.xDbf1.PhysicalRecNo(), shown_before);

  const QJsonObject book = ReadWorkbook(dir.File(name));
  // A freeze at A2 keeps the title row in view while the sheet scrolls.
  EXPECT_EQ(book["freeze"].toString(), "A2");
  const QJsonArray rows = book["rows"].toArray();
  ASSERT_EQ(rows.size(), 4);

  const std::vector<std::string> titles_expected = {
      "Контрагент",      "Дата",          "Номер",
      "Вход./Исх.",      "Тип документа", "Дата контроля",
      "Дата исполнения", "Сотрудник",     "Тема сообщения",
      "Текст сообщения", "Резолюция",     "Файл"};
  const QJsonArray header = rows[0].toArray();
  ASSERT_EQ(header.size(), 12);
  for (int column = 0; column < 12; ++column) {
    const QJsonObject cell = header[column].toObject();
    EXPECT_EQ(cell["value"].toString().toStdString(), titles_expected[column]);
    EXPECT_TRUE(cell["bold"].toBool()) << column;
  }

  using Row = std::vector<std::string>;
  // The ampersand and angle brackets reach the cell unchanged, and the newline stays inside the
  // text.
  const std::vector<Row> expected = {
      {"", "date:2023-12-31", "text:10", "text:исходящий", "", "", "", "", "", "", "", ""},
      {"", "date:2024-01-09", "text:15", "text:входящий", "", "", "date:2024-02-29", "",
       "text:Поставка бумаги", "", "", ""},
      {"text:ООО «Ромашка» & <партнёры>", "date:2024-03-01", "text:20", "text:входящий",
       "text:Письмо", "date:2024-03-15", "", "text:Петров", "", "text:строка 1\nстрока 2", "",
       "text:file_20.pdf"},
  };
  for (int row = 1; row < rows.size(); ++row) {
    const QJsonArray cells = rows[row].toArray();
    Row got;
    for (const QJsonValue& cell : cells) {
      got.push_back(CellText(cell));
      if (!cell.isNull()) {
        const QJsonObject object = cell.toObject();
        EXPECT_FALSE(object["bold"].toBool());
        if (object["type"] == "date") {
          EXPECT_EQ(object["format"].toString(), "dd.mm.yyyy");
        }
      }
    }
    // Resizing to 12 pads any trailing cells the reader leaves out with "", so those rows still
    // compare equal to the expected ones.
    got.resize(12);
    EXPECT_EQ(got, expected[static_cast<size_t>(row - 1)]) << "row " << row;
  }

  // Wide enough for the longest text of each column, and no wider than a screen.
  const QJsonObject widths = book["widths"].toObject();
  ASSERT_EQ(widths.size(), 12);
  const char* letters = "ABCDEFGHIJKL";
  for (int column = 0; column < 12; ++column) {
    const double width = widths[QString(letters[column])].toDouble();
    // Each cell is measured by its longest line. "строка 1\nстрока 2" counts 8 characters, not 17.
    // An empty cell reads as null, its value is "", and it adds nothing.
    qsizetype longest = QString::fromStdString(titles_expected[column]).size();
    for (int row = 1; row < rows.size(); ++row)
      for (const QString& line :
           rows[row].toArray()[column].toObject()["value"].toString().split('\n'))
        longest = std::max(longest, line.size());
    EXPECT_GE(width, static_cast<double>(longest)) << "column " << letters[column];
    EXPECT_LE(width, 81.0) << "column " << letters[column];
  }
}

// Item 0 shows only incoming documents. The only document is outgoing, so the sheet holds just the
// title row, whose first cell is "Дата" because no column was moved.
TEST_F(ExcelTest, WorkbookFollowsTheFilterAndAnEmptyOneHoldsTheTitlesOnly) {
  AddDocument(dir.Path(), {{"FOTO4", "исходящий"}, {"FAMILY", "1"}});
  TForm1& window = Start();
  window.SetRadioGroup1ItemIndex(0);  // incoming only: nothing shown
  Settle();
  Click(window.BitBtn13);
  ASSERT_EQ(desktop.opened.size(), 1u);
  const QJsonArray rows = ReadWorkbook(dir.File(desktop.opened[0]))["rows"].toArray();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toArray()[0].toObject()["value"].toString(), "Дата");
}

TEST_F(ExcelTest, AWorkbookThatCannotBeWrittenIsReportedInRussianAndNothingOpens) {
  TForm1& window = Start();
  // The current folder, where workbooks go, is taken away.
  const std::string gone = dir.File("gone");
  // The folder is made, entered and removed, which leaves the process's current folder gone before
  // the export.
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  Click(window.BitBtn13);
  ASSERT_EQ(desktop.errors.size(), 1u);
  // rfind(..., 0) == 0 checks that the error text begins with the given words.
  EXPECT_EQ(desktop.errors[0].rfind("Не удалось записать файл Excel «spisok", 0), 0u)
      << desktop.errors[0];
  EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(ExcelTest, AWorkbookNeverReplacesAnEarlierOne) {
  TForm1& window = Start();
  // Earlier workbooks stand under the names of this and the next seconds.
  const platform::TDateTime now = platform::Now();
  std::vector<std::string> earlier;
  for (int second = 0; second < 10; ++second) {
    // TDateTime counts in days, so second / 86400.0 moves one second ahead. Ten files stand under
    // the names of the next ten seconds.
    earlier.push_back(ListReportFileName(now + second / 86400.0, ".xlsx"));
    std::ofstream(dir.File(earlier.back())) << "old";
  }
  Click(window.BitBtn13);
  ASSERT_TRUE(desktop.errors.empty()) << desktop.error_details.at(0);
  ASSERT_EQ(desktop.opened.size(), 1u);
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), desktop.opened[0]), 0);
  // With no documents, the new workbook holds only the title row.
  EXPECT_EQ(ReadWorkbook(dir.File(desktop.opened[0]))["rows"].toArray().size(), 1);
  for (const std::string& name : earlier) {
    std::ifstream file(dir.File(name));
    std::string content;
    file >> content;
    EXPECT_EQ(content, "old") << name;
  }
}

TEST(ReportNamesTest, WorkbookFileNameCarriesTheTimeLikeTheList) {
  // The hours, minutes and seconds, each in two digits and joined by underscores, follow "spisok":
  // 9:05:33 gives spisok09_05_33.xlsx.
  EXPECT_EQ(ListReportFileName(platform::EncodeTime(9, 5, 33, 0), ".xlsx"), "spisok09_05_33.xlsx");
}

}  // namespace
}  // namespace xdbf::app::testing
