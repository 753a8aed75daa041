// Another copy's changes show in the grid without a click, when the window's timer looks at
// the register; the current document stays current and a panel being edited is left alone.
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class OtherCopiesTest : public WindowTest {
 protected:
  OtherCopiesTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Первый"}});
    AddDocument(dir.Path(), {{"FAMILY", "2"}, {"NAME", "Второй"}});
  }
};

TEST_F(OtherCopiesTest, ADocumentAppendedByAnotherCopyShowsAfterTheTimerKeepingTheCurrentOne) {
  TForm1& window = Start();
  window.Timer1Timer();  // the first look only notes the register as it is
  ClickCell(0, 1);
  ASSERT_EQ(window.Edit7->text(), "Первый");
  ASSERT_EQ(window.GridModel->rowCount(), 2);
  AddDocument(dir.Path(), {{"FAMILY", "3"}, {"NAME", "Третий"}});
  window.Timer1Timer();
  Settle();
  EXPECT_EQ(window.GridModel->rowCount(), 3);
  EXPECT_EQ(window.Label1->text(), "Документов - 3");
  EXPECT_EQ(window.GridModel->data(window.GridModel->index(2, 6), Qt::DisplayRole).toString(),
            "Третий");
  EXPECT_EQ(window.GridModel->CurrentRow(), 0);
  EXPECT_EQ(window.Edit7->text(), "Первый");
}

TEST_F(OtherCopiesTest, ADocumentChangedByAnotherCopyRefillsAPanelWithoutEdits) {
  TForm1& window = Start();
  window.Timer1Timer();
  ClickCell(0, 1);
  ASSERT_EQ(window.Edit7->text(), "Первый");
  {
    dataset::TxDbf other;
    other.SetFilePath(dir.Path());
    other.SetTableName("reestr.shd");
    other.Open();
    other.First();
    other.Edit();
    other.FieldByName("NAME").SetAsString("Изменён");
    other.Post();
  }
  window.Timer1Timer();
  Settle();
  EXPECT_EQ(window.Edit7->text(), "Изменён");
  EXPECT_EQ(window.GridModel->CurrentRow(), 0);
  EXPECT_EQ(window.GridModel->data(window.GridModel->index(0, 6), Qt::DisplayRole).toString(),
            "Изменён");
  // The panel took the stored document: a save now is no save over another copy's change.
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty());
  EXPECT_EQ(Documents().at(0).at("NAME"), "Изменён");
}

TEST_F(OtherCopiesTest, APanelBeingEditedIsLeftAloneWhenTheRegisterChanges) {
  TForm1& window = Start();
  window.Timer1Timer();
  ClickCell(0, 1);
  window.Edit7->selectAll();
  Type(window.Edit7, "Правка");
  AddDocument(dir.Path(), {{"FAMILY", "3"}, {"NAME", "Третий"}});
  window.Timer1Timer();
  Settle();
  EXPECT_EQ(window.GridModel->rowCount(), 3);
  EXPECT_EQ(window.Edit7->text(), "Правка");
  Click(window.BitBtn5);
  EXPECT_EQ(Documents().at(0).at("NAME"), "Правка");
}

}  // namespace
}  // namespace xdbf::app::testing
