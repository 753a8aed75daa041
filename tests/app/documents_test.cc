// Documents: new, copy, save, delete and the execution date, checked in the table files.
#include "window_fixture.h"

#include <filesystem>
#include <fstream>

#include "app/user_messages.h"
#include "db/fields.h"
#include "dbf/dbf_errors.h"

namespace xdbf::app::testing {
namespace {

// Each test starts from freshly created register tables in the fixture's folder, made before the
// test calls Start(), so the window opens them on its first load.
class DocumentsTest : public WindowTest {
 protected:
  DocumentsTest() { CreateRegisterTables(dir.Path()); }
  int Counter(const std::string& table) {
    const auto records = ReadTable(dir.Path(), table);
    // The counter is the PN field of the table's first record, and an empty table reads as -1. A
    // counter that was never written then fails an EXPECT_EQ against a real count instead of
    // throwing from at(0); std::stoi throws if PN holds no number.
    return records.empty() ? -1 : std::stoi(records.at(0).at("PN"));
  }
};

// NN takes the counter as it stood and FAMILY the counter plus one: lastnum 41 gives NN 41, FAMILY
// 42, and a stored counter of 42. The same command also raises lastn from 7 to 8.
TEST_F(DocumentsTest, NewDocumentTakesTheCounterAndTheNextNumber) {
  SetCounter(dir.Path(), "lastnum.shd", 41);
  SetCounter(dir.Path(), "lastn.shd", 7);
  TForm1& window = Start();
  // With RadioButton2 chosen before the command, the new document is outgoing, as the FOTO4 check
  // below shows.
  Click(window.RadioButton2);
  Click(window.BitBtn2);
  // gtest evaluates the streamed at(0) only when the expectation fails, that is, only when errors
  // is not empty.
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].at("NN"), "41");
  EXPECT_EQ(documents[0].at("FAMILY"), "42");
  EXPECT_EQ(documents[0].at("DATA"), Today());
  EXPECT_EQ(documents[0].at("FOTO4"), "исходящий");
  EXPECT_EQ(documents[0].at("TIME"), "");
  EXPECT_EQ(Counter("lastnum.shd"), 42);
  EXPECT_EQ(Counter("lastn.shd"), 8);
  EXPECT_EQ(window.Edit6->text(), "42");
  EXPECT_EQ(window.Label1->text(), "Документов - 1");
}

// Without SetCounter the counter table has no record. The command reads it as zero, writes NN 0
// and FAMILY 1, and leaves exactly one counter record with PN 1. With no radio button clicked, the
// direction is incoming.
TEST_F(DocumentsTest, FirstDocumentOfAnEmptyCounterIsNumberOne) {
  TForm1& window = Start();
  Click(window.BitBtn2);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].at("NN"), "0");
  EXPECT_EQ(documents[0].at("FAMILY"), "1");
  EXPECT_EQ(documents[0].at("FOTO4"), "входящий");
  const auto counter = ReadTable(dir.Path(), "lastnum.shd");
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(counter[0].at("PN"), "1");
}

// The source holds NN 4 and FAMILY 5, and the counter stands at 5. The copy gets NN 5 and FAMILY
// 6, keeps the texts and PASSNUM, clears FOTO1, TIME and OUTTIME, and sets DATA to today.
TEST_F(DocumentsTest, CopyTakesTheCurrentRecordWithANewNumberAndEmptyDates) {
  AddDocument(dir.Path(), {{"FAMILY", "5"},
                           {"NAME", "ООО Ромашка"},
                           {"NAME1", "Иванов"},
                           {"PASSNUM", "file_4.pdf"},
                           {"FOTO1", "file_4.pdf"},
                           {"FOTO4", "исходящий"},
                           {"PROPNUM", "Письмо"},
                           {"TIME", "2020-01-01"},
                           {"OUTTIME", "2020-01-02"},
                           {"DATA", "2019-12-31"},
                           {"NN", "4"}});
  SetCounter(dir.Path(), "lastnum.shd", 5);
  TForm1& window = Start();
  Click(window.BitBtn3);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 2u);
  // The copy is appended, so it is the second record in file order.
  const TValues& copy = documents[1];
  EXPECT_EQ(copy.at("NN"), "5");
  EXPECT_EQ(copy.at("FAMILY"), "6");
  EXPECT_EQ(copy.at("NAME"), "ООО Ромашка");
  EXPECT_EQ(copy.at("NAME1"), "Иванов");
  EXPECT_EQ(copy.at("PASSNUM"), "file_4.pdf");
  EXPECT_EQ(copy.at("FOTO1"), "");
  EXPECT_EQ(copy.at("FOTO4"), "исходящий");
  EXPECT_EQ(copy.at("PROPNUM"), "Письмо");
  EXPECT_EQ(copy.at("TIME"), "");
  EXPECT_EQ(copy.at("OUTTIME"), "");
  EXPECT_EQ(copy.at("DATA"), Today());
  // The panel still shows the source, with the new number.
  EXPECT_EQ(window.Edit6->text(), "6");
  EXPECT_EQ(window.Edit7->text(), "ООО Ромашка");
}

// Whitespace is cut from both ends of each panel text: spaces, a leading tab and a trailing
// newline. FOTO3 holds "x" before the save and is stored empty.
TEST_F(DocumentsTest, SaveWritesThePanelTrimmed) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "0"}, {"FOTO3", "x"}});
  TForm1& window = Start();
  window.Edit7->setText("  Петров  ");
  window.Edit1->setText("\tДоговор ");
  window.Memo1->setPlainText("Строка\n");
  window.Edit12->setText("Исполнить");
  Click(window.RadioButton2);
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const TValues saved = Documents().at(0);
  EXPECT_EQ(saved.at("NAME"), "Петров");
  EXPECT_EQ(saved.at("PROPNUM"), "Договор");
  EXPECT_EQ(saved.at("KUDA"), "Строка");
  EXPECT_EQ(saved.at("SERPAS"), "Исполнить");
  EXPECT_EQ(saved.at("FOTO4"), "исходящий");
  EXPECT_EQ(saved.at("FOTO3"), "");
  // Nothing was attached: no stored file is named.
  EXPECT_EQ(saved.at("PASSNUM"), "");
  EXPECT_EQ(window.Edit13->text(), "");
  // After the save the dataset is back in browse state, so no edit is left open on the record.
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);
}

// ClickCell(1, 1) makes the second document current, and the question names it by its FAMILY. A
// refusal leaves the _deleted flag at 0. A yes sets the flag to 1: the record stays in the file,
// marked, while the count label and the grid drop to one.
TEST_F(DocumentsTest, DeleteAsksAndNoKeepsTheDocument) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  AddDocument(dir.Path(), {{"FAMILY", "2"}});
  TForm1& window = Start();
  ClickCell(1, 1);
  ASSERT_EQ(window.Edit6->text(), "2");
  desktop.answer_yes = false;
  Click(window.BitBtn8);
  ASSERT_EQ(desktop.questions, std::vector<std::string>{"Удалить документ № 2?"});
  EXPECT_EQ(Documents().at(1).at("_deleted"), "0");
  EXPECT_EQ(window.Label1->text(), "Документов - 2");

  desktop.answer_yes = true;
  Click(window.BitBtn8);
  const auto documents = Documents();
  EXPECT_EQ(documents.at(0).at("_deleted"), "0");
  EXPECT_EQ(documents.at(1).at("_deleted"), "1");
  EXPECT_EQ(window.Label1->text(), "Документов - 1");
  EXPECT_EQ(window.GridModel->rowCount(), 1);
}

TEST_F(DocumentsTest, ExecutionButtonStampsToday) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}});
  TForm1& window = Start();
  // Column 5 of the grid shows OUTTIME, so the stamp reaches both the file and the grid's cached
  // row.
  Click(window.BitBtn9);
  EXPECT_EQ(Documents().at(0).at("OUTTIME"), Today());
  EXPECT_EQ(window.GridModel->data(window.GridModel->index(0, 5), Qt::DisplayRole).toString(),
            QString::fromStdString(Today()));
}

// While the other dataset is in Edit, it holds the record, and the window's save fails once with
// kMsgRecordLocked and returns to browse state. After Post, the errors list stays at one entry:
// the next refusal comes as a message, not an error.
TEST_F(DocumentsTest, SavingARecordAnotherCopyHoldsReportsRecordLockedAndLosesNothing) {
  AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Старое"}});
  TForm1& window = Start();
  dataset::TxDbf other;
  other.SetFilePath(dir.Path());
  other.SetTableName("reestr.shd");
  other.Open();
  other.Edit();
  other.FieldByName("NAME").SetAsString("Из другой копии");

  window.Edit7->setText("Из окна");
  Click(window.BitBtn5);
  ASSERT_EQ(desktop.errors, std::vector<std::string>{UserMessage(dbf::kMsgRecordLocked).text});
  EXPECT_EQ(window.xDbf1.State(), db::TDataSetState::dsBrowse);

  other.Post();
  EXPECT_EQ(Documents().at(0).at("NAME"), "Из другой копии");
  // Once the other copy is done, the window's save would write over its change: it is
  // refused and the panel shows what is stored.
  Click(window.BitBtn5);
  EXPECT_EQ(desktop.errors.size(), 1u);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{kChangedByAnotherUser});
  EXPECT_EQ(Documents().at(0).at("NAME"), "Из другой копии");
  EXPECT_EQ(window.Edit7->text(), "Из другой копии");
  // Typed again over what is stored, the change is saved.
  window.Edit7->clear();
  Type(window.Edit7, "Из окна");
  Click(window.BitBtn5);
  EXPECT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(Documents().at(0).at("NAME"), "Из окна");
}

// The other dataset holds the lastnum record in Edit, so the command stops before anything is
// appended. Once Cancel releases it, the new document gets NN 10: the refused attempt did not
// advance the counter.
TEST_F(DocumentsTest, CountersLockedByAnotherCopyEndTheCommandWithoutADocument) {
  SetCounter(dir.Path(), "lastnum.shd", 10);
  TForm1& window = Start();
  dataset::TxDbf other;
  other.SetFilePath(dir.Path());
  other.SetTableName("lastnum.shd");
  other.Open();
  other.Edit();
  Click(window.BitBtn2);
  EXPECT_EQ(desktop.errors, std::vector<std::string>{UserMessage(dbf::kMsgRecordLocked).text});
  EXPECT_TRUE(Documents().empty());
  other.Cancel();
  Click(window.BitBtn2);
  ASSERT_EQ(Documents().size(), 1u);
  EXPECT_EQ(Documents().at(0).at("NN"), "10");
}

// The commands that write one field into the panel's document at once: the execution date and
// the picked file's extension. Neither may hide from the next save a change another copy made
// since the panel was filled, nor stop a save when nobody else changed the document.
struct TStampCase {
  const char* name;
  // A pointer to a member, so each case names its button once and Stamp applies it to whichever
  // window the test started.
  QPushButton* TForm1::*button;
  // The field the command writes, and what it holds afterwards.
  const char* field;
  // A function rather than a value, so Today is computed when the test checks the field, not when
  // the cases are built.
  std::string (*stamped)();
};
// gtest prints a failing parameter through PrintTo, which shows the case by its name.
void PrintTo(const TStampCase& stamp, std::ostream* out) {
  *out << stamp.name;
}

class StampTest : public DocumentsTest, public ::testing::WithParamInterface<TStampCase> {
 protected:
  StampTest() {
    // Each stamp test starts from one stored document. The picked file's extension, ".txt", is
    // what the PickedFile case expects in FOTO2, and the folder named files exists before any
    // command runs.
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NN", "0"}, {"NAME", "Старое"}});
    desktop.picked_file = dir.File("Письмо.txt");
    std::ofstream(*desktop.picked_file) << "письмо";
    std::filesystem::create_directory(dir.File("files"));
  }
  void Stamp(TForm1& window) { Click(window.*GetParam().button); }
  // The dataset is posted and goes out of scope inside this call, so the change is in the file
  // before the test's next step.
  void ChangeNameInAnotherCopy(const std::string& name) {
    dataset::TxDbf other;
    other.SetFilePath(dir.Path());
    other.SetTableName("reestr.shd");
    other.Open();
    other.Edit();
    other.FieldByName("NAME").SetAsString(name);
    other.Post();
  }
};

// The other copy changes the document after the panel was filled and before the stamp. The stamp's
// own write must not hide that change, so the save that follows is still refused.
TEST_P(StampTest, AnotherCopysEarlierChangeStillStopsTheNextSave) {
  TForm1& window = Start();
  ChangeNameInAnotherCopy("Из другой копии");
  Stamp(window);
  window.Edit7->setText("Из окна");
  Click(window.BitBtn5);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{kChangedByAnotherUser});
  EXPECT_EQ(Documents().at(0).at("NAME"), "Из другой копии");
  EXPECT_EQ(window.Edit7->text(), "Из другой копии");
}

// With no foreign change, the stamp's own write does not count as one: the save goes through and
// keeps both the typed name and the stamped field.
TEST_P(StampTest, WithoutAnotherCopysChangeTheNextSaveGoesThrough) {
  TForm1& window = Start();
  Stamp(window);
  window.Edit7->setText("Из окна");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  const TValues saved = Documents().at(0);
  EXPECT_EQ(saved.at("NAME"), "Из окна");
  EXPECT_EQ(saved.at(GetParam().field), GetParam().stamped());
}

// The last argument names each test by its case, for example
// Commands/StampTest.WithoutAnotherCopysChangeTheNextSaveGoesThrough/ExecutionDate. The
// captureless lambda converts to the function pointer the stamped field takes.
INSTANTIATE_TEST_SUITE_P(
    Commands, StampTest,
    ::testing::Values(TStampCase{"ExecutionDate", &TForm1::BitBtn9, "OUTTIME", Today},
                      TStampCase{"PickedFile", &TForm1::BitBtn6, "FOTO2",
                                 [] { return std::string(".txt"); }}),
    [](const ::testing::TestParamInfo<TStampCase>& info) { return info.param.name; });

}  // namespace
}  // namespace xdbf::app::testing
