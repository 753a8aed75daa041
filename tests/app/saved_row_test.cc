// A saved document's row goes where the grid's order puts it without every row being listed
// again: after the save the grid reads as a listing afresh over the same dataset reads, the
// saved document is the highlighted row, and the model says what moved rather than resetting.
// Whatever the grid cannot be sure of (another copy's changes) is listed afresh.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "app/db_grid.h"
#include "app/grid_model.h"
#include "app/register_layout.h"
#include "app/search_filter.h"
#include "db/fields.h"
#include "window_fixture.h"

namespace xdbf::app {

// A row as the grid shows it: its record, every cell's text, and whether it is red.
struct TShownRow {
  int32_t record;
  QStringList texts;
  bool red;
  bool operator==(const TShownRow&) const = default;
};

void PrintTo(const TShownRow& row, std::ostream* out) {
  *out << row.record << (row.red ? " red" : "") << " [" << row.texts.join("|").toStdString() << "]";
}

namespace testing {
namespace {

constexpr int kDirectionColumn = 2;
constexpr int kCounterpartyColumn = 6;

// What Qt's model checker finds wrong with the model's signals and answers.
std::vector<std::string> model_faults;
QtMessageHandler previous_handler = nullptr;

void KeepModelFault(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && std::string_view(context.category) == "qt.modeltest")
    model_faults.push_back(text.toStdString());
  else if (previous_handler != nullptr)
    previous_handler(type, context, text);
}

std::vector<TShownRow> ShownRows(const TDBGridModel& model) {
  std::vector<TShownRow> rows;
  for (int row = 0; row < model.rowCount(); ++row) {
    TShownRow shown{model.RecordOfRow(row), {}, false};
    for (int column = 0; column < model.columnCount(); ++column)
      shown.texts.push_back(model.data(model.index(row, column), Qt::DisplayRole).toString());
    shown.red = model.data(model.index(row, 0), Qt::ForegroundRole).isValid();
    rows.push_back(shown);
  }
  return rows;
}

// The rows, red count and current row a model listing the dataset afresh gives.
struct TListing {
  std::vector<TShownRow> rows;
  int marked = 0;
  int current_row = -1;
};

TListing ListAfresh(db::TDataSet& dataset, const TDBGridModel& like) {
  db::TDataSource source;
  source.SetDataSet(&dataset);
  TDBGridModel fresh(like.Columns());
  fresh.MakeRowMarker = like.MakeRowMarker;
  fresh.SetDataSource(&source);
  fresh.Relist();
  TListing listing{ShownRows(fresh), fresh.MarkedCount(), fresh.CurrentRow()};
  fresh.SetDataSource(nullptr);
  return listing;
}

// Watches the model through one user action: the checker's findings and the signals it sent.
class TModelWatch {
 public:
  explicit TModelWatch(TDBGridModel& model)
      : resets_(&model, &QAbstractItemModel::modelReset),
        moves_(&model, &QAbstractItemModel::rowsMoved),
        removals_(&model, &QAbstractItemModel::rowsRemoved),
        insertions_(&model, &QAbstractItemModel::rowsInserted) {
    model_faults.clear();
    previous_handler = qInstallMessageHandler(KeepModelFault);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  ~TModelWatch() {
    tester_.reset();
    qInstallMessageHandler(previous_handler);
    previous_handler = nullptr;
  }
  qsizetype Resets() const { return resets_.count(); }
  qsizetype Moves() const { return moves_.count(); }
  qsizetype Removals() const { return removals_.count(); }
  qsizetype Insertions() const { return insertions_.count(); }

 private:
  QSignalSpy resets_, moves_, removals_, insertions_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

class SavedRowTest : public WindowTest {
 protected:
  SavedRowTest() {
    CreateRegisterTables(dir.Path());
    // Physical order is not the order by number or by counterparty; the documents with a past
    // control date and no execution date are overdue (red).
    const char* numbers[] = {"050", "020", "080", "010", "070", "030", "060", "040"};
    const char* counterparties[] = {"Жуков",  "Белов",  "Иванов",    "Андреев",
                                    "Зайцев", "Волков", "Григорьев", "Демидов"};
    for (int i = 0; i < 8; ++i)
      AddDocument(dir.Path(), {{"FAMILY", numbers[i]},
                               {"NN", std::to_string(i)},
                               {"FOTO4", i % 3 != 0 ? "входящий" : "исходящий"},
                               {"NAME", counterparties[i]},
                               {"TIME", i % 2 != 0 ? "2020-03-0" + std::to_string(i) : ""},
                               {"DATA", "2026-02-1" + std::to_string(i)}});
  }

  TForm1& StartActive() {
    TForm1& window = Start();
    // Another copy's changes are to meet the save, not a look of the timer before it.
    window.Timer1->stop();
    Activate();
    return window;
  }

 public:
  // Keys as a user presses them: each goes to the widget that has the focus then.
  static void TypeAtFocus(const QString& text) {
    for (const QChar ch : text) {
      QWidget* focused = Focused();
      ASSERT_NE(focused, nullptr);
      QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    Settle();
  }
  void Retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    Type(edit, text);
  }

 protected:
  // The grid reads as a listing afresh reads, and its highlighted row is the panel's document.
  void ExpectAsListedAfresh(const std::string& step) {
    Settle();
    const TListing fresh = ListAfresh(form->xDbf1, *form->GridModel);
    EXPECT_EQ(ShownRows(*form->GridModel), fresh.rows) << step;
    EXPECT_EQ(form->GridModel->MarkedCount(), fresh.marked) << step;
    EXPECT_EQ(form->GridModel->CurrentRow(), fresh.current_row) << step;
    ExpectHighlighted(form->PanelRecord(), step);
  }

  void ExpectHighlighted(int32_t record, const std::string& step) {
    const int row = form->GridModel->CurrentRow();
    EXPECT_EQ(form->GridModel->RecordOfRow(row), record) << step;
    EXPECT_EQ(form->DBGrid1->currentIndex().row(), row) << step;
    EXPECT_EQ(form->GridModel->headerData(row, Qt::Vertical, Qt::DisplayRole).toString(), "▶")
        << step;
    for (int other = 0; other < form->GridModel->rowCount(); ++other)
      if (other != row) {
        EXPECT_EQ(form->GridModel->headerData(other, Qt::Vertical, Qt::DisplayRole).toString(), "")
            << step << ", row " << other;
      }
  }
};

// A save typed into the panel, in a grid sorted (or not) and narrowed to a direction (or not).
struct TSaveCase {
  const char* name;
  int direction;    // drAll, drIncoming, drOutgoing
  int sort_column;  // -1: the table's own order
  const char* number;
  std::function<void(SavedRowTest&, TForm1&)> edit;
  bool moves;  // whether the edit changes the row's place
};

void PrintTo(const TSaveCase& test, std::ostream* out) {
  *out << test.name;
}

class RowPlaceTest : public SavedRowTest, public ::testing::WithParamInterface<TSaveCase> {};

const TSaveCase kSaves[] = {
    {"ANumberThatSortsLastMovesTheRowDown", drAll, kNumberColumn, "020",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "090"); }, true},
    {"ANumberThatSortsFirstMovesTheRowUp", drAll, kNumberColumn, "070",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "005"); }, true},
    {"ANumberBetweenMovesTheRowPastSome", drAll, kNumberColumn, "010",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "055"); }, true},
    {"TheLastRowMovesUpPastSome", drAll, kNumberColumn, "080",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "025"); }, true},
    {"ANumberKeepingItsPlace", drAll, kNumberColumn, "040",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "045"); }, false},
    {"ACounterpartyInTheOrderByNumber", drAll, kNumberColumn, "030",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit7, "Яковлев"); }, false},
    {"ACounterpartyInTheOrderByCounterparty", drAll, kCounterpartyColumn, "030",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit7, "Яковлев"); }, true},
    {"ANumberInTheTablesOwnOrder", drAll, -1, "070",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "001"); }, false},
    {"ANumberWithinTheIncomingDirection", drIncoming, kNumberColumn, "020",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "075"); }, true},
    {"ANumberWithinTheOutgoingDirection", drOutgoing, kNumberColumn, "060",
     [](SavedRowTest& t, TForm1& w) { t.Retype(w.Edit6, "001"); }, true},
    // An overdue document given an execution date is no longer red.
    {"AnExecutionDateOfAnOverdueDocument", drAll, kNumberColumn, "020",
     [](SavedRowTest&, TForm1& w) {
       QTest::mouseClick(w.Edit10, Qt::LeftButton);
       SavedRowTest::TypeAtFocus("05.03.2020");
     },
     false},
    {"AnExecutionDateThatMovesTheRow", drAll, 5, "020",
     [](SavedRowTest&, TForm1& w) {
       QTest::mouseClick(w.Edit10, Qt::LeftButton);
       SavedRowTest::TypeAtFocus("05.03.2020");
     },
     true},
};

TEST_P(RowPlaceTest, TheRowTakesItsPlaceWithoutAListingAfresh) {
  const TSaveCase& test = GetParam();
  TForm1& window = StartActive();
  if (test.direction != drAll) Click(window.RadioGroup1Items->button(test.direction));
  if (test.sort_column >= 0) ClickTitle(test.sort_column);
  ClickCell(RowOf(test.number), kNumberColumn);
  ASSERT_EQ(window.Edit6->text(), test.number);
  const int32_t record = window.PanelRecord();
  const int row_before = window.GridModel->CurrentRow();
  const int rows_before = window.GridModel->rowCount();

  const TModelWatch watch(*window.GridModel);
  test.edit(*this, window);
  Click(window.BitBtn5);
  ASSERT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  ASSERT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  ASSERT_EQ(window.PanelRecord(), record);

  ExpectAsListedAfresh("after the save");
  ExpectHighlighted(record, "after the save");
  EXPECT_EQ(window.GridModel->rowCount(), rows_before);
  EXPECT_EQ(window.GridModel->CurrentRow() != row_before, test.moves);
  EXPECT_EQ(watch.Resets(), 0);
  EXPECT_EQ(watch.Moves(), test.moves ? 1 : 0);
  EXPECT_EQ(watch.Removals() + watch.Insertions(), 0);
  EXPECT_EQ(model_faults, std::vector<std::string>{});

  // The grid goes on working from there: the row above is chosen with the Up key.
  if (window.GridModel->CurrentRow() > 0) {
    const int32_t above = window.GridModel->RecordOfRow(window.GridModel->CurrentRow() - 1);
    window.DBGrid1->setFocus();
    Press(Qt::Key_Up);
    EXPECT_EQ(window.PanelRecord(), above);
    ExpectAsListedAfresh("after the Up key");
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, RowPlaceTest, ::testing::ValuesIn(kSaves),
                         [](const ::testing::TestParamInfo<TSaveCase>& info) {
                           return info.param.name;
                         });

// Another copy changed the register since the grid was listed, and the timer has not looked
// yet: the save cannot place its row alone and lists the rows afresh. Where file times are
// coarse, the change can bear the listing's time; then only the record count and the neighbours
// of the saved row's new place tell, so the changes they see are made at that time too.
struct TOtherCopyCase {
  const char* name;
  std::function<void(const std::string& folder)> change;
  bool seen_at_the_listings_time;
};

void PrintTo(const TOtherCopyCase& test, std::ostream* out) {
  *out << test.name;
}

void ChangeNumber(const std::string& folder, const std::string& number, const char* to) {
  dataset::TxDbf table;
  table.SetFilePath(folder);
  table.SetTableName(kDocumentsTable);
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    if (table.FieldByName(kDocumentNumber).AsString() != number) continue;
    if (to == nullptr) {
      table.Delete();
    } else {
      table.Edit();
      table.FieldByName(kDocumentNumber).SetAsString(to);
      table.Post();
    }
    return;
  }
  ADD_FAILURE() << "no document " << number;
}

// The change comes once the clock has passed the table's time, so that it bears a time of its
// own.
void ChangeLater(const std::string& folder, const TOtherCopyCase& test) {
  const std::string probe = folder + "/clock";
  const auto table_time = std::filesystem::last_write_time(folder + "/" + kDocumentsTable);
  do {
    std::ofstream(probe) << "x";
  } while (std::filesystem::last_write_time(probe) <= table_time);
  std::filesystem::remove(probe);
  test.change(folder);
}

// The change leaves the table with the time it had.
void ChangeAtTheSameTime(const std::string& folder, const TOtherCopyCase& test) {
  const std::string table = folder + "/" + kDocumentsTable;
  const auto table_time = std::filesystem::last_write_time(table);
  test.change(folder);
  std::filesystem::last_write_time(table, table_time);
}

const TOtherCopyCase kOtherCopies[] = {
    // A document away from the saved row's new place.
    {"AnAppend",
     [](const std::string& folder) {
       AddDocument(folder, {{"FAMILY", "099"}, {"FOTO4", "входящий"}});
     },
     true},
    // The grid's rows about the saved row's new place are not the register's any more.
    {"ANeighbourRenumbered", [](const std::string& folder) { ChangeNumber(folder, "030", "095"); },
     true},
    {"ANeighbourDeleted", [](const std::string& folder) { ChangeNumber(folder, "030", nullptr); },
     true},
    {"ARowAwayFromTheNewPlaceRenumbered",
     [](const std::string& folder) { ChangeNumber(folder, "010", "099"); }, false},
};

class OtherCopyBeforeSaveTest : public SavedRowTest,
                                public ::testing::WithParamInterface<TOtherCopyCase> {
 protected:
  void SaveAfter(const std::function<void()>& change) {
    TForm1& window = StartActive();
    ClickTitle(kNumberColumn);
    ClickCell(RowOf("020"), kNumberColumn);
    change();
    Retype(window.Edit6, "035");
    Click(window.BitBtn5);
    ASSERT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
    ExpectAsListedAfresh(GetParam().name);
    EXPECT_EQ(window.Edit6->text(), "035");
  }
};

TEST_P(OtherCopyBeforeSaveTest, TheSaveListsTheRowsAfresh) {
  SaveAfter([this] { ChangeLater(dir.Path(), GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Changes, OtherCopyBeforeSaveTest, ::testing::ValuesIn(kOtherCopies),
                         [](const ::testing::TestParamInfo<TOtherCopyCase>& info) {
                           return info.param.name;
                         });

class SameTimeChangeBeforeSaveTest : public OtherCopyBeforeSaveTest {};

TEST_P(SameTimeChangeBeforeSaveTest, TheSaveListsTheRowsAfresh) {
  SaveAfter([this] { ChangeAtTheSameTime(dir.Path(), GetParam()); });
}

std::vector<TOtherCopyCase> SeenAtTheListingsTime() {
  std::vector<TOtherCopyCase> cases;
  for (const TOtherCopyCase& test : kOtherCopies)
    if (test.seen_at_the_listings_time) cases.push_back(test);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, SameTimeChangeBeforeSaveTest,
                         ::testing::ValuesIn(SeenAtTheListingsTime()),
                         [](const ::testing::TestParamInfo<TOtherCopyCase>& info) {
                           return info.param.name;
                         });

// New documents and copies are counted as they are made, which lists the rows; the grid then
// reads as a listing afresh with the new document highlighted.
TEST_F(SavedRowTest, NewDocumentsAndCopiesInASortedGridAreHighlightedWhereTheOrderPutsThem) {
  TForm1& window = StartActive();
  ClickTitle(kNumberColumn);
  ClickCell(RowOf("040"), kNumberColumn);
  for (QPushButton* command : {window.BitBtn2, window.BitBtn3}) {
    const int rows_before = window.GridModel->rowCount();
    Click(command);
    ASSERT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
    ExpectAsListedAfresh(command->objectName().toStdString());
    EXPECT_EQ(window.GridModel->rowCount(), rows_before + 1);
    // The new document saved with a number of its own goes to that number's place.
    Retype(window.Edit6, "065");
    const int32_t record = window.PanelRecord();
    Click(window.BitBtn5);
    ExpectAsListedAfresh(command->objectName().toStdString() + " saved");
    ExpectHighlighted(record, command->objectName().toStdString() + " saved");
  }
}

// The first document of an empty register is saved from the panel: its row is added alone.
TEST_F(SavedRowTest, TheFirstDocumentOfAnEmptyRegisterIsAddedAsItsRow) {
  CreateRegisterTables(dir.Path());
  TForm1& window = StartActive();
  ASSERT_EQ(window.GridModel->rowCount(), 0);
  const TModelWatch watch(*window.GridModel);
  Type(window.Edit7, "Первый контрагент");
  Click(window.BitBtn5);
  ASSERT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  ExpectAsListedAfresh("after the save");
  EXPECT_EQ(window.GridModel->rowCount(), 1);
  EXPECT_EQ(watch.Resets(), 0);
  EXPECT_EQ(watch.Insertions(), 1);
  EXPECT_EQ(model_faults, std::vector<std::string>{});
}

// A direction changed in the grid's cell takes the document out of the direction shown; the
// window then shows every document, the edited one highlighted.
TEST_F(SavedRowTest, ACellEditThatLeavesTheShownDirectionShowsAllWithTheDocumentHighlighted) {
  TForm1& window = StartActive();
  Click(window.RadioGroup1Items->button(drIncoming));
  ClickTitle(kNumberColumn);
  ClickCell(RowOf("030"), kDirectionColumn);
  const int32_t record = window.PanelRecord();
  TypeAtFocus("исходящий");
  Press(Qt::Key_Return);
  Settle();
  ASSERT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(window.RadioGroup1ItemIndex(), drAll);
  ExpectAsListedAfresh("after the cell edit");
  ExpectHighlighted(record, "after the cell edit");
}

// The grid on its own, over a table narrowed by a filter: an edit typed into a cell that the
// filter then rejects takes out that row alone, and the row after it is highlighted, as the
// dataset moved there.
struct TLeavingCase {
  const char* name;
  int row;  // of the edited document among the shown ones
};

void PrintTo(const TLeavingCase& test, std::ostream* out) {
  *out << test.name;
}

class FilteredGridTest : public ::testing::TestWithParam<TLeavingCase> {
 protected:
  FilteredGridTest() {
    CreateRegisterTables(dir.Path());
    for (int n = 1; n <= 6; ++n)
      AddDocument(dir.Path(), {{"FAMILY", std::to_string(n)},
                               {"FOTO4", n % 3 != 0 ? "входящий" : "исходящий"},
                               {"NAME", "Контрагент " + std::to_string(n)}});
    table.SetFilePath(dir.Path());
    table.SetTableName(kDocumentsTable);
    table.Open();
    table.SetFilter("foto4='входящий'");
    table.SetFiltered(true);
    source.SetDataSet(&table);
    model.SetDataSource(&source);
    grid.resize(600, 300);
    grid.show();
    model.Synchronize();
    Settle();
  }
  ~FilteredGridTest() override { model.SetDataSource(nullptr); }

  static void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }

  void EditCell(int row, int column, const QString& text) {
    const QPoint at = grid.visualRect(model.index(row, column)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, at);
    Settle();
    for (const QChar ch : text) {
      QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                               : static_cast<QWidget*>(&grid);
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    Settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();
  }

  xdbf::testing::TempDir dir;
  dataset::TxDbf table;
  db::TDataSource source;
  TDBGridModel model{{{"Номер", 80, kDocumentNumber},
                      {"Вход./Исх.", 85, kDirection},
                      {"Контрагент", 150, kCounterparty}}};
  TDBGrid grid{model};
};

TEST_P(FilteredGridTest, ACellEditTheFilterRejectsTakesOutItsRowAlone) {
  grid.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&grid));
  const int edited_row = GetParam().row;
  const int32_t edited = model.RecordOfRow(edited_row);
  const int rows_before = model.rowCount();
  const TModelWatch watch(model);
  EditCell(edited_row, 1, "исходящий");
  ASSERT_EQ(table.State(), db::TDataSetState::dsBrowse);

  const TListing fresh = ListAfresh(table, model);
  EXPECT_EQ(ShownRows(model), fresh.rows);
  EXPECT_EQ(model.rowCount(), rows_before - 1);
  for (int row = 0; row < model.rowCount(); ++row) EXPECT_NE(model.RecordOfRow(row), edited);
  EXPECT_EQ(model.CurrentRow(), fresh.current_row);
  EXPECT_EQ(model.RecordOfRow(model.CurrentRow()), table.PhysicalRecNo());
  EXPECT_EQ(grid.currentIndex().row(), model.CurrentRow());
  EXPECT_EQ(watch.Resets(), 0);
  EXPECT_EQ(watch.Removals(), 1);
  EXPECT_EQ(model_faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, FilteredGridTest,
                         ::testing::Values(TLeavingCase{"TheFirst", 0},
                                           TLeavingCase{"AMiddleOne", 2},
                                           TLeavingCase{"TheLast", 3}),
                         [](const ::testing::TestParamInfo<TLeavingCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace testing
}  // namespace xdbf::app
