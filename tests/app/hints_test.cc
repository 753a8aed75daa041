// What the window tells without a click: tooltips on the buttons that show only a picture,
// long texts cut at their end with the whole text in a tooltip, the date range of a search
// starting with this month, and the arrow on the column the grid is sorted by.
#include <QHeaderView>
#include <QRegularExpression>

#include "app/elided_line_edit.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class HintsTest : public WindowTest {
 protected:
  HintsTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "2"},
                             {"NAME", "Борисов"},
                             {"ADRESS", "Поставка канцелярских товаров для бухгалтерии и склада"}});
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Алексеев"}, {"ADRESS", "Аренда"}});
  }

  void ClickTitle(int logical_column) {
    QHeaderView* titles = form->DBGrid1->horizontalHeader();
    const int x =
        titles->sectionViewportPosition(logical_column) + titles->sectionSize(logical_column) / 2;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    Settle();
  }
};

const QRegularExpression kCyrillic("[А-Яа-яЁё]");

TEST_F(HintsTest, EveryButtonWithoutACaptionHasARussianTooltip) {
  TForm1& window = Start();
  std::vector<std::string> described;
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (!button->isVisible() || button->text().size() > 1) continue;
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_TRUE(button->toolTip().contains(kCyrillic)) << button->toolTip().toStdString();
    described.push_back(button->objectName().toStdString());
  }
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, (std::vector<std::string>{"BitBtn10", "BitBtn4", "BitBtn5", "BitBtn6",
                                                 "BitBtn8", "BitBtn9"}));
}

TEST_F(HintsTest, ALongSearchModeShowsItsStartWithTheWholeTextInItsTooltip) {
  TForm1& window = Start();
  auto* mode = qobject_cast<TElidedLineEdit*>(window.ComboBox1->lineEdit());
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(window.ComboBox1->currentText(), "Поиск по контрагенту");
  ASSERT_TRUE(mode->IsCut());
  EXPECT_TRUE(mode->ShownText().startsWith("Поиск по")) << mode->ShownText().toStdString();
  EXPECT_TRUE(mode->ShownText().endsWith("…")) << mode->ShownText().toStdString();
  EXPECT_EQ(mode->toolTip(), "Поиск по контрагенту");
  // Another mode, chosen from the list, shows its own start.
  window.ComboBox1->setCurrentIndex(window.ComboBox1->findText("Поиск по дате исполнения"));
  Settle();
  EXPECT_TRUE(mode->ShownText().startsWith("Поиск по")) << mode->ShownText().toStdString();
  EXPECT_EQ(mode->toolTip(), "Поиск по дате исполнения");
  // A mode that fits is shown whole, without a tooltip.
  window.ComboBox1->setCurrentIndex(window.ComboBox1->findText("Поиск по теме"));
  Settle();
  EXPECT_EQ(mode->ShownText(), "Поиск по теме");
  EXPECT_EQ(mode->toolTip(), "");
}

TEST_F(HintsTest, ALongSubjectShowsItsStartUntilItIsEdited) {
  TForm1& window = Start();
  auto* subject = qobject_cast<TElidedLineEdit*>(window.Edit11);
  ASSERT_NE(subject, nullptr);
  const QString whole = "Поставка канцелярских товаров для бухгалтерии и склада";
  ASSERT_EQ(subject->text(), whole);
  EXPECT_TRUE(subject->ShownText().startsWith("Поставка")) << subject->ShownText().toStdString();
  EXPECT_TRUE(subject->ShownText().endsWith("…"));
  EXPECT_EQ(subject->toolTip(), whole);
  Activate();
  Click(subject);
  EXPECT_EQ(subject->ShownText(), whole);
  // The next document's short subject is whole and has no tooltip.
  window.xDbf1.Next();
  window.ShowCurrentDocument();
  EXPECT_EQ(subject->ShownText(), "Аренда");
  EXPECT_EQ(subject->toolTip(), "");
}

TEST_F(HintsTest, TheDateRangeOfASearchStartsWithThisMonth) {
  TForm1& window = Start();
  window.ComboBox1->setCurrentIndex(window.ComboBox1->findText("Поиск по дате документа"));
  Settle();
  ASSERT_TRUE(window.DateTimePicker3->isVisible());
  const QDate today = QDate::currentDate();
  EXPECT_EQ(window.DateTimePicker3->date(), QDate(today.year(), today.month(), 1));
  EXPECT_EQ(window.DateTimePicker4->date(), today);
}

TEST_F(HintsTest, TheSortedColumnCarriesTheArrow) {
  TForm1& window = Start();
  QHeaderView* titles = window.DBGrid1->horizontalHeader();
  EXPECT_FALSE(titles->isSortIndicatorShown());
  ClickTitle(6);
  ASSERT_EQ(window.xDbf1.IndexName(), "NAME");
  EXPECT_TRUE(titles->isSortIndicatorShown());
  EXPECT_EQ(titles->sortIndicatorSection(), 6);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);
  // The order is always ascending, so a second click leaves the arrow as it is.
  ClickTitle(6);
  EXPECT_EQ(titles->sortIndicatorSection(), 6);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);
  ClickTitle(1);
  EXPECT_EQ(window.xDbf1.IndexName(), "FAMILY");
  EXPECT_EQ(titles->sortIndicatorSection(), 1);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);
}

}  // namespace
}  // namespace xdbf::app::testing
