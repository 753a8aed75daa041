/*
 * Builds the register's tables on disk, fills and reads them through the engine's dataset, and
 * drives the register window like a user. The WindowTest constructor moves the working directory
 * into the test's own folder; Start then builds the window over that folder, and each input helper
 * ends with Settle so queued work runs before the test checks anything. The destructor destroys
 * the window before it restores the old working directory.
 */
#include "window_fixture.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <filesystem>

#include "app/register_layout.h"
#include "db/fields.h"
#include "dbf/dbf_file.h"
#include "platform/date_time.h"
#include "support/table_file.h"

namespace xdbf::app::testing {

namespace {

// The returned dataset is already open on folder/table; its lifetime is the caller's unique_ptr.
std::unique_ptr<dataset::TxDbf> Open(const std::string& folder, const std::string& table) {
  auto dataset = std::make_unique<dataset::TxDbf>();
  dataset->SetFilePath(folder);
  dataset->SetTableName(table);
  dataset->Open();
  return dataset;
}

void SetValue(db::TField& field, const std::string& value) {
  // Only a date field given exactly as yyyy-mm-dd is encoded as a date, so "2026-02-01" becomes
  // EncodeDate(2026, 2, 1); every other value, for any field type, goes through SetAsString.
  if (field.DataType() == db::TFieldType::ftDate && value.size() == 10 && value[4] == '-') {
    field.SetAsDateTime(platform::EncodeDate(std::stoi(value.substr(0, 4)),
                                             std::stoi(value.substr(5, 2)),
                                             std::stoi(value.substr(8, 2))));
  } else {
    field.SetAsString(value);
  }
}

}  // namespace

void CreateRegisterTables(const std::string& folder, const std::string& skip) {
  for (const TRegisterTable& table : kRegisterLayout) {
    // The table whose file name equals `skip` is left out, so a test can start with that one table
    // absent.
    if (table.file_name == skip) continue;
    std::vector<xdbf::testing::FieldSpec> fields;
    for (const TRegisterField& field : table.fields)
      fields.push_back({field.name, field.letter, field.size});
    // Made anew: a test starts again with an empty register over the one it had.
    std::filesystem::remove(folder + "/" + table.file_name);
    xdbf::testing::CreateTableFile(folder + "/" + table.file_name, fields,
                                   dbf::TXBaseVersion::xBaseIV, kRegisterLanguageId);
  }
}

void AddDocument(const std::string& folder, const TValues& values, bool deleted) {
  auto table = Open(folder, kDocumentsTable);
  table->Append();
  for (const auto& [name, value] : values) SetValue(table->FieldByName(name), value);
  // Delete runs only after Post, so it marks the record that was just written as deleted.
  table->Post();
  if (deleted) table->Delete();
}

void SetCounter(const std::string& folder, const std::string& table_name, int value) {
  auto table = Open(folder, table_name);
  // On a table with no record, Edit enters insert mode, as EditOfAnEmptyTableAppendsItsFirstRecord
  // shows, so this also creates the counter's first record.
  table->Edit();
  table->FieldByName(kNextNumber).SetAsInteger(value);
  table->Post();
}

std::vector<TValues> ReadTable(const std::string& folder, const std::string& table_name) {
  auto table = Open(folder, table_name);
  // Deleted records are listed too; a '*' in the record's first byte marks them.
  table->SetShowDeleted(true);
  std::vector<TValues> records;
  for (table->First(); !table->Eof(); table->Next()) {
    TValues record;
    for (int i = 0; i < table->FieldCount(); ++i)
      record[table->Fields(i).FieldName()] = table->Fields(i).AsString();
    record["_deleted"] = table->CurrentRecordImage()[0] == '*' ? "1" : "0";
    records.push_back(record);
  }
  return records;
}

std::string Today() {
  return platform::DateToStr(platform::Date());
}

// old_folder_ is read in the initializer list, before the body changes the working directory.
WindowTest::WindowTest() : old_folder_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir.Path());
}

WindowTest::~WindowTest() {
  // The window goes first, while the working directory is still the test's folder.
  form.reset();
  std::filesystem::current_path(old_folder_);
}

TForm1& WindowTest::Start() {
  form = std::make_unique<TForm1>(desktop, dir.Path(), nullptr, today);
  form->resize(1010, 650);
  form->show();
  Settle();
  return *form;
}

void WindowTest::Settle() {
  // Three rounds, so work queued by queued work also gets to run.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void WindowTest::Click(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton);
  Settle();
}

void WindowTest::ClickCell(int row, int column) {
  // The cell's centre in viewport coordinates, where the grid takes its mouse events.
  const QPoint at = form->DBGrid1->visualRect(form->GridModel->index(row, column)).center();
  QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, at);
  Settle();
}

void WindowTest::ClickTitle(int logical_column) {
  QHeaderView* titles = form->DBGrid1->horizontalHeader();
  // The middle of the column's title as it lies now, so a moved or scrolled column is still hit.
  const int x =
      titles->sectionViewportPosition(logical_column) + titles->sectionSize(logical_column) / 2;
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
  Settle();
}

int WindowTest::RowOf(const QString& number) {
  for (int row = 0; row < form->GridModel->rowCount(); ++row)
    if (form->GridModel->data(form->GridModel->index(row, kNumberColumn), Qt::DisplayRole) ==
        number)
      return row;
  // The failure is recorded, and 0 is returned so the test can go on.
  ADD_FAILURE() << "no row shows " << number.toStdString();
  return 0;
}

void WindowTest::Type(QWidget* control, const QString& text) {
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  Settle();
}

void WindowTest::Activate() {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Settle();
}

void WindowTest::Press(int key, Qt::KeyboardModifiers modifiers) {
  QWidget* target = Focused();
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  Settle();
}

}  // namespace xdbf::app::testing
