// Overdue documents: a control date before today and no execution date. The grid paints them
// red, the count label adds them, and the search mode "Просроченные документы" shows only them.
#include <QColor>

#include "app/search_filter.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class OverdueTest : public WindowTest {
 protected:
  OverdueTest() {
    today = [this] { return day; };
    CreateRegisterTables(dir.Path());
    const TValues documents[] = {
        {{"FAMILY", "1"}, {"FOTO4", "входящий"}, {"TIME", "2026-03-09"}},
        {{"FAMILY", "2"}, {"FOTO4", "входящий"}, {"TIME", "2026-03-01"}, {"OUTTIME", "2026-03-05"}},
        {{"FAMILY", "3"}, {"FOTO4", "входящий"}, {"TIME", "2026-03-10"}},
        {{"FAMILY", "4"}, {"FOTO4", "исходящий"}, {"TIME", "2026-04-01"}},
        {{"FAMILY", "5"}, {"FOTO4", "исходящий"}},
        {{"FAMILY", "6"}, {"FOTO4", "исходящий"}, {"TIME", "2025-12-31"}},
    };
    for (const TValues& values : documents) AddDocument(dir.Path(), values);
  }

  // The FAMILY values of the rows the grid shows, top to bottom.
  std::vector<std::string> Shown() {
    Settle();
    std::vector<std::string> numbers;
    for (int row = 0; row < form->GridModel->rowCount(); ++row)
      numbers.push_back(Cell(row, 1, Qt::DisplayRole).toString().toStdString());
    return numbers;
  }
  // The FAMILY values of the rows painted red; every cell of a row is painted alike.
  std::vector<std::string> Red() {
    Settle();
    std::vector<std::string> numbers;
    for (int row = 0; row < form->GridModel->rowCount(); ++row) {
      const bool red = Cell(row, 0, Qt::ForegroundRole) == QVariant(QColor(Qt::red));
      for (int column = 1; column < form->GridModel->columnCount(); ++column)
        EXPECT_EQ(Cell(row, column, Qt::ForegroundRole) == QVariant(QColor(Qt::red)), red);
      if (red) numbers.push_back(Cell(row, 1, Qt::DisplayRole).toString().toStdString());
    }
    return numbers;
  }
  QVariant Cell(int row, int column, int role) {
    return form->GridModel->data(form->GridModel->index(row, column), role);
  }
  // Chooses the search mode as a user does from the keyboard: into the box, then down the list.
  void ChooseMode(const QString& caption) {
    Activate();
    Click(form->ComboBox1);  // opens the list, which Escape closes with the box focused
    Press(Qt::Key_Escape);
    const int target = form->ComboBox1->findText(caption);
    ASSERT_GE(target, 0);
    while (form->ComboBox1->currentIndex() < target) {
      const int before = form->ComboBox1->currentIndex();
      Press(Qt::Key_Down);
      ASSERT_GT(form->ComboBox1->currentIndex(), before) << "Down did not move in the list";
    }
    ASSERT_EQ(form->ComboBox1->currentText(), caption);
  }

  platform::TDateTime day = platform::EncodeDate(2026, 3, 10);
};

TEST_F(OverdueTest, OverdueRowsAreRedAndCounted) {
  TForm1& window = Start();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  // A control date of today has not passed yet; one with an execution date is done.
  EXPECT_EQ(Red(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 6, просрочено - 2");
  // The longest count the register can show fits whole.
  window.Label1->setText("Документов - 100000, просрочено - 100000");
  EXPECT_LE(window.Label1->sizeHint().width(), window.Label1->width());
  Click(window.RadioGroup1Items->button(drOutgoing));
  // Within a direction only its overdue documents count.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_EQ(Red(), std::vector<std::string>{"6"});
  EXPECT_EQ(window.Label1->text(), "Документов - 3, просрочено - 1");
}

TEST_F(OverdueTest, WithoutOverdueDocumentsTheLabelReadsAsBefore) {
  day = platform::EncodeDate(2025, 1, 1);
  TForm1& window = Start();
  EXPECT_TRUE(Red().empty());
  EXPECT_EQ(window.Label1->text(), "Документов - 6");
}

TEST_F(OverdueTest, TheNextDayMakesMoreDocumentsOverdue) {
  TForm1& window = Start();
  day += 1;
  Click(window.RadioGroup1Items->button(drIncoming));
  EXPECT_EQ(Red(), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 3, просрочено - 2");
}

TEST_F(OverdueTest, TheOverdueModeShowsOnlyThem) {
  TForm1& window = Start();
  ChooseMode("Просроченные документы");
  // The mode takes neither a text nor dates.
  EXPECT_FALSE(window.Edit14->isVisible());
  EXPECT_FALSE(window.CheckBox1->isVisible());
  EXPECT_FALSE(window.DateTimePicker3->isVisible());
  Click(window.BitBtn10);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(window.xDbf1.Filter(),
            "dtos(time)>\"18991230\" and dtos(time)<\"20260310\" and dtos(outtime)=\"18991230\"");
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(Red(), (std::vector<std::string>{"1", "6"}));
  EXPECT_EQ(window.Label1->text(), "Документов - 2, просрочено - 2");
  EXPECT_EQ(window.Edit6->text(), "1");
  EXPECT_EQ(ReadTable(dir.Path(), "pered.shd").at(0).at("POL2"), "Просроченные документы");

  // The direction narrows them.
  Click(window.RadioGroup1Items->button(drOutgoing));
  Click(window.BitBtn10);
  EXPECT_EQ(Shown(), std::vector<std::string>{"6"});

  // Back to a text mode the search text and the check box are there again.
  window.ComboBox1->setCurrentIndex(0);
  EXPECT_TRUE(window.Edit14->isVisible());
  EXPECT_TRUE(window.CheckBox1->isVisible());
}

TEST_F(OverdueTest, AnExecutionDateTakesTheDocumentOutOfTheOverdue) {
  TForm1& window = Start();
  ClickCell(5, 1);
  ASSERT_EQ(window.Edit6->text(), "6");
  Click(window.BitBtn9);  // executed today
  Click(window.RadioGroup1Items->button(drOutgoing));
  EXPECT_EQ(Red(), std::vector<std::string>{});
  EXPECT_EQ(window.Label1->text(), "Документов - 3");
}

}  // namespace
}  // namespace xdbf::app::testing
