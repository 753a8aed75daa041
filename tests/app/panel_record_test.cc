// The panel's document: save, delete, copy and the execution date act on the record the panel
// shows, whatever the grid's order, filter or current row; new and copied documents become
// the panel's and the grid's current document; with nothing shown nothing is written.
#include <functional>

#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// Grid column of the control date; clicking its title sorts by that date, as the
// SortedByControlDate case and the execution-date test do.
constexpr int kControlDateColumn = 4;

// Three documents numbered 1 to 3 with alternating directions and control dates in May, January
// and March 2020, so sorting by control date gives the order 2, 3, 1 and none of the views leaves
// the first or last row in physical order.
class PanelRecordTest : public WindowTest {
 protected:
  PanelRecordTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"},
                             {"NN", "0"},
                             {"NAME", "Первый"},
                             {"FOTO4", "входящий"},
                             {"TIME", "2020-05-01"}});
    AddDocument(dir.Path(), {{"FAMILY", "2"},
                             {"NN", "1"},
                             {"NAME", "Второй"},
                             {"FOTO4", "исходящий"},
                             {"TIME", "2020-01-01"}});
    AddDocument(dir.Path(), {{"FAMILY", "3"},
                             {"NN", "2"},
                             {"NAME", "Третий"},
                             {"FOTO4", "входящий"},
                             {"TIME", "2020-03-01"}});
    // With the number counter at 3, the next new or copied document is expected to be numbered
    // "4".
    SetCounter(dir.Path(), "lastnum.shd", 3);
  }

  // The number shown in the grid's current row.
  QString CurrentRowNumber() {
    Settle();
    const int row = form->GridModel->CurrentRow();
    // Returns a marker instead of reading row -1 when the grid has no current row, so a comparison
    // with a number fails with a readable value.
    if (row < 0) return "<none>";
    return form->GridModel->data(form->GridModel->index(row, kNumberColumn), Qt::DisplayRole)
        .toString();
  }
};

// Deleting document 2 moves the panel to a surviving document; the save must write the topic into
// that one and not into the deleted record.
TEST_F(PanelRecordTest, SaveAfterDeleteWritesIntoTheDocumentNowShown) {
  TForm1& window = Start();
  ClickCell(1, kNumberColumn);
  ASSERT_EQ(window.Edit6->text(), "2");
  Click(window.BitBtn8);
  // The panel now shows a document that exists, and the save goes there.
  const QString shown = window.Edit6->text();
  EXPECT_NE(shown, "2");
  EXPECT_EQ(CurrentRowNumber(), shown);
  window.Edit11->clear();
  Type(window.Edit11, "Тема после удаления");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 3u);
  // Only the document the panel showed after the delete may carry the new topic; every other
  // ADRESS stays empty.
  for (const TValues& document : documents) {
    const bool is_shown = document.at("FAMILY") == shown.toStdString();
    EXPECT_EQ(document.at("ADRESS"), is_shown ? "Тема после удаления" : "")
        << document.at("FAMILY");
  }
  EXPECT_EQ(documents[0].at("NAME"), "Первый");
  EXPECT_EQ(documents[1].at("FAMILY"), "2");
  EXPECT_EQ(documents[1].at("NAME"), "Второй");
  // A delete only marks the record, so Documents() still lists three entries and document 2 keeps
  // its name.
  EXPECT_EQ(documents[1].at("_deleted"), "1");
  EXPECT_EQ(documents[2].at("FAMILY"), "3");
  EXPECT_EQ(documents[2].at("NAME"), "Третий");
}

TEST_F(PanelRecordTest, DeletingTheLastDocumentEmptiesThePanel) {
  CreateRegisterTables(dir.Path());  // start again with an empty register
  AddDocument(dir.Path(), {{"FAMILY", "9"}, {"NAME", "Единственный"}});
  TForm1& window = Start();
  // Deleting the only document leaves no record to show: the panel's number and name are blank and
  // PanelRecord() is 0.
  Click(window.BitBtn8);
  EXPECT_EQ(window.Edit6->text(), "");
  EXPECT_EQ(window.Edit7->text(), "");
  EXPECT_EQ(window.PanelRecord(), 0);
  EXPECT_EQ(window.Label1->text(), "Документов - 0");
}

// Each case leaves the grid ordered or filtered so that the last shown row is not the new one.
class NewDocumentTest;
// One view of the grid set up before a new or copied document is made; name becomes the test's
// suffix and arrange runs right after Start().
struct TViewCase {
  const char* name;
  std::function<void(NewDocumentTest&, TForm1&)> arrange;
};

// Public wrappers let the instantiation's lambdas, which are not members, call the fixture's
// protected ClickTitle, Click and Type.
class NewDocumentTest : public PanelRecordTest, public ::testing::WithParamInterface<TViewCase> {
 public:
  void TitleClick(int column) { ClickTitle(column); }
  void Press(QWidget* control) { Click(control); }
  void Enter(QWidget* control, const QString& text) { Type(control, text); }
};

TEST_P(NewDocumentTest, NewDocumentIsThePanelsAndTheGridsCurrentOneAndTakesTheSave) {
  TForm1& window = Start();
  GetParam().arrange(*this, window);
  // BitBtn2 makes a new document, which must be numbered "4" and be current in both the panel and
  // the grid whatever the arranged sort or filter.
  Click(window.BitBtn2);
  EXPECT_EQ(window.Edit6->text(), "4");
  EXPECT_EQ(CurrentRowNumber(), "4");
  Type(window.Edit7, "Новый контрагент");
  Type(window.Edit11, "Новая тема");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(CurrentRowNumber(), "4");
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 4u);
  // The three original documents keep their numbers and names and get no topic, so the save went
  // only into the new record.
  const char* names[] = {"Первый", "Второй", "Третий"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(documents[i].at("FAMILY"), std::to_string(i + 1));
    EXPECT_EQ(documents[i].at("NAME"), names[i]);
    EXPECT_EQ(documents[i].at("ADRESS"), "");
  }
  EXPECT_EQ(documents[3].at("FAMILY"), "4");
  EXPECT_EQ(documents[3].at("NAME"), "Новый контрагент");
  EXPECT_EQ(documents[3].at("ADRESS"), "Новая тема");
}

TEST_P(NewDocumentTest, CopyIsThePanelsAndTheGridsCurrentOneAndTakesTheSave) {
  TForm1& window = Start();
  GetParam().arrange(*this, window);
  Settle();
  // The direction chosen in the panel is for new documents: a copy takes the stored one.
  desktop.save_answer = TDesktop::TAnswer::kNo;
  // Copy the document shown in the first row, whichever it is.
  ClickCell(0, kNumberColumn);
  const std::string source = window.Edit6->text().toStdString();
  const std::string source_name = window.Edit7->text().toStdString();
  // BitBtn3 copies the document just clicked in row 0; the copy takes the next number, 4.
  Click(window.BitBtn3);
  EXPECT_EQ(window.Edit6->text(), "4");
  EXPECT_EQ(CurrentRowNumber(), "4");
  Type(window.Edit12, "Резолюция копии");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 4u);
  // None of the originals got the resolution typed after the copy.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(documents[i].at("SERPAS"), "") << i;
  EXPECT_EQ(documents[3].at("FAMILY"), "4");
  EXPECT_EQ(documents[3].at("NAME"), source_name);
  EXPECT_EQ(documents[3].at("SERPAS"), "Резолюция копии");
  // The copy keeps the source's counterparty but not its control date.
  EXPECT_EQ(documents[3].at("TIME"), "");
  // Checks that row 0 held a document, so the copy had a real source.
  EXPECT_FALSE(source.empty());
}

// Runs both parameterized tests over four views; the last lambda names each instance by its
// TViewCase name.
INSTANTIATE_TEST_SUITE_P(
    Views, NewDocumentTest,
    ::testing::Values(TViewCase{"SortedByControlDate",
                                [](NewDocumentTest& test, TForm1&) {
                                  test.TitleClick(kControlDateColumn);
                                }},
                      TViewCase{"SortedByNumber", [](NewDocumentTest& test,
                                                     TForm1&) { test.TitleClick(kNumberColumn); }},
                      TViewCase{"SearchedByCounterparty",
                                [](NewDocumentTest& test, TForm1& window) {
                                  // The counterparty search for "Второй" leaves only document 2
                                  // shown, so a new document falls outside the filter.
                                  test.Enter(window.Edit14, "Второй");
                                  test.Press(window.BitBtn10);
                                }},
                      TViewCase{"IncomingOnlyWhileTheNewDocumentIsOutgoing",
                                [](NewDocumentTest& test, TForm1& window) {
                                  // Group button 0 limits the grid to incoming documents, and
                                  // RadioButton2 makes the new document outgoing, so it falls
                                  // outside what the grid shows.
                                  test.Press(window.RadioGroup1Items->button(0));
                                  test.Press(window.RadioButton2);
                                }}),
    [](const ::testing::TestParamInfo<TViewCase>& info) { return info.param.name; });

// Sorted by control date, row 0 is document 2, whose January date is earliest, while in physical
// order it is the second record.
TEST_F(PanelRecordTest, ExecutionDateStampsTheHighlightedDocumentTheGridsOrderNotwithstanding) {
  TForm1& window = Start();
  ClickTitle(kControlDateColumn);
  ClickCell(0, kNumberColumn);
  ASSERT_EQ(window.Edit6->text(), "2");
  ASSERT_EQ(CurrentRowNumber(), "2");
  Click(window.BitBtn9);
  const auto documents = Documents();
  EXPECT_EQ(documents[0].at("OUTTIME"), "");
  // Only document 2 gets today's execution date; the stamp follows the highlighted row, not the
  // position in sort order.
  EXPECT_EQ(documents[1].at("OUTTIME"), Today());
  EXPECT_EQ(documents[2].at("OUTTIME"), "");
}

// A search for "Никто" matches nothing; each of save, delete, execution and copy must then report
// "Документ не выбран." and write nothing, even with text typed into the panel.
TEST_F(PanelRecordTest, WithNothingShownSaveDeleteAndExecutionChangeNothing) {
  TForm1& window = Start();
  Type(window.Edit14, "Никто");
  Click(window.BitBtn10);
  ASSERT_EQ(window.Label1->text(), "Документов - 0");
  const auto before = Documents();
  Type(window.Edit7, "Текст в пустой панели");
  for (QWidget* command : {window.BitBtn5, window.BitBtn8, window.BitBtn9, window.BitBtn3}) {
    desktop.messages.clear();
    Click(command);
    EXPECT_EQ(desktop.messages, std::vector<std::string>{"Документ не выбран."})
        << command->objectName().toStdString();
  }
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_EQ(Documents(), before);
}

// On an empty register the first save creates a document; the second save must update that same
// record, not append another, leaving one document at record 1.
TEST_F(PanelRecordTest, SaveOnAnEmptyRegisterMakesThePanelItsFirstDocument) {
  CreateRegisterTables(dir.Path());
  TForm1& window = Start();
  Type(window.Edit7, "Первый контрагент");
  Click(window.BitBtn5);
  Type(window.Edit8, "Сотрудник");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].at("NAME"), "Первый контрагент");
  EXPECT_EQ(documents[0].at("NAME1"), "Сотрудник");
  EXPECT_EQ(window.PanelRecord(), 1);
}

}  // namespace
}  // namespace xdbf::app::testing
