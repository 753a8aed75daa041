// The data grid: its rows are the dataset's shown records, its current row is the dataset's
// current record, reading rows never moves the dataset, and cell edits post through it.
#include <QKeyEvent>

#include "app/date_time_picker.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class GridTest : public WindowTest {
 protected:
  GridTest() {
    CreateRegisterTables(dir.Path());
    for (int n = 1; n <= 5; ++n)
      AddDocument(dir.Path(), {{"FAMILY", std::to_string(n)},
                               {"FOTO4", n % 2 ? "входящий" : "исходящий"},
                               {"DATA", "2024-01-0" + std::to_string(n)}});
  }
  QString Cell(int row, int column) {
    return form->GridModel->data(form->GridModel->index(row, column), Qt::DisplayRole).toString();
  }
};

TEST_F(GridTest, ColumnsCarryTheirTitlesWidthsAndValues) {
  TForm1& window = Start();
  const char* titles[] = {"Дата",           "Номер",           "Вход./Исх.", "Тип документа",
                          "Дата контроля",  "Дата исполнения", "Контрагент", "Сотрудник",
                          "Тема сообщения", "Текст сообщения", "Резолюция",  "Файл"};
  const int widths[] = {80, 100, 70, 120, 100, 100, 150, 100, 200, 200, 100, 140};
  ASSERT_EQ(window.GridModel->columnCount(), 12);
  for (int column = 0; column < 12; ++column) {
    EXPECT_EQ(window.GridModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
              titles[column]);
    EXPECT_EQ(window.DBGrid1->columnWidth(column), widths[column]);
  }
  EXPECT_EQ(Cell(2, 0), "03.01.2024");
  EXPECT_EQ(Cell(2, 1), "3");
  EXPECT_EQ(Cell(1, 2), "исходящий");
}

TEST_F(GridTest, ReadingEveryRowLeavesTheCurrentRecordAlone) {
  TForm1& window = Start();
  window.xDbf1.First();
  window.xDbf1.Next();
  Settle();
  ASSERT_EQ(window.GridModel->CurrentRow(), 1);
  for (int row = window.GridModel->rowCount() - 1; row >= 0; --row)
    for (int column = 0; column < 12; ++column) Cell(row, column);
  window.DBGrid1->viewport()->repaint();
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "2");
  EXPECT_EQ(window.GridModel->CurrentRow(), 1);
  EXPECT_EQ(window.GridModel->headerData(1, Qt::Vertical, Qt::DisplayRole).toString(), "▶");
  EXPECT_EQ(window.GridModel->headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), "");
}

TEST_F(GridTest, RowsFollowTheFilter) {
  TForm1& window = Start();
  window.xDbf1.SetFilter("foto4='исходящий'");
  window.xDbf1.SetFiltered(true);
  Settle();
  ASSERT_EQ(window.GridModel->rowCount(), 2);
  EXPECT_EQ(Cell(0, 1), "2");
  EXPECT_EQ(Cell(1, 1), "4");
  EXPECT_EQ(window.GridModel->CurrentRow(), 0);
}

TEST_F(GridTest, EditingACellPostsThroughTheDataset) {
  TForm1& window = Start();
  ASSERT_TRUE(
      window.GridModel->setData(window.GridModel->index(3, 6), "Новый контрагент", Qt::EditRole));
  Settle();
  EXPECT_EQ(Documents().at(3).at("NAME"), "Новый контрагент");
  EXPECT_EQ(Cell(3, 6), "Новый контрагент");
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "4");
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);
}

TEST_F(GridTest, AnEditThatFailsReachesTheErrorBoxAndChangesNothing) {
  TForm1& window = Start();
  dataset::TxDbf other;
  other.SetFilePath(dir.Path());
  other.SetTableName("reestr.shd");
  other.Open();
  other.Next();
  other.Edit();  // holds record 2
  EXPECT_FALSE(window.GridModel->setData(window.GridModel->index(1, 6), "Чужое", Qt::EditRole));
  EXPECT_EQ(desktop.error_details, std::vector<std::string>{"Record locked."});
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);
  other.Cancel();
  EXPECT_EQ(Documents().at(1).at("NAME"), "");
}

TEST_F(GridTest, TypingADateThatIsNoDateIsRefused) {
  TForm1& window = Start();
  EXPECT_FALSE(
      window.GridModel->setData(window.GridModel->index(0, 0), "31.02.2024", Qt::EditRole));
  EXPECT_EQ(desktop.errors.size(), 1u);
  EXPECT_EQ(Documents().at(0).at("DATA"), "01.01.2024");
}

TEST_F(GridTest, AModelGoneBeforeItsDatasetIsNotCalledAnyMore) {
  dataset::TxDbf table;
  table.SetFilePath(dir.Path());
  table.SetTableName("reestr.shd");
  db::TDataSource source;
  source.SetDataSet(&table);
  auto model = std::make_unique<TDBGridModel>(std::vector<TGridColumn>{{"Номер", 100, "FAMILY"}});
  model->SetDataSource(&source);
  table.Open();
  Settle();
  ASSERT_EQ(model->rowCount(), 5);
  model.reset();
  // The dataset still holds the handlers the model hooked into its deletes and refreshes.
  table.Delete();
  table.Refresh();
  Settle();
  EXPECT_EQ(Documents().at(0).at("_deleted"), "1");
}

TEST(DateTimePickerTest, EmptyDateShowsAnEmptyFieldAndReadsZero) {
  TDateTimePicker picker;
  picker.SetDate(platform::EncodeDate(2019, 7, 4));
  EXPECT_EQ(picker.text(), "04.07.2019");
  EXPECT_EQ(picker.Date(), platform::EncodeDate(2019, 7, 4));
  QTest::keyClick(&picker, Qt::Key_Delete);
  EXPECT_TRUE(picker.IsNull());
  EXPECT_EQ(picker.text(), "");
  EXPECT_EQ(picker.Date(), 0);
  // The first date accepted is 1 October 1752; earlier ones read as empty.
  picker.SetDate(platform::EncodeDate(1752, 10, 1));
  EXPECT_EQ(picker.text(), "01.10.1752");
  picker.SetDate(platform::EncodeDate(1700, 1, 1));
  EXPECT_TRUE(picker.IsNull());
}

}  // namespace
}  // namespace xdbf::app::testing
