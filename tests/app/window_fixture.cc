#include "window_fixture.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "db/fields.h"
#include "dbf/dbf_file.h"
#include "platform/date_time.h"
#include "support/table_file.h"

namespace xdbf::app::testing {

namespace {

using Layout = xdbf::testing::FieldSpec;

std::unique_ptr<dataset::TxDbf> Open(const std::string& folder, const std::string& table) {
  auto dataset = std::make_unique<dataset::TxDbf>();
  dataset->SetFilePath(folder);
  dataset->SetTableName(table);
  dataset->Open();
  return dataset;
}

void SetValue(db::TField& field, const std::string& value) {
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
  const std::vector<std::pair<std::string, std::vector<Layout>>> tables = {
      {"reestr.shd",
       {{"DATA", 'D', 8},
        {"FAMILY", 'C', 20},
        {"FOTO4", 'C', 10},
        {"PROPNUM", 'C', 50},
        {"TIME", 'D', 8},
        {"OUTTIME", 'D', 8},
        {"NAME", 'C', 100},
        {"NAME1", 'C', 100},
        {"ADRESS", 'C', 200},
        {"KUDA", 'C', 254},
        {"SERPAS", 'C', 200},
        {"PASSNUM", 'C', 100},
        {"NN", 'N', 10},
        {"FOTO1", 'C', 100},
        {"FOTO2", 'C', 20},
        {"FOTO3", 'C', 20}}},
      {"lastn.shd", {{"PN", 'N', 10}}},
      {"lastnum.shd", {{"PN", 'N', 10}}},
      {"pered.shd", {{"POL1", 'C', 100}, {"POL2", 'C', 50}}},
  };
  for (const auto& [name, fields] : tables)
    if (name != skip)
      xdbf::testing::CreateTableFile(folder + "/" + name, fields, dbf::TXBaseVersion::xBaseIV,
                                     0xC9);
}

void AddDocument(const std::string& folder, const TValues& values, bool deleted) {
  auto table = Open(folder, "reestr.shd");
  table->Append();
  for (const auto& [name, value] : values) SetValue(table->FieldByName(name), value);
  table->Post();
  if (deleted) table->Delete();
}

void SetCounter(const std::string& folder, const std::string& table_name, int value) {
  auto table = Open(folder, table_name);
  table->Edit();
  table->FieldByName("PN").SetAsInteger(value);
  table->Post();
}

std::vector<TValues> ReadTable(const std::string& folder, const std::string& table_name) {
  auto table = Open(folder, table_name);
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

WindowTest::WindowTest() : old_folder_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir.Path());
}

WindowTest::~WindowTest() {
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
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void WindowTest::Click(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton);
  Settle();
}

void WindowTest::ClickCell(int row, int column) {
  const QPoint at = form->DBGrid1->visualRect(form->GridModel->index(row, column)).center();
  QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, at);
  Settle();
}

void WindowTest::ClickTitle(int logical_column) {
  QHeaderView* titles = form->DBGrid1->horizontalHeader();
  const int x =
      titles->sectionViewportPosition(logical_column) + titles->sectionSize(logical_column) / 2;
  QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
  Settle();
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
