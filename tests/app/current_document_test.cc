// The grid's highlighted row and the panel show one document after every command, and every
// command acts on that document: sorting, saving a document that moves, another copy's
// appends and deletes never leave the ▶ on one document while the panel shows another.
#include <functional>

#include "dataset/table_dataset.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

// The grid column showing PROPNUM: a cell edit there changes PROPNUM and Edit1, and a sort on it
// orders by document type.
constexpr int kTypeColumn = 3;

class CurrentDocumentTest : public WindowTest {
 protected:
  CurrentDocumentTest() {
    // Four documents whose physical order is unlike their order by number: ВХ-020, ВХ-004,
    // ИСХ-003, ВХ-001.
    CreateRegisterTables(dir.Path());
    // Physical order differs from the order by number, so a sort moves every row.
    AddDocument(dir.Path(), {{"FAMILY", "ВХ-020"},
                             {"NN", "0"},
                             {"PROPNUM", "Акт"},
                             {"FOTO4", "входящий"},
                             {"DATA", "2026-02-10"}});
    AddDocument(dir.Path(), {{"FAMILY", "ВХ-004"},
                             {"NN", "1"},
                             {"PROPNUM", "Письмо"},
                             {"FOTO4", "входящий"},
                             {"DATA", "2026-02-14"}});
    AddDocument(dir.Path(), {{"FAMILY", "ИСХ-003"},
                             {"NN", "2"},
                             {"PROPNUM", "Договор"},
                             {"FOTO4", "исходящий"},
                             {"DATA", "2026-02-12"}});
    AddDocument(dir.Path(), {{"FAMILY", "ВХ-001"},
                             {"NN", "3"},
                             {"PROPNUM", "Счёт"},
                             {"FOTO4", "входящий"},
                             {"DATA", "2026-02-01"}});
    SetCounter(dir.Path(), "lastnum.shd", 4);
  }

  // The number in the grid's highlighted row.
  QString HighlightedNumber() {
    Settle();
    const int row = form->GridModel->CurrentRow();
    if (row < 0) return "<none>";
    return form->GridModel->data(form->GridModel->index(row, kNumberColumn), Qt::DisplayRole)
        .toString();
  }

  // Checks both the number text and the record behind the row, so a row and a panel that show
  // equal text for different records still fail.
  void ExpectOneDocumentShown(const std::string& step) {
    EXPECT_EQ(HighlightedNumber(), form->Edit6->text()) << step;
    EXPECT_EQ(form->GridModel->RecordOfRow(form->GridModel->CurrentRow()), form->PanelRecord())
        << step;
  }

  // Numbers of records whose _deleted flag is "0", in physical order, so a delete shows as a gap
  // in the fixture's order.
  std::vector<std::string> LiveNumbers() {
    std::vector<std::string> numbers;
    for (const TValues& document : Documents())
      if (document.at("_deleted") == "0") numbers.push_back(document.at("FAMILY"));
    return numbers;
  }
};

// After the sort ВХ-004 sits in a different row, yet the question and the delete both concern it.
TEST_F(CurrentDocumentTest, SortThenDeleteAsksForAndDeletesTheHighlightedDocument) {
  Start();
  ClickCell(RowOf("ВХ-004"), kNumberColumn);
  ASSERT_EQ(form->Edit6->text(), "ВХ-004");
  ClickTitle(kNumberColumn);
  ExpectOneDocumentShown("after the sort");
  EXPECT_EQ(HighlightedNumber(), "ВХ-004");

  Click(form->BitBtn8);
  EXPECT_EQ(desktop.questions,
            std::vector<std::string>{"Удалить документ № ВХ-004 от 14.02.2026?"});
  EXPECT_EQ(LiveNumbers(), (std::vector<std::string>{"ВХ-020", "ИСХ-003", "ВХ-001"}));
  ExpectOneDocumentShown("after the delete");
}

TEST_F(CurrentDocumentTest, TheDeleteKeyInTheGridDeletesTheHighlightedRowAfterASort) {
  Start();
  // Activate gives the window focus so that the key press reaches the grid.
  Activate();
  ClickCell(RowOf("ВХ-001"), kNumberColumn);
  ClickTitle(kTypeColumn);
  ExpectOneDocumentShown("after the sort");
  form->DBGrid1->setFocus();
  Press(Qt::Key_Delete);
  EXPECT_EQ(desktop.questions,
            std::vector<std::string>{"Удалить документ № ВХ-001 от 01.02.2026?"});
  EXPECT_EQ(LiveNumbers(), (std::vector<std::string>{"ВХ-020", "ВХ-004", "ИСХ-003"}));
}

TEST_F(CurrentDocumentTest, TheCardIsOfTheHighlightedDocumentAfterASort) {
  Start();
  ClickCell(RowOf("ИСХ-003"), kNumberColumn);
  ClickTitle(kNumberColumn);
  Click(form->BitBtn12);
  EXPECT_NE(form->Memo2->toPlainText().indexOf("ИСХ-003"), -1);
  EXPECT_EQ(form->Memo2->toPlainText().indexOf("ВХ-020"), -1);
}

// After sorting by number, renaming ВХ-004 to ЯЯ-999 moves its row to the end; the highlight
// follows it to the last row.
TEST_F(CurrentDocumentTest, ASaveThatMovesTheRowKeepsItHighlighted) {
  Start();
  ClickTitle(kNumberColumn);
  ClickCell(RowOf("ВХ-004"), kNumberColumn);
  form->Edit6->selectAll();
  Type(form->Edit6, "ЯЯ-999");
  Click(form->BitBtn5);
  ExpectOneDocumentShown("after the save");
  EXPECT_EQ(HighlightedNumber(), "ЯЯ-999");
  EXPECT_EQ(form->GridModel->CurrentRow(), form->GridModel->rowCount() - 1);
}

// The grid edit must reach the panel's Edit1 while Edit11's unsaved text stays, and no save
// question may come up.
TEST_F(CurrentDocumentTest, ACellEditOfThePanelsDocumentShowsThereAndKeepsItsUnsavedEdits) {
  Start();
  Activate();
  ClickCell(RowOf("ВХ-004"), kNumberColumn);
  Type(form->Edit11, "Ответ до пятницы");
  // The first key opens the cell's editor; Enter stores it.
  ClickCell(RowOf("ВХ-004"), kTypeColumn);
  // Each character goes in as a key event carrying its text, since no key code exists for these
  // Cyrillic letters.
  for (const QChar ch : QString("Акт сверки"))
    QTest::sendKeyEvent(QTest::Click, Focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
  Press(Qt::Key_Return);
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_EQ(form->Edit1->text(), "Акт сверки");
  EXPECT_EQ(form->Edit11->text(), "Ответ до пятницы");
  ExpectOneDocumentShown("after the cell edit");

  // The grid's change was the user's own: the panel's save goes through and keeps both.
  Click(form->BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  for (const TValues& document : Documents()) {
    if (document.at("FAMILY") != "ВХ-004") continue;
    EXPECT_EQ(document.at("PROPNUM"), "Акт сверки");
    EXPECT_EQ(document.at("ADRESS"), "Ответ до пятницы");
  }
}

// Another copy of the program changes the register; this window looks at its next tick.
struct TOtherCopyCase {
  const char* name;
  // Writes straight to the register files in the folder, outside this window's dataset, as another
  // copy of the program would.
  std::function<void(const std::string& folder)> change;
  const char* shown_after;  // the panel's document after the look
};

class OtherCopyTest : public CurrentDocumentTest,
                      public ::testing::WithParamInterface<TOtherCopyCase> {};

TEST_P(OtherCopyTest, ThePanelAndTheHighlightedRowStayTogether) {
  Start();
  ClickTitle(kNumberColumn);
  ClickCell(RowOf("ВХ-020"), kNumberColumn);
  form->Timer1Timer();  // the first look only notes the register's state
  GetParam().change(dir.Path());
  // The second look compares with the state noted by the first, so it sees only the change.
  form->Timer1Timer();
  Settle();
  ExpectOneDocumentShown(GetParam().name);
  EXPECT_EQ(form->Edit6->text().toStdString(), GetParam().shown_after);
}

// Deletes the first record whose FAMILY equals the number and stops; with no match nothing
// changes.
void DeleteNumber(const std::string& folder, const std::string& number) {
  dataset::TxDbf table;
  table.SetFilePath(folder);
  table.SetTableName("reestr.shd");
  table.Open();
  for (table.First(); !table.Eof(); table.Next()) {
    if (table.FieldByName("FAMILY").AsString() == number) {
      table.Delete();
      return;
    }
  }
}

// With the grid sorted by number: ВХ-002 sorts before the panel's ВХ-020 and shifts its row, and
// deleting ВХ-001 changes nothing about the panel's document; after ВХ-020 itself is deleted, the
// test expects ВХ-001, the first by number.
INSTANTIATE_TEST_SUITE_P(
    Changes, OtherCopyTest,
    ::testing::Values(
        TOtherCopyCase{"AnAppendBeforeThePanelsRow",
                       [](const std::string& folder) {
                         AddDocument(folder, {{"FAMILY", "ВХ-002"}, {"FOTO4", "входящий"}});
                       },
                       "ВХ-020"},
        TOtherCopyCase{"ADeleteOfAnotherRow",
                       [](const std::string& folder) { DeleteNumber(folder, "ВХ-001"); }, "ВХ-020"},
        TOtherCopyCase{"ADeleteOfThePanelsDocument",
                       [](const std::string& folder) { DeleteNumber(folder, "ВХ-020"); },
                       "ВХ-001"}),
    [](const ::testing::TestParamInfo<TOtherCopyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace xdbf::app::testing
