// The current-document panel: filled from the grid's current record by clicks and keys, the
// date edits switching to pickers, the direction buttons.
#include <QScrollBar>
#include <QWheelEvent>

#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// Document 2 is outgoing with an execution date, and document 3 has no direction, which the panel
// shows as incoming.
class PanelTest : public WindowTest {
 protected:
  PanelTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Первый"}, {"FOTO4", "входящий"}});
    AddDocument(
        dir.Path(),
        {{"FAMILY", "2"}, {"NAME", "Второй"}, {"FOTO4", "исходящий"}, {"OUTTIME", "2021-02-03"}});
    AddDocument(dir.Path(), {{"FAMILY", "3"}, {"NAME", "Третий"}});
  }

  // Centre of a cell in viewport coordinates, where QTest mouse clicks on the grid's viewport are
  // aimed.
  QPoint CellCenter(int row, int column) {
    return form->DBGrid1->visualRect(form->GridModel->index(row, column)).center();
  }
};

TEST_F(PanelTest, ClickingARowShowsItsDocument) {
  TForm1& window = Start();
  // A real mouse click on the viewport, so the grid's own click handling moves the record and
  // fills the panel.
  QTest::mouseClick(window.DBGrid1->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
  Settle();
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "2");
  EXPECT_EQ(window.GridModel->CurrentRow(), 1);
  EXPECT_EQ(window.Edit6->text(), "2");
  EXPECT_EQ(window.Edit7->text(), "Второй");
  EXPECT_TRUE(window.RadioButton2->isChecked());
  // Execution date set, control date empty.
  EXPECT_TRUE(window.Edit9->isVisible());
  EXPECT_EQ(window.Edit9->text(), "");
  EXPECT_TRUE(window.DateTimePicker2->isVisible());
  EXPECT_EQ(window.DateTimePicker2->date(), QDate(2021, 2, 3));
  // Edit10 is hidden because the execution date is shown in DateTimePicker2 instead.
  EXPECT_FALSE(window.Edit10->isVisible());
}

TEST_F(PanelTest, ArrowKeysMoveTheRecordAndRefreshThePanel) {
  TForm1& window = Start();
  // Gives the grid keyboard focus, so the arrow key events reach it.
  window.DBGrid1->setFocus();
  QTest::keyClick(window.DBGrid1, Qt::Key_Down);
  Settle();
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "2");
  EXPECT_EQ(window.Edit6->text(), "2");
  QTest::keyClick(window.DBGrid1, Qt::Key_Down);
  Settle();
  EXPECT_EQ(window.Edit6->text(), "3");
  // An empty direction counts as incoming.
  EXPECT_TRUE(window.RadioButton1->isChecked());
}

TEST_F(PanelTest, WheelScrollingMovesNeitherTheRecordNorThePanel) {
  // About two hundred rows, enough for the grid to have a vertical scroll range.
  for (int i = 4; i <= 200; ++i) AddDocument(dir.Path(), {{"FAMILY", std::to_string(i)}});
  TForm1& window = Start();
  window.xDbf1.First();
  // Puts the table on its first record and refreshes the panel from it before scrolling.
  window.ShowCurrentDocument();
  Settle();
  // An angle delta of -1200 is ten downward wheel steps at 120 each, enough to move the scroll
  // bar.
  QWheelEvent wheel(QPointF(50, 50), window.DBGrid1->viewport()->mapToGlobal(QPointF(50, 50)),
                    QPoint(), QPoint(0, -1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(window.DBGrid1->viewport(), &wheel);
  Settle();
  EXPECT_GT(window.DBGrid1->verticalScrollBar()->value(), 0);
  // The view scrolled, yet the table record and the panel stay on document 1.
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "1");
  EXPECT_EQ(window.Edit6->text(), "1");
}

TEST_F(PanelTest, TypingIntoAnEmptyControlDateSwitchesToTodaysPicker) {
  TForm1& window = Start();
  ASSERT_TRUE(window.Edit9->isVisible());
  // Typing a digit into the empty control date edit replaces it with a picker set to today and
  // marks the control date as picked.
  Type(window.Edit9, "1");
  EXPECT_TRUE(window.ControlDatePicked);
  EXPECT_TRUE(window.DateTimePicker1->isVisible());
  EXPECT_FALSE(window.Edit9->isVisible());
  EXPECT_EQ(window.DateTimePicker1->date(), QDate::currentDate());
}

// The recount's walk ends on the last row: the panel never stays on another document.
TEST_F(PanelTest, AfterARecountThePanelShowsTheHighlightedDocument) {
  TForm1& window = Start();
  window.RecountDocuments();
  Settle();
  EXPECT_EQ(window.Label1->text(), "Документов - 3");
  // Row 2 is the last of the three, where the recount's walk ended.
  EXPECT_EQ(window.GridModel->CurrentRow(), 2);
  EXPECT_EQ(window.Edit6->text(), "3");
}

TEST_F(PanelTest, ChoosingOutgoingUnchecksIncoming) {
  TForm1& window = Start();
  // The two direction buttons in the panel exclude each other: checking one clears the other.
  Click(window.RadioButton2);
  EXPECT_TRUE(window.RadioButton2->isChecked());
  EXPECT_FALSE(window.RadioButton1->isChecked());
  Click(window.RadioButton1);
  EXPECT_FALSE(window.RadioButton2->isChecked());
}

}  // namespace
}  // namespace xdbf::app::testing
