// HTML reports: the list of the shown documents and the card of the current one, byte for
// byte, written to the current folder and handed to the desktop to open.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/html_report.h"
#include "support/file_bytes.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::ReadFileBytes;

const std::string kCell = "<td style=\"border-collapse:collapse;border:1px solid #00280e\">";

std::string HeaderRow() {
  std::string row = "<tr>";
  for (const char* title : {"Тип документа", "Номер документа", "Дата документа", "Тип документа",
                            "Дата контроля", "Дата исполнения", "Контрагент", "Сотрудник",
                            "Тема сообщения", "Текст сообщения", "Резолюция", "Файл"})
    row += kCell + "<b>" + title + "</b></td>";
  return row + "</tr>";
}

const std::string kListStart =
    "<html><head><title>Карточка</title></head><body><b>Список документов</b><br><br>"
    "<table style=\"border-collapse:collapse;border:1px solid #00280e\">";

class ReportsTest : public WindowTest {
 protected:
  ReportsTest() { CreateRegisterTables(dir.Path()); }
};

TEST_F(ReportsTest, ListOfAnEmptyRegisterHoldsTheHeaderRowOnly) {
  TForm1& window = Start();
  Click(window.BitBtn11);
  ASSERT_EQ(desktop.opened.size(), 1u);
  const std::string name = desktop.opened[0];
  EXPECT_EQ(name.substr(0, 6), "spisok");
  EXPECT_EQ(ReadFileBytes(dir.File(name)), kListStart + HeaderRow() + "</table></body></html>\r\n");
}

TEST_F(ReportsTest, ListRowsEscapeMarkupAndFollowTheFilter) {
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "1"},
                           {"DATA", "2024-03-01"},
                           {"PROPNUM", "Письмо"},
                           {"TIME", "2024-03-15"},
                           {"NAME", "ООО \"Рога & Копыта\""},
                           {"KUDA", "<b>"},
                           {"PASSNUM", "file_0.pdf"}});
  AddDocument(dir.Path(), {{"FOTO4", "исходящий"}, {"FAMILY", "2"}});
  TForm1& window = Start();
  window.SetRadioGroup1ItemIndex(0);
  Click(window.BitBtn11);
  ASSERT_EQ(desktop.opened.size(), 1u);
  std::string row = "<tr>";
  for (const char* value :
       {"входящий", "1", "01.03.2024", "Письмо", "15.03.2024", "",
        "ООО &quot;Рога &amp; Копыта&quot;", "", "", "&lt;b&gt;", "", "file_0.pdf"})
    row += kCell + value + "</td>";
  row += "</tr>";
  EXPECT_EQ(ReadFileBytes(dir.File(desktop.opened[0])),
            kListStart + HeaderRow() + row + "</table></body></html>\r\n");
}

TEST_F(ReportsTest, CardOfTheCurrentDocumentIsNamedByItsNumberAndReplaced) {
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "13"},
                           {"NN", "12"},
                           {"DATA", "2024-03-01"},
                           {"NAME", "Иванов"},
                           {"KUDA", "строка 1\nстрока 2"}});
  TForm1& window = Start();
  std::ofstream(dir.File("kart12.html")) << "old";
  Click(window.BitBtn12);
  ASSERT_EQ(desktop.opened, std::vector<std::string>{"kart12.html"});
  EXPECT_EQ(ReadFileBytes(dir.File("kart12.html")),
            "<html><head><title>Карточка</title></head><body>Карточка документа<br>"
            "<br>Тип документа: входящий<br>Номер документа: 13<br>Дата документа: 01.03.2024"
            "<br>Тип документа: <br>Дата контроля: <br>Дата исполнения: <br>Контрагент: Иванов"
            "<br>Сотрудник: <br>Тема сообщения: <br>Текст сообщения: строка 1\r\n"
            "строка 2<br>Резолюция: <br>Файл: </body></html>\r\n");
}

TEST_F(ReportsTest, CardOfAnEmptyRegisterGoesToKartHtml) {
  TForm1& window = Start();
  Click(window.BitBtn12);
  ASSERT_EQ(desktop.opened, std::vector<std::string>{"kart.html"});
  const std::string page = ReadFileBytes(dir.File("kart.html"));
  EXPECT_NE(page.find("<br>Файл: </body></html>\r\n"), std::string::npos);
}

TEST_F(ReportsTest, AFileThatCannotBeWrittenReachesTheErrorBoxAndOpensNothing) {
  AddDocument(dir.Path(), {{"NN", "12"}});
  std::filesystem::create_directory(dir.File("kart12.html"));
  TForm1& window = Start();
  Click(window.BitBtn12);
  EXPECT_EQ(desktop.errors.size(), 1u);
  EXPECT_TRUE(desktop.opened.empty());
}

TEST(ReportNamesTest, ListFileNameCarriesTheTimeWithUnderscores) {
  EXPECT_EQ(ListReportFileName(platform::EncodeTime(9, 5, 33, 0)), "spisok09_05_33.html");
}

TEST(ReportNamesTest, SavedLinesEndEachLineWithCrLf) {
  EXPECT_EQ(AsSavedLines("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(AsSavedLines("one"), "one\r\n");
  EXPECT_EQ(AsSavedLines(""), "");
}

}  // namespace
}  // namespace xdbf::app::testing
