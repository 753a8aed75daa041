// What the window tells without a click: tooltips on the buttons that show only a picture,
// long texts cut at their end with the whole text in a tooltip, search modes and the grid's
// directions and dates never cut, captions in Russian, the date range of a search starting with
// this month, and the arrow on the column the grid is sorted by.
#include <QAbstractButton>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStyleOptionComboBox>

#include "app/db_grid.h"
#include "app/elided_line_edit.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// Every test starts from the register tables in the fixture's folder with two documents. The tests
// below need the document with the long ADRESS shown first and the short "Аренда" reached by one
// Next.
class HintsTest : public WindowTest {
 protected:
  HintsTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "2"},
                             {"NAME", "Борисов"},
                             {"ADRESS", "Поставка канцелярских товаров для бухгалтерии и склада"}});
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Алексеев"}, {"ADRESS", "Аренда"}});
  }

  // The click lands in the middle of the column's title, so it hits that section and not its edge.
  // x is the section's left edge in viewport coordinates plus half its width: a section at 100
  // that is 80 wide is clicked at 140. Settle lets the sort finish before the caller checks the
  // header.
  void ClickTitle(int logical_column) {
    QHeaderView* titles = form->DBGrid1->horizontalHeader();
    const int x =
        titles->sectionViewportPosition(logical_column) + titles->sectionSize(logical_column) / 2;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    Settle();
  }
};

// Ё and ё lie outside the А–я range, so they are listed apart.
const QRegularExpression kCyrillic("[А-Яа-яЁё]");

TEST_F(HintsTest, EveryButtonWithoutACaptionHasARussianTooltip) {
  TForm1& window = Start();
  std::vector<std::string> described;
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    // Hidden buttons are skipped. A caption of at most one character counts as none, so only
    // picture buttons must carry a Cyrillic tooltip.
    if (!button->isVisible() || button->text().size() > 1) continue;
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_TRUE(button->toolTip().contains(kCyrillic)) << button->toolTip().toStdString();
    described.push_back(button->objectName().toStdString());
  }
  // Sorting makes the check independent of findChildren's order. It compares strings, so
  // "BitBtn10" sorts before "BitBtn4".
  std::sort(described.begin(), described.end());
  EXPECT_EQ(described, (std::vector<std::string>{"BitBtn10", "BitBtn4", "BitBtn5", "BitBtn6",
                                                 "BitBtn8", "BitBtn9"}));
}

TEST_F(HintsTest, TheSearchModeBoxShowsEveryModeWhole) {
  TForm1& window = Start();
  QComboBox* modes = window.ComboBox1;
  // The width check below relies on this policy sizing the box to its contents.
  ASSERT_EQ(modes->sizeAdjustPolicy(), QComboBox::AdjustToContentsOnFirstShow);
  // The box's own hint is measured on its longest item.
  EXPECT_GE(modes->width(), modes->sizeHint().width());
  // Each item is made current and measured in the edit field's rect, which the style computes from
  // an option built like the one the box paints with. If the text's advance exceeds that width,
  // the mode would be drawn cut.
  for (int item = 0; item < modes->count(); ++item) {
    SCOPED_TRACE(modes->itemText(item).toStdString());
    modes->setCurrentIndex(item);
    QStyleOptionComboBox option;
    option.initFrom(modes);
    option.currentText = modes->currentText();
    const QRect text = modes->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, modes);
    EXPECT_LE(modes->fontMetrics().horizontalAdvance(modes->currentText()), text.width());
  }
  // The search controls beside the box stay clear of it and of one another.
  EXPECT_LE(window.ComboBox1->geometry().right(), window.Edit14->geometry().left());
  EXPECT_LE(window.ComboBox1->geometry().right(), window.DateTimePicker3->geometry().left());
  EXPECT_LE(window.DateTimePicker3->geometry().right(), window.DateTimePicker4->geometry().left());
  // The picker may reach up to two pixels past the button's left edge.
  EXPECT_LE(window.DateTimePicker4->geometry().right(), window.BitBtn10->geometry().left() + 2);
  EXPECT_LE(window.CheckBox1->geometry().right(), window.BitBtn12->geometry().left());
  EXPECT_LE(window.BitBtn12->geometry().right(), window.BitBtn13->geometry().left());
}

TEST_F(HintsTest, TheGridShowsTheDirectionsAndDatesWhole) {
  // These two documents become the grid's last two rows. The first fills every date, and the
  // second has none, so cells with and without dates are both measured.
  AddDocument(dir.Path(), {{"FAMILY", "3"},
                           {"FOTO4", "исходящий"},
                           {"DATA", "2020-12-28"},
                           {"TIME", "2020-12-28"},
                           {"OUTTIME", "2020-12-28"}});
  AddDocument(dir.Path(), {{"FAMILY", "4"}, {"FOTO4", "входящий"}});
  TForm1& window = Start();
  TDBGrid* grid = window.DBGrid1;
  const int last = window.GridModel->rowCount() - 1;
  // The direction must sit in column 2 of the second-to-last row, confirming the row order before
  // any width is compared.
  ASSERT_EQ(
      window.GridModel->data(window.GridModel->index(last - 1, 2), Qt::DisplayRole).toString(),
      "исходящий");
  for (const int row : {last - 1, last}) {
    for (const int column : {0, 2, 4, 5}) {
      const QModelIndex cell = window.GridModel->index(row, column);
      SCOPED_TRACE(cell.data().toString().toStdString());
      QStyleOptionViewItem option;
      option.initFrom(grid->viewport());
      option.widget = grid;
      // The delegate's size hint is the width the cell needs to draw its text uncut. The column
      // must be at least that wide.
      const int needed = grid->itemDelegateForIndex(cell)->sizeHint(option, cell).width();
      EXPECT_LE(needed, grid->columnWidth(column));
    }
  }
}

// English in a Russian window reads as a fault; "Excel" is the program's name.
TEST_F(HintsTest, TheWindowsCaptionsAreRussian) {
  TForm1& window = Start();
  const QRegularExpression latin("[A-Za-z]");
  std::vector<std::pair<QString, QString>> captions;  // control, caption
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
    if (button->isVisible()) captions.emplace_back(button->objectName(), button->text());
  for (QLabel* label : window.findChildren<QLabel*>())
    if (label->isVisible()) captions.emplace_back(label->objectName(), label->text());
  const QAbstractItemModel* model = window.GridModel;
  for (int column = 0; column < model->columnCount(); ++column)
    captions.emplace_back("title", model->headerData(column, Qt::Horizontal).toString());
  // This guard keeps the test from passing on a nearly empty collection.
  ASSERT_GT(captions.size(), 20u);
  for (const auto& [control, caption] : captions) {
    // "Excel" is the one Latin caption allowed.
    if (caption == "Excel") continue;
    EXPECT_FALSE(caption.contains(latin)) << control.toStdString() << ": " << caption.toStdString();
  }
}

TEST_F(HintsTest, ALongSubjectShowsItsStartUntilItIsEdited) {
  TForm1& window = Start();
  // qobject_cast yields nullptr if Edit11 is not the eliding edit, and the ASSERT then stops the
  // test before it is dereferenced.
  auto* subject = qobject_cast<TElidedLineEdit*>(window.Edit11);
  ASSERT_NE(subject, nullptr);
  const QString whole = "Поставка канцелярских товаров для бухгалтерии и склада";
  ASSERT_EQ(subject->text(), whole);
  // text() keeps the whole value while ShownText() is cut at its end with "…". The tooltip carries
  // the whole subject.
  EXPECT_TRUE(subject->ShownText().startsWith("Поставка")) << subject->ShownText().toStdString();
  EXPECT_TRUE(subject->ShownText().endsWith("…"));
  EXPECT_EQ(subject->toolTip(), whole);
  // The window is activated first so the click can give the edit focus. Once focused, it shows the
  // whole text.
  Activate();
  Click(subject);
  EXPECT_EQ(subject->ShownText(), whole);
  // The next document's short subject is whole and has no tooltip.
  window.xDbf1.Next();
  // Called explicitly so the panel shows the new position before the checks.
  window.ShowCurrentDocument();
  EXPECT_EQ(subject->ShownText(), "Аренда");
  EXPECT_EQ(subject->toolTip(), "");
}

TEST_F(HintsTest, TheDateRangeOfASearchStartsWithThisMonth) {
  TForm1& window = Start();
  // If the mode were missing, findText would return -1, and the picker ASSERT would fail.
  window.ComboBox1->setCurrentIndex(window.ComboBox1->findText("Поиск по дате документа"));
  Settle();
  ASSERT_TRUE(window.DateTimePicker3->isVisible());
  const QDate today = QDate::currentDate();
  // On 17.05.2024, for example, the range runs from 01.05.2024 to 17.05.2024.
  EXPECT_EQ(window.DateTimePicker3->date(), QDate(today.year(), today.month(), 1));
  EXPECT_EQ(window.DateTimePicker4->date(), today);
}

TEST_F(HintsTest, TheSortedColumnCarriesTheArrow) {
  TForm1& window = Start();
  QHeaderView* titles = window.DBGrid1->horizontalHeader();
  EXPECT_FALSE(titles->isSortIndicatorShown());
  // Column 6 switches the table to the NAME index, and column 1 switches it to FAMILY.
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
