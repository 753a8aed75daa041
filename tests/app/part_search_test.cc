// The check box "по части слова": ticked, a text search finds the text anywhere in the field
// whatever its letter case; unticked, the search is the whole-field one it always was.
#include "app/search_filter.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class PartSearchTest : public WindowTest {
 protected:
  PartSearchTest() {
    CreateRegisterTables(dir.Path());
    const TValues documents[] = {
        {{"FAMILY", "1"}, {"FOTO4", "входящий"}, {"NAME", "Борисов"}, {"ADRESS", "Аренда"}},
        {{"FAMILY", "2"}, {"FOTO4", "исходящий"}, {"NAME", "O'Brien"}, {"ADRESS", "Аренда"}},
        {{"FAMILY", "3"}, {"FOTO4", "исходящий"}, {"NAME", "Алексеев"}, {"ADRESS", "Субаренда"}},
        {{"FAMILY", "4"}, {"FOTO4", "входящий"}, {"NAME", "Воронин"}, {"ADRESS", "Поставка"}},
    };
    for (const TValues& values : documents) AddDocument(dir.Path(), values);
  }

  std::vector<std::string> Shown() {
    Settle();
    std::vector<std::string> numbers;
    for (int row = 0; row < form->GridModel->rowCount(); ++row)
      numbers.push_back(form->GridModel->data(form->GridModel->index(row, 1), Qt::DisplayRole)
                            .toString()
                            .toStdString());
    return numbers;
  }
  void Search(const QString& text) {
    form->Edit14->clear();
    Type(form->Edit14, text);
    Click(form->BitBtn10);
  }
};

TEST_F(PartSearchTest, TickedTheTextIsFoundInsideTheFieldIgnoringCase) {
  TForm1& window = Start();
  EXPECT_FALSE(window.CheckBox1->isChecked());
  Click(window.CheckBox1);
  ASSERT_TRUE(window.CheckBox1->isChecked());
  Search("ОРИ");
  EXPECT_EQ(window.xDbf1.Filter(), "name='*ОРИ*'");
  EXPECT_EQ(Shown(), std::vector<std::string>{"1"});
  EXPECT_EQ(window.Label1->text(), "Документов - 1");
  EXPECT_EQ(window.Edit7->text(), "Борисов");
  Search("ор");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1", "4"}));
  // A quote inside the text: the other quote encloses it, as in the whole-field search.
  Search("'bri");
  EXPECT_EQ(window.xDbf1.Filter(), "name=\"*'bri*\"");
  EXPECT_EQ(Shown(), std::vector<std::string>{"2"});
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
}

TEST_F(PartSearchTest, WorksForEveryTextModeAndWithinADirection) {
  TForm1& window = Start();
  Click(window.RadioGroup1Items->button(drOutgoing));
  window.ComboBox1->setCurrentIndex(window.ComboBox1->findText("Поиск по теме"));
  Click(window.CheckBox1);
  Search("АРЕНД");
  EXPECT_EQ(window.xDbf1.Filter(), "adress='*АРЕНД*' and foto4='исходящий'");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"2", "3"}));
}

TEST_F(PartSearchTest, UntickedTheSearchIsTheWholeFieldWithItsCase) {
  TForm1& window = Start();
  Search("ори");
  EXPECT_EQ(window.xDbf1.Filter(), "name='ори'");
  EXPECT_TRUE(Shown().empty());
  Search("борисов");
  EXPECT_TRUE(Shown().empty());
  Search("Борисов");
  EXPECT_EQ(Shown(), std::vector<std::string>{"1"});
}

TEST_F(PartSearchTest, UntickingRestoresTheCaseEvenForTheSameFilterText) {
  TForm1& window = Start();
  Activate();
  // From the search text Tab goes to its check box, and the space bar ticks it.
  Click(window.Edit14);
  Press(Qt::Key_Tab);
  ASSERT_EQ(Focused(), window.CheckBox1);
  Press(Qt::Key_Space);
  ASSERT_TRUE(window.CheckBox1->isChecked());
  Search("БОРИС");
  EXPECT_EQ(Shown(), std::vector<std::string>{"1"});
  Click(window.Edit14);
  Press(Qt::Key_Tab);
  Press(Qt::Key_Space);
  ASSERT_FALSE(window.CheckBox1->isChecked());
  // Typed with its stars the text makes the very same filter, now minding the case.
  Search("*БОРИС*");
  EXPECT_EQ(window.xDbf1.Filter(), "name='*БОРИС*'");
  EXPECT_TRUE(Shown().empty());
  Search("*Борис*");
  EXPECT_EQ(Shown(), std::vector<std::string>{"1"});
  // A direction click afterwards keeps the search, still minding the case.
  Click(window.RadioGroup1Items->button(drIncoming));
  EXPECT_EQ(window.xDbf1.Filter(), "name='*Борис*' and foto4='входящий'");
  EXPECT_EQ(Shown(), std::vector<std::string>{"1"});
  Search("*БОРИС*");
  Click(window.RadioGroup1Items->button(drAll));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(PartSearchTest, ATextWithBothQuotesIsRefusedAsBefore) {
  TForm1& window = Start();
  Click(window.CheckBox1);
  Search("a'b\"c");
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0], std::string(kBothQuotesMessage));
  EXPECT_FALSE(window.xDbf1.Filtered());
  EXPECT_EQ(Shown().size(), 4u);
}

TEST_F(PartSearchTest, ASortedPartSearchShowsTheFirstFoundInTheSortOrder) {
  TForm1& window = Start();
  ClickTitle(6);  // Контрагент
  Click(window.CheckBox1);
  Search("в");
  // O'Brien, Алексеев, Борисов, Воронин: all but the first have the letter, in either case.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"3", "1", "4"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 3");
  EXPECT_EQ(window.Edit6->text(), "3");
  EXPECT_EQ(window.PanelRecord(), 3);
}

}  // namespace
}  // namespace xdbf::app::testing
