// Direction filter, search and column sort, driven through the window's controls; the index
// file stays consistent whatever the window did.
#include <QHeaderView>
#include <filesystem>

#include "app/register_tags.h"
#include "app/search_filter.h"
#include "dbf/dbf_file.h"
#include "index/index_check.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// Each test starts from the same four rows: FAMILY 42 incoming, 42 outgoing, 7 outgoing and 100
// incoming. The expected row lists in the tests depend on their order, dates and names.
class SearchSortTest : public WindowTest {
 protected:
  SearchSortTest() {
    CreateRegisterTables(dir.Path());
    // Rows one and four have control dates (TIME) in March 2020, row three has one in February,
    // and row two has none. This is why a March control-date search finds 42 and 100.
    AddDocument(dir.Path(), {{"FAMILY", "42"},
                             {"FOTO4", "входящий"},
                             {"NAME", "Борисов"},
                             {"TIME", "2020-03-10"},
                             {"OUTTIME", "2020-04-01"},
                             {"ADRESS", "Аренда"}});
    AddDocument(
        dir.Path(),
        {{"FAMILY", "42"}, {"FOTO4", "исходящий"}, {"NAME", "O'Brien"}, {"ADRESS", "Аренда"}});
    AddDocument(dir.Path(), {{"FAMILY", "7"},
                             {"FOTO4", "исходящий"},
                             {"NAME", "Алексеев"},
                             {"TIME", "2020-02-29"},
                             {"ADRESS", "Поставка"}});
    AddDocument(dir.Path(), {{"FAMILY", "100"},
                             {"FOTO4", "входящий"},
                             {"NAME", "Воронин"},
                             {"TIME", "2020-03-31"},
                             {"OUTTIME", "2020-03-15"}});
  }

  // The FAMILY values of the rows the grid shows, top to bottom.
  std::vector<std::string> Shown() {
    // Settles first so the grid model reflects the latest filter or sort before it is read.
    Settle();
    std::vector<std::string> numbers;
    // Column 1 of the grid holds FAMILY, the same column ClickTitle(1) sorts by.
    for (int row = 0; row < form->GridModel->rowCount(); ++row)
      numbers.push_back(form->GridModel->data(form->GridModel->index(row, 1), Qt::DisplayRole)
                            .toString()
                            .toStdString());
    return numbers;
  }

  // Button 0 is incoming, 1 is outgoing and 2 is all, as the filters expected after each click
  // show.
  void ChooseDirection(int index) { Click(form->RadioGroup1Items->button(index)); }
  void ChooseMode(const char* caption) {
    // An unknown caption makes findText return -1, which leaves the box with no current item.
    form->ComboBox1->setCurrentIndex(form->ComboBox1->findText(caption));
    Settle();
  }
  void Search(const QString& text) {
    // Clearing first makes the search use only the new text, not the new text appended to the old.
    form->Edit14->clear();
    Type(form->Edit14, text);
    Click(form->BitBtn10);
  }
  // Opens the table read-only, apart from the window's dataset, and checks the index file against
  // it. Every register tag must be present and consistent.
  void ExpectIndexConsistent() {
    dbf::TDbfFile table;
    table.SetFileName(dir.File("reestr.shd"));
    table.SetMode(dbf::TPagedFileMode::ReadOnly);
    table.Open();
    const index::TIndexCheck check = index::CheckIndexFile(table, dir.File("reestr.mdx"));
    // GoogleTest evaluates the streamed message only on failure, so at(0) then has a problem to
    // show.
    EXPECT_TRUE(check.problems.empty()) << check.problems.at(0);
    EXPECT_EQ(check.tags.size(), RegisterTags().size());
    for (const index::TTagCheck& tag : check.tags)
      EXPECT_TRUE(tag.ok()) << tag.name << ": " << tag.problems.at(0);
  }
};

// Incoming plus number 42 leaves only the first row. The panel shows its counterparty, and the
// text and mode are stored in pered.shd as POL1 and POL2.
TEST_F(SearchSortTest, TextSearchWithinADirection) {
  TForm1& window = Start();
  ChooseDirection(0);
  ChooseMode("Поиск по номеру");
  Search("42");
  EXPECT_EQ(window.xDbf1.Filter(), "family='42' and foto4='входящий'");
  EXPECT_TRUE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown(), std::vector<std::string>{"42"});
  EXPECT_EQ(window.Label1->text(), "Документов - 1");
  EXPECT_EQ(window.Edit7->text(), "Борисов");
  const auto last_search = ReadTable(dir.Path(), "pered.shd");
  ASSERT_EQ(last_search.size(), 1u);
  EXPECT_EQ(last_search[0].at("POL1"), "42");
  EXPECT_EQ(last_search[0].at("POL2"), "Поиск по номеру");
}

// The range is inclusive (>= and <=). Row two has no TIME and is left out, as is row three with
// its February date.
TEST_F(SearchSortTest, ControlDateRangeLeavesOutDocumentsWithoutOne) {
  TForm1& window = Start();
  ChooseMode("Поиск по дате контроля");
  EXPECT_TRUE(window.DateTimePicker3->isVisible());
  EXPECT_FALSE(window.Edit14->isVisible());
  window.DateTimePicker3->setDate(QDate(2020, 3, 1));
  window.DateTimePicker4->setDate(QDate(2020, 3, 31));
  Click(window.BitBtn10);
  EXPECT_EQ(window.xDbf1.Filter(), "dtos(time)>=\"20200301\" and dtos(time)<=\"20200331\"");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "100"}));
  EXPECT_TRUE(desktop.messages.empty());
}

// Empty text with the outgoing direction filters by direction only, showing 42 (row two) and 7.
// The empty text is still stored.
TEST_F(SearchSortTest, EmptyTextFiltersByDirectionAndIsStored) {
  TForm1& window = Start();
  ChooseDirection(1);
  ChooseMode("Поиск по теме");
  Click(window.BitBtn10);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "7"}));
  const auto last_search = ReadTable(dir.Path(), "pered.shd");
  EXPECT_EQ(last_search.at(0).at("POL1"), "");
  EXPECT_EQ(last_search.at(0).at("POL2"), "Поиск по теме");
}

// Going to a date mode and back to a text mode empties the search text that was typed before.
TEST_F(SearchSortTest, BackFromADateModeTheSearchTextIsEmpty) {
  TForm1& window = Start();
  Type(window.Edit14, "abc");
  ChooseMode("Поиск по дате документа");
  ChooseMode("Поиск по контрагенту");
  EXPECT_TRUE(window.Edit14->isVisible());
  EXPECT_FALSE(window.DateTimePicker3->isVisible());
  EXPECT_EQ(window.Edit14->text(), "");
}

TEST_F(SearchSortTest, NothingFoundEmptiesThePanel) {
  TForm1& window = Start();
  Search("Никто");
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(window.Label1->text(), "Документов - 0");
  EXPECT_EQ(window.Edit6->text(), "");
  EXPECT_EQ(window.Edit7->text(), "");
  EXPECT_TRUE(window.Edit9->isVisible());
}

// A direction click rebuilds the filter from the shown text and mode: the condition stays and only
// the foto4 clause changes. Outgoing 42 is row two, hence O'Brien.
TEST_F(SearchSortTest, ADirectionClickKeepsTheSearchItsTextShows) {
  TForm1& window = Start();
  ChooseDirection(0);
  ChooseMode("Поиск по номеру");
  Search("42");
  EXPECT_EQ(Shown(), std::vector<std::string>{"42"});
  ChooseDirection(1);
  EXPECT_EQ(window.xDbf1.Filter(), "family='42' and foto4='исходящий'");
  EXPECT_EQ(Shown(), std::vector<std::string>{"42"});
  EXPECT_EQ(window.Edit7->text(), "O'Brien");
  ChooseDirection(2);
  EXPECT_EQ(window.xDbf1.Filter(), "family='42'");
  EXPECT_TRUE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "42"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 2");
  EXPECT_EQ(window.Edit14->text(), "42");
  // An emptied search text and a search show the whole direction again.
  window.Edit14->clear();
  // Empty text drops the filter entirely, so a later direction click filters by direction alone.
  Click(window.BitBtn10);
  EXPECT_FALSE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown().size(), 4u);
  ChooseDirection(0);
  EXPECT_EQ(window.xDbf1.Filter(), "foto4='входящий'");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "100"}));
}

// A new document the search would hide makes the register show all: the search is gone, and
// so is its text.
TEST_F(SearchSortTest, ANewDocumentTheSearchHidesEndsTheSearchAndItsText) {
  // BitBtn2 adds a document that the Борисов search would hide. The window drops the filter,
  // empties the text and sets the direction to all, so five rows show.
  TForm1& window = Start();
  ChooseDirection(0);
  Search("Борисов");
  ASSERT_EQ(Shown(), std::vector<std::string>{"42"});
  Click(window.BitBtn2);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_FALSE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown().size(), 5u);
  EXPECT_EQ(window.Edit14->text(), "");
  EXPECT_EQ(window.RadioGroup1ItemIndex(), drAll);
}

// Every kind of search stays through a direction click, a part search still ignoring case.
TEST_F(SearchSortTest, EveryKindOfSearchStaysWithinTheChosenDirection) {
  // The rows expected under each direction after the search. part sets CheckBox1, the part-match
  // box.
  struct TCase {
    const char* mode;
    QString text;
    bool part;
    std::vector<std::string> incoming, outgoing, all;
  };
  const TCase cases[] = {
      {"Поиск по теме", "Аренда", false, {"42"}, {"42"}, {"42", "42"}},
      {"Поиск по контрагенту", "O'Brien", false, {}, {"42"}, {"42"}},
      {"Поиск по контрагенту", "ОР", true, {"42", "100"}, {}, {"42", "100"}},
      {"Поиск по дате контроля", "", false, {"42", "100"}, {}, {"42", "100"}},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(std::string(each.mode) + " " + each.text.toStdString());
    TForm1& window = Start();
    ChooseDirection(2);
    ChooseMode(each.mode);
    window.CheckBox1->setChecked(each.part);
    // The pickers are set for every case; only date modes read them.
    window.DateTimePicker3->setDate(QDate(2020, 3, 1));
    window.DateTimePicker4->setDate(QDate(2020, 3, 31));
    Search(each.text);
    EXPECT_EQ(Shown(), each.all);
    ChooseDirection(0);
    EXPECT_EQ(Shown(), each.incoming);
    ChooseDirection(1);
    EXPECT_EQ(Shown(), each.outgoing);
    ChooseDirection(2);
    EXPECT_EQ(Shown(), each.all);
  }
}

// Both Return and keypad Enter in the search box run the search, and the text is stored as in a
// button search.
TEST_F(SearchSortTest, EnterInTheSearchTextSearches) {
  TForm1& window = Start();
  Activate();
  ChooseMode("Поиск по номеру");
  Click(window.Edit14);
  Type(window.Edit14, "7");
  ASSERT_EQ(Focused(), window.Edit14);
  Press(Qt::Key_Return);
  EXPECT_EQ(window.xDbf1.Filter(), "family='7'");
  EXPECT_EQ(Shown(), std::vector<std::string>{"7"});
  EXPECT_EQ(ReadTable(dir.Path(), "pered.shd").at(0).at("POL1"), "7");
  window.Edit14->clear();
  Type(window.Edit14, "100");
  Press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Shown(), std::vector<std::string>{"100"});
}

// The box is not editable, so typed keys can only move between captions. Whatever caption is
// current afterwards must be a known mode, and the search stores it in POL2.
TEST_F(SearchSortTest, TheModeBoxIsPickedFromAndTakesNoTypedText) {
  TForm1& window = Start();
  EXPECT_FALSE(window.ComboBox1->isEditable());
  Type(window.ComboBox1, "abc");
  for (const TSearchMode& mode : SearchModes())
    EXPECT_NE(window.ComboBox1->findText(
                  QString::fromUtf8(mode.caption.data(), static_cast<int>(mode.caption.size()))),
              -1);
  EXPECT_EQ(window.ComboBox1->count(), static_cast<int>(SearchModes().size()));
  const std::string mode = window.ComboBox1->currentText().toStdString();
  EXPECT_NE(FindSearchMode(mode), nullptr) << mode;
  // Whatever mode the keys left chosen, a search uses it, and stores it.
  Type(window.Edit14, "Борисов");
  Click(window.BitBtn10);
  EXPECT_EQ(ReadTable(dir.Path(), "pered.shd").at(0).at("POL2"), mode);
}

// A range from 31 March to 1 March shows kReversedRangeMessage and keeps the direction-only
// filter. No mode is stored in any row of pered.shd.
TEST_F(SearchSortTest, AReversedDateRangeIsSaidAndShowsWhatWasShown) {
  TForm1& window = Start();
  ChooseDirection(1);
  ChooseMode("Поиск по дате документа");
  window.DateTimePicker3->setDate(QDate(2020, 3, 31));
  window.DateTimePicker4->setDate(QDate(2020, 3, 1));
  Click(window.BitBtn10);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{std::string(kReversedRangeMessage)});
  EXPECT_EQ(window.xDbf1.Filter(), "foto4='исходящий'");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "7"}));
  EXPECT_TRUE(window.Label1->text().startsWith("Документов - 2"))
      << window.Label1->text().toStdString();
  for (const TValues& last_search : ReadTable(dir.Path(), "pered.shd"))
    EXPECT_EQ(last_search.at("POL2"), "");
  // One day is a range.
  window.DateTimePicker3->setDate(QDate(2020, 3, 1));
  // With both ends on 1 March the range is accepted and no second message appears.
  Click(window.BitBtn10);
  EXPECT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(window.xDbf1.Filter(),
            "dtos(data)>=\"20200301\" and dtos(data)<=\"20200301\" and foto4='исходящий'");
}

// An apostrophe in the text puts the value in double quotes, and the row is found without an
// error.
TEST_F(SearchSortTest, ANameWithAnApostropheIsFound) {
  TForm1& window = Start();
  Search("O'Brien");
  EXPECT_EQ(window.xDbf1.Filter(), "name=\"O'Brien\"");
  EXPECT_EQ(Shown(), std::vector<std::string>{"42"});
  EXPECT_TRUE(desktop.errors.empty());
}

// Text holding both quote kinds is refused with one message, and no filter is set, so all four
// rows still show.
TEST_F(SearchSortTest, TextWithBothQuotesIsRefusedWithAMessage) {
  TForm1& window = Start();
  Search("a'b\"c");
  EXPECT_EQ(desktop.messages.size(), 1u);
  EXPECT_TRUE(desktop.errors.empty());
  EXPECT_FALSE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown().size(), 4u);
}

// FAMILY is sorted as text, so "100" < "42" < "7". Twelve tags of 1000 steps give a maximum of
// 12000. The progress window must reach it and be hidden.
TEST_F(SearchSortTest, FirstTitleClickMakesTheTwelveTagsAndSortsByNumber) {
  ASSERT_FALSE(std::filesystem::exists(dir.File("reestr.mdx")));
  TForm1& window = Start();
  ClickTitle(1);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(window.xDbf1.IndexName(), "FAMILY");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"100", "42", "42", "7"}));
  ExpectIndexConsistent();
  // The building was followed to its end: twelve tags of 1000 steps each, the last one named.
  ASSERT_NE(window.IndexProgress, nullptr);
  EXPECT_EQ(window.IndexProgress->maximum(), 12000);
  EXPECT_EQ(window.IndexProgress->labelText(),
            QString("Создание индекса %1").arg(RegisterTags().back().name));
  EXPECT_EQ(window.IndexProgress->value(), 12000);
  EXPECT_FALSE(window.IndexProgress->isVisible());
}

// Rows two and three have no OUTTIME and come first. They are followed by 100 (15 March) and then
// 42 (1 April). The current record afterwards is the first one shown.
TEST_F(SearchSortTest, ExecutionDateOrderPutsDocumentsWithoutOneFirst) {
  Start();
  ClickTitle(5);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "7", "100", "42"}));
  EXPECT_EQ(form->xDbf1.FieldByName("FAMILY").AsString(), "42");
}

TEST_F(SearchSortTest, AMovedColumnSortsByItsOwnField) {
  TForm1& window = Start();
  QHeaderView* titles = window.DBGrid1->horizontalHeader();
  // Moves logical column 6 to the front. The sort must follow the column's own field, NAME, not
  // its new position.
  titles->moveSection(titles->visualIndex(6), 0);
  ClickTitle(6);
  EXPECT_EQ(window.xDbf1.IndexName(), "NAME");
  // O'Brien, Алексеев, Борисов, Воронин.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "7", "42", "100"}));
}

// The indicator corner button keeps the FAMILY order set by the first title click.
TEST_F(SearchSortTest, IndicatorTitleMakesTheTagsAndKeepsTheOrder) {
  TForm1& window = Start();
  ClickTitle(1);
  auto* corner = window.DBGrid1->findChild<QAbstractButton*>();
  ASSERT_NE(corner, nullptr);
  Click(corner);
  EXPECT_EQ(window.xDbf1.IndexName(), "FAMILY");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"100", "42", "42", "7"}));
}

// Sorting by another column keeps the search filter and the count of the two Аренда rows.
TEST_F(SearchSortTest, ASearchFilterSurvivesTheSort) {
  TForm1& window = Start();
  ChooseMode("Поиск по теме");
  Search("Аренда");
  ClickTitle(6);
  EXPECT_TRUE(window.xDbf1.Filtered());
  EXPECT_EQ(window.xDbf1.Filter(), "adress='Аренда'");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"42", "42"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 2");
}

// Adds, edits, saves, a search and a sort are mixed. The subject is longer than twenty characters.
// Afterwards every tag must still match the records.
TEST_F(SearchSortTest, EveryTagStaysConsistentThroughTheWindowsCommands) {
  TForm1& window = Start();
  ClickTitle(1);
  Click(window.BitBtn2);
  Type(window.Edit7, "Новый");
  Click(window.BitBtn5);
  Click(window.BitBtn3);
  window.Edit11->setText("Другая тема, длиннее двадцати символов");
  Click(window.BitBtn5);
  Click(window.BitBtn9);
  window.xDbf1.First();
  Click(window.BitBtn8);
  ChooseMode("Поиск по контрагенту");
  Search("Новый");
  ClickTitle(9);
  Click(window.BitBtn3);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  ExpectIndexConsistent();
}

TEST_F(SearchSortTest, MaintenanceButtonStopsAtAKeyLongerThanATagHolds) {
  // The hidden button keys "serpas" whole; the register's SERPAS (200 characters) is longer
  // than a key may be, so the command ends in the error box and the window goes on.
  TForm1& window = Start();
  window.Button1->click();
  ASSERT_EQ(desktop.errors.size(), 1u);
  // The user reads the field by its caption.
  EXPECT_NE(desktop.errors[0].find("«Резолюция»"), std::string::npos) << desktop.errors[0];
  // After the error, the table stays open and all four rows still show.
  EXPECT_TRUE(window.xDbf1.Active());
  EXPECT_EQ(Shown().size(), 4u);
}

TEST_F(SearchSortTest, NoProgressWindowIsLeftOverTheRegisterAfterTheTagsAreBuilt) {
  TForm1& window = Start();
  ClickTitle(1);
  // Longer than the progress window waits before it shows itself.
  QTest::qWait(900);
  // Neither a modal widget nor the progress window is left up. Adding a document afterwards still
  // works, giving five.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_NE(window.IndexProgress, nullptr);
  EXPECT_FALSE(window.IndexProgress->isVisible());
  Click(window.BitBtn2);
  EXPECT_EQ(Documents().size(), 5u);
}

}  // namespace
}  // namespace xdbf::app::testing
