// The window from the keyboard: Tab and Enter walk the panel in reading order, the message
// text holds no tab, and Ctrl+S, Ctrl+N and Delete run the commands their buttons run. Keys go
// to whichever widget has the focus, as a keyboard sends them.
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class KeyboardTest : public WindowTest {
 protected:
  KeyboardTest() {
    CreateRegisterTables(dir.Path());
    // A control date (shown in its picker) and no execution date (shown as an empty edit).
    AddDocument(dir.Path(),
                {{"FAMILY", "1"}, {"NN", "0"}, {"NAME", "Первый"}, {"TIME", "2024-05-06"}});
    AddDocument(dir.Path(), {{"FAMILY", "2"}, {"NN", "1"}, {"NAME", "Второй"}});
    SetCounter(dir.Path(), "lastnum.shd", 2);
  }

  // The widgets the focus visits from the current one, one key press at a time, until it
  // reaches `last`; a widget that keeps the focus for several presses (the parts of a date)
  // is listed once.
  std::vector<std::string> Walk(int key, const QWidget* last) {
    std::vector<std::string> visited{Focused()->objectName().toStdString()};
    for (int i = 0; i < 40 && Focused() != last; ++i) {
      Press(key);
      if (Focused() == nullptr) break;
      const std::string name = Focused()->objectName().toStdString();
      if (name != visited.back()) visited.push_back(name);
    }
    return visited;
  }

  QPoint CellCenter(int row, int column) {
    return form->DBGrid1->visualRect(form->GridModel->index(row, column)).center();
  }
};

TEST_F(KeyboardTest, TabWalksThePanelTopToBottomLeftToRight) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit6);
  ASSERT_EQ(Focused(), window.Edit6);
  ASSERT_TRUE(window.DateTimePicker1->isVisible());
  ASSERT_TRUE(window.Edit10->isVisible());
  EXPECT_EQ(Walk(Qt::Key_Tab, window.BitBtn5),
            (std::vector<std::string>{"Edit6", "Edit1", "Edit7", "Edit8", "DateTimePicker1",
                                      "Edit10", "Edit11", "Memo1", "Edit12", "Edit13", "BitBtn5"}));
}

TEST_F(KeyboardTest, EnterMovesToTheNextFieldAndTabLeavesTheMessageText) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit6);
  EXPECT_EQ(Walk(Qt::Key_Return, window.Memo1),
            (std::vector<std::string>{"Edit6", "Edit1", "Edit7", "Edit8", "DateTimePicker1",
                                      "Edit10", "Edit11", "Memo1"}));
  Press(Qt::Key_Tab);
  EXPECT_EQ(Focused(), window.Edit12);
  EXPECT_EQ(window.Memo1->toPlainText(), "");
  Press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(Focused(), window.Edit13);
}

TEST_F(KeyboardTest, ADocumentTypedFromTheKeyboardAloneIsSavedWithCtrlS) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit1);
  Press(Qt::Key_A, Qt::ControlModifier);
  Type(Focused(), "Письмо");
  Press(Qt::Key_Return);
  Press(Qt::Key_A, Qt::ControlModifier);
  Type(Focused(), "ООО Ромашка");
  Press(Qt::Key_Return);
  Type(Focused(), "Иванов");
  for (QWidget* stop : {static_cast<QWidget*>(window.Edit11), static_cast<QWidget*>(window.Memo1)})
    while (Focused() != stop && Focused() != nullptr) Press(Qt::Key_Return);
  // Memo1: a message typed, then Tab (no tab character), then the resolution.
  ASSERT_EQ(Focused(), window.Memo1);
  Type(Focused(), "Текст");
  Press(Qt::Key_Tab);
  ASSERT_EQ(Focused(), window.Edit12);
  Type(Focused(), "Исполнить");
  Press(Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const TValues saved = Documents().at(0);
  EXPECT_EQ(saved.at("PROPNUM"), "Письмо");
  EXPECT_EQ(saved.at("NAME"), "ООО Ромашка");
  EXPECT_EQ(saved.at("NAME1"), "Иванов");
  EXPECT_EQ(saved.at("KUDA"), "Текст");
  EXPECT_EQ(saved.at("SERPAS"), "Исполнить");
}

TEST_F(KeyboardTest, CtrlNMakesANewDocumentFromAnyField) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit11);
  Press(Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[2].at("NN"), "2");
  // The first document's control date has passed without an execution date.
  EXPECT_EQ(window.Label1->text(), "Документов - 3, просрочено - 1");
}

TEST_F(KeyboardTest, DeleteOnTheGridAsksAndDeletesOnlyOnYes) {
  TForm1& window = Start();
  Activate();
  QTest::mouseClick(window.DBGrid1->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
  Settle();
  ASSERT_EQ(Focused(), window.DBGrid1);
  ASSERT_EQ(window.xDbf1.FieldByName("FAMILY").AsString(), "2");
  desktop.answer_yes = false;
  Press(Qt::Key_Delete);
  ASSERT_EQ(desktop.questions.size(), 1u);
  EXPECT_TRUE(desktop.questions[0].starts_with("Удалить документ")) << desktop.questions[0];
  EXPECT_EQ(Documents().at(1).at("_deleted"), "0");
  desktop.answer_yes = true;
  Click(window.DBGrid1);  // the answered question handed the focus back to the window
  window.DBGrid1->setFocus();
  Press(Qt::Key_Delete);
  EXPECT_EQ(desktop.questions.size(), 2u);
  EXPECT_EQ(Documents().at(1).at("_deleted"), "1");
  EXPECT_EQ(Documents().at(0).at("_deleted"), "0");
}

TEST_F(KeyboardTest, DeleteInAPanelFieldOnlyEditsTheField) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit7);
  window.Edit7->setCursorPosition(0);
  Press(Qt::Key_Delete);
  EXPECT_TRUE(desktop.questions.empty());
  EXPECT_EQ(window.Edit7->text(), "ервый");
}

}  // namespace
}  // namespace xdbf::app::testing
