// Unsaved edits in the panel are never dropped without a word: every command that would show
// something else in the panel asks "Сохранить изменения документа № …?"; Отмена stays with the
// edits, Да saves them with every check of the save, Нет drops them.
#include <functional>

#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {


// Fixture with two incoming documents, ВХ-001 dated 2026-02-01 with subject "Старая тема" and
// ВХ-002 dated 2026-02-02, and the counter of lastnum.shd set to 2; tests then call StartEditing
// so the panel holds unsaved text.
class UnsavedEditsTest : public WindowTest {
 protected:
  UnsavedEditsTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "ВХ-001"},
                             {"NN", "0"},
                             {"ADRESS", "Старая тема"},
                             {"FOTO4", "входящий"},
                             {"DATA", "2026-02-01"}});
    AddDocument(dir.Path(), {{"FAMILY", "ВХ-002"},
                             {"NN", "1"},
                             {"ADRESS", "Вторая"},
                             {"FOTO4", "входящий"},
                             {"DATA", "2026-02-02"}});
    SetCounter(dir.Path(), "lastnum.shd", 2);
  }

  // Starts on the first document and types a new subject into the panel.
  void StartEditing() {
    Start();
    // The click makes ВХ-001 the panel's document; selecting all before typing replaces the
    // subject instead of adding to it, so the panel now differs from the stored record.
    ClickCell(0, kNumberColumn);
    ASSERT_EQ(form->Edit6->text(), "ВХ-001");
    form->Edit11->selectAll();
    Type(form->Edit11, "Новая тема");
  }
};

// One command that would replace what the panel shows; `leave` runs it against the fixture and its
// window.
struct TLeaveCase {
  const char* name;
  std::function<void(UnsavedEditsTest& test, TForm1& window)> leave;
  // 2 for the commands that only move or close, 3 for New and Copy, each of which appends one
  // document.
  size_t documents_after_leaving;  // when the user lets the command go on
};

// Click and ClickCell are protected in WindowTest; making them public here lets the case lambdas
// call them through a cast to LeaveTest.
class LeaveTest : public UnsavedEditsTest, public ::testing::WithParamInterface<TLeaveCase> {
 public:
  using UnsavedEditsTest::Click;
  using UnsavedEditsTest::ClickCell;
};

// The one question names the document by number and DATA shown as dd.mm.yyyy (2026-02-01 becomes
// 01.02.2026); nothing is stored, and the window, the typed subject and the document number all
// stay.
TEST_P(LeaveTest, CancelStaysWithTheEditsAndChangesNothing) {
  StartEditing();
  const auto before = Documents();
  desktop.save_answer = TDesktop::TAnswer::kCancel;
  GetParam().leave(*this, *form);
  EXPECT_EQ(desktop.questions,
            std::vector<std::string>{"Сохранить изменения документа № ВХ-001 от 01.02.2026?"});
  EXPECT_EQ(Documents(), before);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Edit11->text(), "Новая тема");
  EXPECT_EQ(form->Edit6->text(), "ВХ-001");
  // For a click on another row, the grid's current row must be drawn back to the panel's record,
  // or grid and panel would show different documents.
  EXPECT_EQ(form->GridModel->RecordOfRow(form->GridModel->CurrentRow()), form->PanelRecord());
}

// Yes stores the new subject, and the record count shows the command then went on; an empty error
// list shows the save passed its checks.
TEST_P(LeaveTest, YesSavesTheEditsThenGoesOn) {
  StartEditing();
  desktop.save_answer = TDesktop::TAnswer::kYes;
  GetParam().leave(*this, *form);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), GetParam().documents_after_leaving);
  EXPECT_EQ(documents[0].at("ADRESS"), "Новая тема");
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
}

// No leaves the stored subject, and the loop checks that no record, including one just created by
// New or Copy, took the dropped text.
TEST_P(LeaveTest, NoDropsTheEditsThenGoesOn) {
  StartEditing();
  desktop.save_answer = TDesktop::TAnswer::kNo;
  GetParam().leave(*this, *form);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), GetParam().documents_after_leaving);
  EXPECT_EQ(documents[0].at("ADRESS"), "Старая тема");
  for (const TValues& document : documents) EXPECT_NE(document.at("ADRESS"), "Новая тема");
}

// The last lambda makes each case's name the suffix of its test names.
INSTANTIATE_TEST_SUITE_P(
    Commands, LeaveTest,
    ::testing::Values(TLeaveCase{"ClickOnAnotherRow",
                                 [](UnsavedEditsTest& test, TForm1&) {
                                   // The cast is valid because the object behind the reference is
                                   // always a LeaveTest made by the parameterized suite.
                                   static_cast<LeaveTest&>(test).ClickCell(1, kNumberColumn);
                                 },
                                 2},
                      TLeaveCase{"NewDocument",
                                 [](UnsavedEditsTest& test, TForm1& window) {
                                   static_cast<LeaveTest&>(test).Click(window.BitBtn2);
                                 },
                                 3},
                      TLeaveCase{"CopyDocument",
                                 [](UnsavedEditsTest& test, TForm1& window) {
                                   static_cast<LeaveTest&>(test).Click(window.BitBtn3);
                                 },
                                 3},
                      TLeaveCase{"ExitButton",
                                 [](UnsavedEditsTest& test, TForm1& window) {
                                   static_cast<LeaveTest&>(test).Click(window.BitBtn1);
                                 },
                                 2},
                      TLeaveCase{"CloseBox",
                                 [](UnsavedEditsTest&, TForm1& window) { window.close(); }, 2},
                      TLeaveCase{"DirectionClick",
                                 [](UnsavedEditsTest& test, TForm1& window) {
                                   static_cast<LeaveTest&>(test).Click(
                                       window.RadioGroup1Items->button(1));
                                 },
                                 2},
                      TLeaveCase{"Search",
                                 [](UnsavedEditsTest& test, TForm1& window) {
                                   static_cast<LeaveTest&>(test).Click(window.BitBtn10);
                                 },
                                 2}),
    [](const ::testing::TestParamInfo<TLeaveCase>& info) { return info.param.name; });

// After Cancel, the group's index stays 2 and the count label is unchanged, so the click on item 1
// is undone and the list is not refiltered.
TEST_F(UnsavedEditsTest, ADirectionClickTakenBackKeepsTheDirectionShown) {
  StartEditing();
  desktop.save_answer = TDesktop::TAnswer::kCancel;
  Click(form->RadioGroup1Items->button(1));
  EXPECT_EQ(form->RadioGroup1ItemIndex(), 2);
  EXPECT_EQ(form->Label1->text(), "Документов - 2");
}

// A click on the row already in the panel, then on another of its cells, is not a move to another
// document: no question is asked and the edit stays.
TEST_F(UnsavedEditsTest, AClickOnThePanelsOwnRowKeepsTheEditsWithoutAsking) {
  StartEditing();
  ClickCell(0, kNumberColumn);
  ClickCell(0, 5);
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_EQ(form->Edit11->text(), "Новая тема");
}

// Answering No before a copy drops the typed subject first, so the third record copies the stored
// "Старая тема" and the panel shows it.
TEST_F(UnsavedEditsTest, ACopyIsOfTheStoredDocumentNotOfTheDroppedEdits) {
  StartEditing();
  desktop.save_answer = TDesktop::TAnswer::kNo;
  Click(form->BitBtn3);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[2].at("ADRESS"), "Старая тема");
  EXPECT_EQ(form->Edit11->text(), "Старая тема");
}

// Yes answered while the save's own check refuses Edit7: the one message is shown, and the panel
// stays on ВХ-001 with its edits while the stored subject is unchanged.
TEST_F(UnsavedEditsTest, YesWhoseSaveIsRefusedStaysWithTheEdits) {
  StartEditing();
  // A character the register's code page cannot store: the save's own check refuses it.
  Type(form->Edit7, QString::fromUtf8("Dvořák"));
  desktop.save_answer = TDesktop::TAnswer::kYes;
  ClickCell(1, kNumberColumn);
  ASSERT_EQ(desktop.messages.size(), 1u);
  EXPECT_EQ(form->Edit6->text(), "ВХ-001");
  EXPECT_EQ(form->Edit11->text(), "Новая тема");
  EXPECT_EQ(Documents()[0].at("ADRESS"), "Старая тема");
}

TEST_F(UnsavedEditsTest, TheExecutionStampAsksBeforeReplacingADateAndRecountsOverdue) {
  // ВХ-003 has OUTTIME, so it counts as executed; ВХ-004 has only TIME in 2020, which makes it the
  // one overdue document counted in the label at start.
  AddDocument(dir.Path(), {{"FAMILY", "ВХ-003"},
                           {"NN", "2"},
                           {"FOTO4", "входящий"},
                           {"DATA", "2026-02-03"},
                           {"TIME", "2020-01-01"},
                           {"OUTTIME", "2020-01-05"}});
  AddDocument(dir.Path(), {{"FAMILY", "ВХ-004"},
                           {"NN", "3"},
                           {"FOTO4", "входящий"},
                           {"DATA", "2026-02-04"},
                           {"TIME", "2020-01-01"}});
  Start();
  ASSERT_EQ(form->Label1->text(), "Документов - 4, просрочено - 1");

  ClickCell(2, kNumberColumn);
  // The stamp on an already executed document asks first; answering no keeps 05.01.2020.
  desktop.answer_yes = false;
  Click(form->BitBtn9);
  EXPECT_EQ(desktop.questions,
            std::vector<std::string>{"Документ № ВХ-003 от 03.02.2026 уже исполнен 05.01.2020. "
                                     "Заменить дату исполнения сегодняшней?"});
  EXPECT_EQ(Documents()[2].at("OUTTIME"), "05.01.2020");

  desktop.questions.clear();
  // ВХ-004 has no execution date, so the stamp writes today without a question and the label drops
  // its overdue count.
  ClickCell(3, kNumberColumn);
  Click(form->BitBtn9);
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_EQ(Documents()[3].at("OUTTIME"), Today());
  EXPECT_EQ(form->Label1->text(), "Документов - 4");
  // The stamp is saved: moving on asks nothing.
  ClickCell(0, kNumberColumn);
  EXPECT_TRUE(desktop.questions.empty());
}

}  // namespace
}  // namespace xdbf::app::testing
