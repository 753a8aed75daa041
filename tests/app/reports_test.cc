// HTML reports: the list of the shown documents and the card of the panel's document, byte for
// byte, written to the current folder under names that never replace an earlier report, and
// handed to the desktop to open.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/html_report.h"
#include "app/unique_file.h"
#include "platform/date_time.h"
#include "support/file_bytes.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::ReadFileBytes;

// Every table cell, header or body, opens with this bordered td, so the expected reports match the
// written ones only if the report uses this exact style string.
const std::string kCell = "<td style=\"border-collapse:collapse;border:1px solid #00280e\">";

// Builds the list's title row: twelve bold cells in the report's column order, each wrapped as
// kCell + "<b>" + title + "</b></td>".
std::string HeaderRow() {
  std::string row = "<tr>";
  for (const char* title : {"Вход./Исх.", "Номер документа", "Дата документа", "Тип документа",
                            "Дата контроля", "Дата исполнения", "Контрагент", "Сотрудник",
                            "Тема сообщения", "Текст сообщения", "Резолюция", "Файл"})
    row += kCell + "<b>" + title + "</b></td>";
  return row + "</tr>";
}

// Every list report begins with these bytes; the one-second test also checks that each new report
// starts with them.
const std::string kListStart =
    "<html><head><meta charset=\"utf-8\"><title>Список документов</title></head><body>"
    "<b>Список документов</b><br><br>"
    "<table style=\"border-collapse:collapse;border:1px solid #00280e\">";

// The report files in the folder, by name.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& start) {
  std::vector<std::string> names;
  // Sees only the folder's top level, so a test can show that no report was left anywhere in the
  // register folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 only matches at the start, so this is a prefix test: "kart12-2.html"
    // matches "kart", "akart" does not.
    if (name.rfind(start, 0) == 0) names.push_back(name);
  }
  // Sorting makes the result independent of the directory iterator's order.
  std::sort(names.begin(), names.end());
  return names;
}

class ReportsTest : public WindowTest {
 protected:
  // Each test starts from empty register tables in its own temporary folder, and the tests add
  // documents before Start.
  ReportsTest() { CreateRegisterTables(dir.Path()); }

  // Takes the process's current folder away, so that no report file can be made there.
  void LoseTheCurrentFolder() {
    // The folder is made, made current and then removed, so the process's current folder no longer
    // exists and writing a report there fails.
    const std::string gone = dir.File("gone");
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
  }

  // The report buttons, each with the start of its file names.
  struct TReportButton {
    const char* name;
    std::function<QWidget*(TForm1&)> button;
    // Only the start of the name is fixed; the rest carries a time, a number or a suffix.
    const char* file_start;
  };
  // The list and workbook buttons both write under "spisok"; the card writes under "kart".
  static std::vector<TReportButton> ReportButtons() {
    return {{"list", [](TForm1& w) { return w.BitBtn11; }, "spisok"},
            {"card", [](TForm1& w) { return w.BitBtn12; }, "kart"},
            {"workbook", [](TForm1& w) { return w.BitBtn13; }, "spisok"}};
  }
};

TEST_F(ReportsTest, ListOfAnEmptyRegisterHoldsTheHeaderRowOnly) {
  TForm1& window = Start();
  Click(window.BitBtn11);
  // Exactly one file is handed to the desktop, and its name is taken from there because it carries
  // the time.
  ASSERT_EQ(desktop.opened.size(), 1u);
  const std::string name = desktop.opened[0];
  EXPECT_EQ(name.substr(0, 6), "spisok");
  // With no documents the table holds the title row alone; the file ends with a single CRLF.
  EXPECT_EQ(ReadFileBytes(dir.File(name)), kListStart + HeaderRow() + "</table></body></html>\r\n");
}

TEST_F(ReportsTest, ListRowsEscapeMarkupShowLineBreaksAndFollowTheFilter) {
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "1"},
                           {"DATA", "2024-03-01"},
                           {"PROPNUM", "Письмо"},
                           {"TIME", "2024-03-15"},
                           {"NAME", "ООО \"Рога & Копыта\""},
                           {"KUDA", "<b>\r\nвторая строка"},
                           {"PASSNUM", "file_0.pdf"}});
  AddDocument(dir.Path(), {{"FOTO4", "исходящий"}, {"FAMILY", "2"}});
  TForm1& window = Start();
  // Only the first document's row is expected after this choice, so the report lists what the
  // filter shows, not the whole table.
  window.SetRadioGroup1ItemIndex(0);
  Click(window.BitBtn11);
  ASSERT_EQ(desktop.opened.size(), 1u);
  std::string row = "<tr>";
  // Expected cells: ISO dates turn into day.month.year ("2024-03-01" becomes "01.03.2024"), quotes
  // and ampersands are escaped, "\r\n" becomes one <br>, and absent fields give empty cells.
  for (const char* value : {"входящий", "1", "01.03.2024", "Письмо", "15.03.2024", "",
                            "ООО &quot;Рога &amp; Копыта&quot;", "", "",
                            "&lt;b&gt;<br>вторая строка", "", "file_0.pdf"})
    row += kCell + value + "</td>";
  row += "</tr>";
  EXPECT_EQ(ReadFileBytes(dir.File(desktop.opened[0])),
            kListStart + HeaderRow() + row + "</table></body></html>\r\n");
}

TEST_F(ReportsTest, CardIsOfThePanelsDocumentAndNeverReplacesAnOlderCard) {
  AddDocument(dir.Path(), {{"FOTO4", "входящий"},
                           {"FAMILY", "13"},
                           {"NN", "12"},
                           {"DATA", "2024-03-01"},
                           {"NAME", "Иванов"},
                           {"KUDA", "строка 1\nстрока 2"}});
  AddDocument(dir.Path(), {{"FAMILY", "14"}, {"NN", "13"}});
  TForm1& window = Start();
  // The register stands on another document than the one the panel shows.
  window.xDbf1.Last();
  ASSERT_EQ(window.Edit6->text(), "13");
  // A card already taking the plain name must survive: the first click gets "-2", the second "-3",
  // and "kart12.html" still reads "old".
  std::ofstream(dir.File("kart12.html")) << "old";
  Click(window.BitBtn12);
  Click(window.BitBtn12);
  ASSERT_EQ(desktop.opened, (std::vector<std::string>{"kart12-2.html", "kart12-3.html"}));
  EXPECT_EQ(ReadFileBytes(dir.File("kart12.html")), "old");
  // The "\n" inside the text is shown as <br>, and empty fields keep their label followed by
  // nothing.
  const std::string card =
      "<html><head><meta charset=\"utf-8\"><title>Карточка документа</title></head><body>"
      "Карточка документа<br>"
      "<br>Вход./Исх.: входящий<br>Номер документа: 13<br>Дата документа: 01.03.2024"
      "<br>Тип документа: <br>Дата контроля: <br>Дата исполнения: <br>Контрагент: Иванов"
      "<br>Сотрудник: <br>Тема сообщения: <br>Текст сообщения: строка 1<br>строка 2"
      "<br>Резолюция: <br>Файл: </body></html>\r\n";
  EXPECT_EQ(ReadFileBytes(dir.File("kart12-2.html")), card);
  EXPECT_EQ(ReadFileBytes(dir.File("kart12-3.html")), card);
  EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(ReportsTest, CardWithoutADocumentSaysSoAndWritesNothing) {
  TForm1& window = Start();
  Click(window.BitBtn12);
  // With no document the user gets one message, nothing is handed to the desktop, and no "kart"
  // file is created.
  EXPECT_EQ(desktop.messages, std::vector<std::string>{"Документ не выбран."});
  EXPECT_TRUE(desktop.opened.empty());
  EXPECT_TRUE(FilesStartingWith(dir.Path(), "kart").empty());
}

TEST_F(ReportsTest, ListReportsOfOneSecondKeepEveryEarlierReport) {
  TForm1& window = Start();
  // Earlier reports stand under the names of this and the next seconds.
  const platform::TDateTime now = platform::Now();
  std::vector<std::string> earlier;
  for (int second = 0; second < 10; ++second) {
    // TDateTime counts in days, so adding second / 86400.0 gives the names for this second and the
    // next nine.
    earlier.push_back(ListReportFileName(now + second / 86400.0));
    std::ofstream(dir.File(earlier.back())) << "old";
  }
  Click(window.BitBtn11);
  Click(window.BitBtn11);
  ASSERT_EQ(desktop.opened.size(), 2u);
  EXPECT_NE(desktop.opened[0], desktop.opened[1]);
  for (const std::string& name : desktop.opened) {
    // Neither new report may reuse a taken name, so each must have got a name that was still free.
    EXPECT_EQ(std::count(earlier.begin(), earlier.end(), name), 0) << name;
    EXPECT_EQ(ReadFileBytes(dir.File(name)).rfind(kListStart, 0), 0u) << name;
  }
  // Every file made before the clicks still holds "old", so no report overwrote one.
  for (const std::string& name : earlier) EXPECT_EQ(ReadFileBytes(dir.File(name)), "old") << name;
}

TEST_F(ReportsTest, WithoutAProgramToOpenAReportTheUserIsToldWhereItIs) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "5"}});
  // With no opener, each button still writes its file, and the message gives its full path for
  // opening by hand.
  desktop.opener_present = false;
  TForm1& window = Start();
  for (const TReportButton& report : ReportButtons()) {
    desktop.opened.clear();
    desktop.messages.clear();
    Click(report.button(window));
    ASSERT_EQ(desktop.opened.size(), 1u) << report.name;
    EXPECT_EQ(desktop.messages,
              std::vector<std::string>{"Не удалось открыть файл «" + dir.File(desktop.opened[0]) +
                                       "»: на компьютере нет программы, которая открывает "
                                       "такие файлы. Откройте его вручную."})
        << report.name;
    // The report stays on disk after the failed open.
    EXPECT_TRUE(std::filesystem::exists(dir.File(desktop.opened[0]))) << report.name;
  }
}

TEST_F(ReportsTest, AReportThatCannotBeWrittenReachesTheErrorBoxAndLeavesNothing) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "5"}});
  TForm1& window = Start();
  LoseTheCurrentFolder();
  for (const TReportButton& report : ReportButtons()) {
    desktop.errors.clear();
    Click(report.button(window));
    // A write failure reaches the error box exactly once per button, and nothing is opened.
    EXPECT_EQ(desktop.errors.size(), 1u) << report.name;
    EXPECT_TRUE(desktop.opened.empty()) << report.name;
  }
  // The register folder keeps no list or card file, not even an empty one.
  EXPECT_TRUE(FilesStartingWith(dir.Path(), "spisok").empty());
  EXPECT_TRUE(FilesStartingWith(dir.Path(), "kart").empty());
}

TEST(ReportNamesTest, ListFileNameCarriesTheTimeWithUnderscores) {
  // Each time part is padded to two digits: 9:05:33 gives "09_05_33".
  EXPECT_EQ(ListReportFileName(platform::EncodeTime(9, 5, 33, 0)), "spisok09_05_33.html");
}

TEST(ReportNamesTest, ATakenNameGetsTheNextFreeSuffixBeforeItsExtension) {
  xdbf::testing::TempDir folder;
  struct Case {
    const char* wanted;
    std::vector<std::string> made;
  } cases[] = {{"kart7.html", {"kart7.html", "kart7-2.html", "kart7-3.html"}},
               {"file_7", {"file_7", "file_7-2"}},
               {"a.tar.gz", {"a.tar.gz", "a.tar-2.gz"}}};
  for (const Case& c : cases) {
    for (const std::string& expected : c.made) {
      std::error_code error;
      // Each call creates the file, so the next call for the same wanted name finds it taken and
      // moves to the next suffix.
      const std::optional<std::string> made = CreateUniqueFile(folder.File(c.wanted), error);
      ASSERT_TRUE(made.has_value()) << c.wanted << ": " << error.message();
      EXPECT_EQ(*made, folder.File(expected));
    }
  }
  std::error_code error;
  // A missing folder gives no name, and the error code says so.
  EXPECT_FALSE(CreateUniqueFile(folder.File("no-such-folder/kart1.html"), error).has_value());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(ReportNamesTest, StoredTextsShowTheirLineBreaksAndNoMarkup) {
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"a\r\nb\nc\rd", "a<br>b<br>c<br>d"},
               {"<i>&\"", "&lt;i&gt;&amp;&quot;"},
               {"end\r\n", "end<br>"},
               {"\n\n", "<br><br>"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(HtmlText(c.stored), c.shown) << c.stored;
}

TEST(ReportNamesTest, SavedLinesEndEachLineWithCrLf) {
  // Each break becomes CRLF, and the last line gets one too, but empty text gets none.
  EXPECT_EQ(AsSavedLines("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(AsSavedLines("one"), "one\r\n");
  EXPECT_EQ(AsSavedLines(""), "");
}

}  // namespace
}  // namespace xdbf::app::testing
