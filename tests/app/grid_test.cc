// The data grid: its rows are the dataset's shown records, its current row is the dataset's
// current record, reading rows never moves the dataset, and cell edits post through it.
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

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
  const int widths[] = {80, 100, 85, 120, 100, 100, 150, 100, 200, 200, 100, 140};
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

// A row whose document another copy deleted since the listing: the click does not move there,
// the rows are listed anew, and nothing is asked while the mouse button is still down (a box
// shown then could take no input under a real X server).
TEST_F(GridTest, AClickOnARowDeletedElsewhereListsTheRowsAnewWithoutABoxDuringTheClick) {
  TForm1& window = Start();
  ClickCell(0, 1);
  ASSERT_EQ(window.Edit6->text(), "1");
  {
    dataset::TxDbf other;
    other.SetFilePath(dir.Path());
    other.SetTableName("reestr.shd");
    other.Open();
    other.Next();
    other.Next();
    other.Delete();  // the document numbered 3
  }
  bool box_during_click = false;
  window.GridModel->OnError = [&, report = window.GridModel->OnError](const std::string& error) {
    box_during_click = box_during_click || QApplication::mouseButtons() != Qt::NoButton;
    report(error);
  };
  ClickCell(2, 1);
  // The user is told once the click is over.
  for (int wait = 0; wait < 200 && desktop.errors.empty(); ++wait) QTest::qWait(10);
  EXPECT_FALSE(box_during_click);
  ASSERT_EQ(desktop.errors.size(), 1u);
  EXPECT_TRUE(desktop.errors[0].starts_with("Документ не найден")) << desktop.errors[0];
  EXPECT_EQ(window.GridModel->rowCount(), 4);
  EXPECT_EQ(window.GridModel->RecordOfRow(window.GridModel->CurrentRow()), window.PanelRecord());
  EXPECT_NE(window.Edit6->text(), "3");
}

TEST_F(GridTest, EditingACellPostsThroughTheDatasetAndSaysWhichRecord) {
  TForm1& window = Start();
  std::vector<int32_t> edited;
  QObject::connect(window.GridModel, &TDBGridModel::CellEdited,
                   [&](int32_t record) { edited.push_back(record); });
  ClickCell(3, 6);
  ASSERT_TRUE(
      window.GridModel->setData(window.GridModel->index(3, 6), "Новый контрагент", Qt::EditRole));
  Settle();
  EXPECT_EQ(Documents().at(3).at("NAME"), "Новый контрагент");
  EXPECT_EQ(Cell(3, 6), "Новый контрагент");
  EXPECT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "4");
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);
  EXPECT_EQ(edited, std::vector<int32_t>{4});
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
  EXPECT_TRUE(desktop.errors.empty());  // not while the view still commits the edit
  Settle();
  EXPECT_EQ(desktop.errors.size(), 1u);
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);
  other.Cancel();
  EXPECT_EQ(Documents().at(1).at("NAME"), "");
}

// Qt's warnings while a test runs: the view says so when it is asked to close an editor it has
// already let go, the step before a crash.
std::vector<std::string> qt_warnings;

void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) qt_warnings.push_back(text.toStdString());
}

// Cell edits typed into the grid's editor and closed with Enter, as a user does.
class GridEditTest : public GridTest {
 protected:
  GridEditTest() {
    qt_warnings.clear();
    previous_handler_ = qInstallMessageHandler(KeepWarning);
  }
  ~GridEditTest() override { qInstallMessageHandler(previous_handler_); }
  static std::vector<std::string> EditorWarnings() {
    std::vector<std::string> found;
    for (const std::string& warning : qt_warnings)
      if (warning.find("Editor") != std::string::npos) found.push_back(warning);
    return found;
  }

  // What the grid refused, as the user is told it.
  std::vector<std::string> refusals;
  std::vector<int32_t> edited;

  TForm1& StartEditing() {
    TForm1& window = Start();
    Activate();
    QObject::connect(window.GridModel, &TDBGridModel::EditRefused,
                     [this](const QString& message) { refusals.push_back(message.toStdString()); });
    QObject::connect(window.GridModel, &TDBGridModel::CellEdited,
                     [this](int32_t record) { edited.push_back(record); });
    return window;
  }
  // Types into the cell, which opens its editor with the first key, and presses Enter.
  void EditCell(int row, int column, const QString& text) {
    Activate();
    ClickCell(row, column);
    for (const QChar ch : text) {
      QWidget* focused = Focused();
      ASSERT_NE(focused, nullptr);
      QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    Settle();
    ASSERT_TRUE(HasEditor());
    Press(Qt::Key_Return);
  }
  QtMessageHandler previous_handler_ = nullptr;

  bool HasEditor() const {
    return form->DBGrid1->indexWidget(form->DBGrid1->currentIndex()) != nullptr;
  }
};

// A real message box runs the event loop while it is shown and takes the focus from the editor;
// the report must come once the editor is closed, and only once.
TEST_F(GridEditTest, ARefusedEditIsReportedAfterItsEditorClosedAndTheCellKeepsItsValue) {
  TForm1& window = StartEditing();
  int reports = 0;
  bool editor_open_at_report = false;
  auto modal_box = [&] {
    ++reports;
    editor_open_at_report = editor_open_at_report || HasEditor();
    QDialog box(&window);
    box.setModal(true);
    QTimer::singleShot(0, &box, &QDialog::accept);
    box.exec();
  };
  window.GridModel->OnError = [&](const std::string&) { modal_box(); };
  QObject::connect(window.GridModel, &TDBGridModel::EditRefused, modal_box);
  for (const QString typed : {"Q", "32.13.2026"}) {
    SCOPED_TRACE(typed.toStdString());
    reports = 0;
    EditCell(0, 0, typed);
    Settle();
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(editor_open_at_report);
    EXPECT_FALSE(HasEditor());
    EXPECT_EQ(Cell(0, 0), "01.01.2024");
  }
  EXPECT_EQ(Documents().at(0).at("DATA"), "01.01.2024");
  EXPECT_TRUE(edited.empty());
  // The grid still edits.
  EditCell(0, 0, "02.03.2025");
  Settle();
  EXPECT_EQ(Documents().at(0).at("DATA"), "02.03.2025");
  EXPECT_EQ(EditorWarnings(), std::vector<std::string>{});
}

struct TCellCase {
  const char* name;
  int column;
  const char* field;
  const char* typed;
  const char* stored;   // nullptr: refused, the record keeps its value
  const char* refusal;  // a part of what the user is told
};

const TCellCase kCells[] = {
    {"DirectionIncoming", 2, "FOTO4", "входящий", "входящий", nullptr},
    {"DirectionInAnyCase", 2, "FOTO4", " Входящий", "входящий", nullptr},
    {"DirectionOtherText", 2, "FOTO4", "мусор", nullptr,
     "В поле «Вход./Исх.» можно ввести только «входящий» или «исходящий»."},
    {"DirectionEmpty", 2, "FOTO4", " ", nullptr, "можно ввести только"},
    {"NumberAtItsWidth", 1, "FAMILY", "12345678901234567890", "12345678901234567890", nullptr},
    {"NumberPastItsWidth", 1, "FAMILY", "123456789012345678901234567", nullptr,
     "Текст в поле «Номер» длиннее, чем поле может хранить (20 байт)."},
    {"CharacterOutsideTheCodePage", 6, "NAME", "Dvořák", nullptr,
     "Символ «ř» в поле «Контрагент» нельзя сохранить"},
    {"DateTwoDigitYear", 4, "TIME", "1.2.27", "01.02.2027", nullptr},
    {"DateSixDigits", 4, "TIME", "150227", "15.02.2027", nullptr},
    {"DateEightDigits", 4, "TIME", "31122026", "31.12.2026", nullptr},
    {"DateThatDoesNotExist", 4, "TIME", "31.02.2027", nullptr,
     "«31.02.2027» — не дата. Введите дату в виде дд.мм.гггг."},
    {"DateThatDoesNotExistTwoDigitYear", 5, "OUTTIME", "310227", nullptr, "«310227» — не дата."},
    {"DateWithoutAYear", 5, "OUTTIME", "15.02", nullptr, "«15.02» — не дата."},
};

class GridCellTest : public GridEditTest, public ::testing::WithParamInterface<TCellCase> {};

TEST_P(GridCellTest, ACellEditGoesThroughTheFormsChecks) {
  const TCellCase& test = GetParam();
  StartEditing();
  const std::string before = Documents().at(1).at(test.field);
  EditCell(1, test.column, test.typed);
  Settle();
  if (test.stored != nullptr) {
    EXPECT_TRUE(refusals.empty()) << refusals.at(0);
    EXPECT_EQ(Documents().at(1).at(test.field), test.stored);
    EXPECT_EQ(edited, std::vector<int32_t>{2});
  } else {
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(test.refusal), std::string::npos) << refusals[0];
    EXPECT_EQ(Documents().at(1).at(test.field), before);
    EXPECT_TRUE(edited.empty());
  }
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(form->xDbf1.State(), db::TDataSetState::dsBrowse);
}

INSTANTIATE_TEST_SUITE_P(Cells, GridCellTest, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<TCellCase>& info) {
                           return info.param.name;
                         });

TEST_F(GridEditTest, AnOutgoingDocumentEditedInTheGridStaysInTheOutgoingView) {
  TForm1& window = StartEditing();
  EditCell(1, 2, "мусор");
  Settle();
  window.xDbf1.SetFilter("foto4='исходящий'");
  window.xDbf1.SetFiltered(true);
  EXPECT_EQ(window.GridModel->Relist(), 2);
}

// Tab moves along the row and leaves the grid past its last column; Shift+Tab past its first;
// Ctrl+Tab at once.
TEST_F(GridEditTest, TabLeavesTheGridAtTheRowsEnd) {
  TForm1& window = StartEditing();
  auto in_grid = [&] {
    return Focused() == window.DBGrid1 || window.DBGrid1->isAncestorOf(Focused());
  };
  // A cell is scrolled into sight before it is clicked, as the user does.
  auto click_cell = [&](int row, int column) {
    window.DBGrid1->scrollTo(window.GridModel->index(row, column));
    ClickCell(row, column);
  };
  const int last = window.GridModel->columnCount() - 1;
  click_cell(0, last - 1);
  Press(Qt::Key_Tab);
  ASSERT_TRUE(in_grid());
  EXPECT_EQ(window.DBGrid1->currentIndex().column(), last);
  Press(Qt::Key_Tab);
  EXPECT_FALSE(in_grid());

  click_cell(0, 1);
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(in_grid());
  EXPECT_EQ(window.DBGrid1->currentIndex().column(), 0);
  Press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_FALSE(in_grid());

  click_cell(0, 3);
  Press(Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_FALSE(in_grid());
}

TEST_F(GridEditTest, TabOutOfAnEditorInTheLastShownColumnStoresTheCellAndLeavesTheGrid) {
  TForm1& window = StartEditing();
  // The user has dragged the resolution's title to the end.
  QHeaderView* titles = window.DBGrid1->horizontalHeader();
  const int resolution = 10;
  titles->moveSection(titles->visualIndex(resolution), titles->count() - 1);
  window.DBGrid1->scrollTo(window.GridModel->index(0, resolution));
  ClickCell(0, resolution);
  for (const QChar ch : QString("Исполнить"))
    QTest::sendKeyEvent(QTest::Click, Focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
  Settle();
  ASSERT_TRUE(HasEditor());
  Press(Qt::Key_Tab);
  EXPECT_FALSE(Focused() == window.DBGrid1 || window.DBGrid1->isAncestorOf(Focused()));
  EXPECT_EQ(Documents().at(0).at("SERPAS"), "Исполнить");
}

// The attachment changes only through the panel, which copies the file along.
TEST_F(GridEditTest, TheAttachmentCellIsNotEdited) {
  TForm1& window = StartEditing();
  const int attachment = 11;
  window.DBGrid1->scrollTo(window.GridModel->index(0, attachment));
  ClickCell(0, attachment);
  QTest::sendKeyEvent(QTest::Click, Focused(), Qt::Key_unknown, "x", Qt::NoModifier);
  Settle();
  EXPECT_FALSE(HasEditor());
  EXPECT_FALSE(
      window.GridModel->setData(window.GridModel->index(0, attachment), "x.txt", Qt::EditRole));
  EXPECT_EQ(Documents().at(0).at("PASSNUM"), "");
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
