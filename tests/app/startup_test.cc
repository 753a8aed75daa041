// Start-up of the window: tables opened, panel filled from the first record, the count.
#include <QAbstractButton>
#include <QMessageBox>
#include <filesystem>
#include <fstream>

#include "app/register_tags.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using StartupTest = WindowTest;

TEST_F(StartupTest, EmptyRegisterOpensWithEmptyPanel) {
  CreateRegisterTables(dir.Path());
  TForm1& window = Start();
  EXPECT_TRUE(desktop.errors.empty());
  EXPECT_EQ(window.windowTitle(), "Входящие/исходящие организации");
  for (QLineEdit* edit : {window.Edit1, window.Edit6, window.Edit7, window.Edit8, window.Edit9,
                          window.Edit10, window.Edit11, window.Edit12, window.Edit13})
    EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
  EXPECT_EQ(window.Memo1->toPlainText(), "");
  EXPECT_TRUE(window.Edit9->isVisible());
  EXPECT_TRUE(window.Edit10->isVisible());
  EXPECT_FALSE(window.DateTimePicker1->isVisible());
  EXPECT_FALSE(window.DateTimePicker2->isVisible());
  EXPECT_TRUE(window.RadioButton1->isChecked());
  EXPECT_EQ(window.Label1->text(), "Документов - 0");
  EXPECT_EQ(window.RadioGroup1ItemIndex(), 2);
  EXPECT_FALSE(window.ControlDatePicked);
  EXPECT_FALSE(window.ExecutionDatePicked);
}

TEST_F(StartupTest, StartCountIsTheNumberOfDocumentsTheGridShows) {
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"FOTO4", "входящий"}});
  AddDocument(dir.Path(), {{"FAMILY", "2"}, {"FOTO4", "входящий"}}, /*deleted=*/true);
  AddDocument(dir.Path(), {{"FAMILY", "3"}, {"FOTO4", "входящий"}});
  AddDocument(dir.Path(), {{"FAMILY", "4"}, {"FOTO4", "исходящий"}}, /*deleted=*/true);
  TForm1& window = Start();
  EXPECT_EQ(window.GridModel->rowCount(), 2);
  EXPECT_EQ(window.Label1->text(), "Документов - 2");
  EXPECT_EQ(window.DocumentCount, 2);
}

TEST_F(StartupTest, FirstRecordWithControlDateOnlyShowsItsPicker) {
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "7"}, {"TIME", "2020-03-05"}, {"NAME", "Иванов"}});
  AddDocument(dir.Path(), {{"FAMILY", "8"}, {"OUTTIME", "2021-01-01"}});
  TForm1& window = Start();
  EXPECT_EQ(window.Edit6->text(), "7");
  EXPECT_EQ(window.Edit7->text(), "Иванов");
  EXPECT_TRUE(window.DateTimePicker1->isVisible());
  EXPECT_EQ(window.DateTimePicker1->date(), QDate(2020, 3, 5));
  EXPECT_FALSE(window.Edit9->isVisible());
  EXPECT_TRUE(window.Edit10->isVisible());
  EXPECT_EQ(window.Edit10->text(), "");
  EXPECT_FALSE(window.DateTimePicker2->isVisible());
  EXPECT_FALSE(window.ControlDatePicked);
}

TEST_F(StartupTest, FirstRecordOutgoingChecksTheOutgoingButton) {
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"FOTO4", "исходящий"}});
  TForm1& window = Start();
  EXPECT_FALSE(window.RadioButton1->isChecked());
  EXPECT_TRUE(window.RadioButton2->isChecked());
}

// The window built over a folder whose tables do not all open says so; the program start does
// not show such a window (damaged_register_test.cc).
TEST_F(StartupTest, MissingCounterTableIsReportedNamingTheFile) {
  CreateRegisterTables(dir.Path(), "lastnum.shd");
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = Start();
  ASSERT_EQ(desktop.errors.size(), 1u);
  EXPECT_NE(desktop.errors[0].find(dir.File("lastnum.shd")), std::string::npos)
      << desktop.errors[0];
  EXPECT_TRUE(window.xDbf1.Active());
  EXPECT_TRUE(window.xDbf3.Active());
  EXPECT_FALSE(window.xDbf4.Active());
}

// A header length of 0 leaves the engine's table closed without an error; the window used to
// go on and count 100000 documents.
TEST_F(StartupTest, ATableHeaderTheEngineCannotUseIsReportedAsADamagedFile) {
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  {
    std::fstream file(dir.File("reestr.shd"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8);
    file.put(0);
    file.put(0);
  }
  TForm1& window = Start();
  ASSERT_EQ(desktop.errors.size(), 1u);
  EXPECT_EQ(desktop.errors[0],
            "Файл таблицы повреждён или не является таблицей реестра. Восстановите его из "
            "резервной копии или обратитесь к администратору.");
  EXPECT_FALSE(window.xDbf1.Active());
  EXPECT_FALSE(window.xDbf2.Active());
}

TEST_F(StartupTest, AMissingIndexFileIsUnlinkedAndTheUserIsTold) {
  CreateRegisterTables(dir.Path());
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  ASSERT_FALSE(std::filesystem::exists(dir.File("reestr.mdx")));
  const auto production_flag = [&] {
    std::fstream file(dir.File("reestr.shd"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(28);
    return file.get();
  };
  {
    std::fstream file(dir.File("reestr.shd"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(28);
    file.put(1);  // the table says it has a production index; the file is gone
  }
  TForm1& window = Start();
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(desktop.messages[0],
            "Не найден файл индексов «reestr.mdx» таблицы «reestr.shd». Ссылка на него в таблице "
            "удалена; индексы будут построены заново при сортировке по столбцу.");
  EXPECT_TRUE(desktop.errors.empty());
  EXPECT_EQ(production_flag(), 0);
  EXPECT_TRUE(window.xDbf1.Active());
  EXPECT_EQ(window.GridModel->rowCount(), 1);
}

TEST_F(StartupTest, ExitButtonClosesTheWindow) {
  CreateRegisterTables(dir.Path());
  TForm1& window = Start();
  Click(window.BitBtn1);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(StartupTest, AnchoredControlsFollowTheWindowSize) {
  CreateRegisterTables(dir.Path());
  TForm1& window = Start();
  window.resize(1210, 750);
  Settle();
  // Right-anchored panel controls move by the growth; the grid stretches both ways.
  EXPECT_EQ(window.BitBtn2->geometry(), QRect(851, 32, 332, 40));
  EXPECT_EQ(window.BitBtn1->geometry(), QRect(950, 676, 232, 27));
  EXPECT_EQ(window.DBGrid1->geometry(), QRect(24, 32, 818, 638));
  // Bottom-left controls keep their left edge and move down; the mode box is as wide as its
  // longest mode.
  EXPECT_EQ(window.ComboBox1->geometry().topLeft(), QPoint(24, 676));
  EXPECT_EQ(window.ComboBox1->height(), 27);
  EXPECT_EQ(window.BitBtn4->geometry(), QRect(714, 676, 30, 27));
}

TEST(StandardButtonsTest, QuestionsAnswerInRussian) {
  QMessageBox box(QMessageBox::Information, "reestr", "Удалить документ?",
                  QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Да");
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "Нет");
}

// A copy of the program that died in the middle of a save leaves the register's tags
// disagreeing with its records and the index marked: the next start rebuilds them, in the
// progress window tag builds use.
TEST_F(StartupTest, TagsADeadCopyLeftHalfChangedAreRebuiltAtStart) {
  CreateRegisterTables(dir.Path());
  for (int i = 0; i < 30; ++i)
    AddDocument(dir.Path(), {{"FAMILY", "Фамилия " + std::to_string(i)}, {"FOTO4", "входящий"}});
  const std::string table = dir.File("reestr.shd"), mdx = dir.File("reestr.mdx");
  {
    dataset::TxDbf register_table;
    register_table.SetFilePath(dir.Path());
    register_table.SetTableName("reestr.shd");
    register_table.SetExclusive(true);
    register_table.Open();
    for (const TRegisterTag& tag : RegisterTags())
      register_table.AddTag(tag.name, tag.expression, tag.options);
  }
  {
    // The record reached the file, its keys did not, and the change mark stayed set.
    dbf::TDbfFile file;
    file.SetFileName(table);
    file.SetMode(dbf::TPagedFileMode::ReadWriteOpen);
    file.SetOpenProductionIndex(false);
    file.Open();
    std::vector<uint8_t> image(file.RecordSize());
    file.ReadRecord(7, image.data());
    const dbf::TDbfFieldDef& family = *file.FindField("FAMILY");
    std::fill_n(image.begin() + family.Offset(), family.Size(), 'Z');
    file.WriteRecord(7, image.data());
  }
  std::fstream index(mdx, std::ios::in | std::ios::out | std::ios::binary);
  index.seekp(496);
  index.put(1);
  index.close();
  {
    index::RegisterIndexEngine();
    dbf::TDbfFile file;
    file.SetFileName(table);
    file.SetMode(dbf::TPagedFileMode::ReadOnly);
    file.SetOpenProductionIndex(false);
    file.Open();
    ASSERT_FALSE(index::CheckIndexFile(file, mdx).ok());
  }

  TForm1& window = Start();
  EXPECT_TRUE(desktop.errors.empty());
  ASSERT_NE(window.IndexProgress, nullptr);
  EXPECT_EQ(window.IndexProgress->labelText().toStdString(), "Восстановление индекса reestr.shd");
  EXPECT_FALSE(window.IndexProgress->isVisible());
  const index::TIndexCheck check = index::CheckIndexFile(*window.xDbf1.DbfFile(), mdx);
  EXPECT_TRUE(check.ok());
  EXPECT_EQ(check.tags.size(), RegisterTags().size());
}

}  // namespace
}  // namespace xdbf::app::testing
