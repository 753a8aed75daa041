// Two copies of the program on one folder, each in its own process: a save never writes over
// what the other copy saved since the panel was filled; it is refused with a message and the
// panel shows the stored document, so every save reported as done is kept.
#include "support/child_process.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::WaitChild;

class TwoCopiesTest : public WindowTest {
 protected:
  TwoCopiesTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME1", "Иванов"}, {"SERPAS", ""}});
    AddDocument(dir.Path(), {{"FAMILY", "2"}, {"NAME1", "Сидоров"}, {"SERPAS", ""}});
  }

  static void Retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    Type(edit, text);
  }
};

// The second copy's steps; its exit status names the first check that failed.
enum TSecondCopyResult {
  kSecondCopyDone = 0,
  kNotShowingTheDocument = 10,
  kStaleSaveNotRefused,
  kPanelNotRefilled,
  kRepeatedSaveRefused,
  kSecondDocumentSaveRefused,
};

TEST_F(TwoCopiesTest, ASaveOverAnotherCopysChangeIsRefusedAndNoChangeIsLost) {
  Pipe to_second, to_first;
  // Each copy opens the tables after the fork: file locks belong to the open file.
  const pid_t second = StartChild([&]() -> int {
    TFakeDesktop second_desktop;
    TForm1 window(second_desktop, dir.Path());
    window.resize(1010, 650);
    window.show();
    Settle();
    if (window.Edit8->text() != "Иванов") return kNotShowingTheDocument;
    to_first.Send();      // showing document 1, as the first copy does
    to_second.Receive();  // the first copy has saved its change of the employee
    Retype(window.Edit12, "Исполнить");
    Click(window.BitBtn5);
    if (second_desktop.messages != std::vector<std::string>{kChangedByAnotherUser})
      return kStaleSaveNotRefused;
    if (window.Edit8->text() != "Петров" || window.Edit12->text() != "") return kPanelNotRefilled;
    // Typed again over the stored document, the resolution is saved.
    Retype(window.Edit12, "Исполнить");
    Click(window.BitBtn5);
    if (second_desktop.messages.size() != 1) return kRepeatedSaveRefused;
    // Document 2, which nobody else changed, saves at once.
    QTest::keyClick(window.DBGrid1, Qt::Key_Down);
    Settle();
    Retype(window.Edit12, "Отложить");
    Click(window.BitBtn5);
    if (second_desktop.messages.size() != 1) return kSecondDocumentSaveRefused;
    to_first.Send();
    return kSecondCopyDone;
  });

  ASSERT_EQ(to_first.Receive(), '!');
  TForm1& window = Start();
  ASSERT_EQ(window.Edit8->text(), "Иванов");
  Retype(window.Edit8, "Петров");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  to_second.Send();
  EXPECT_EQ(to_first.Receive(), '!');
  EXPECT_EQ(WaitChild(second), kSecondCopyDone);

  const auto documents = Documents();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0].at("NAME1"), "Петров");
  EXPECT_EQ(documents[0].at("SERPAS"), "Исполнить");
  EXPECT_EQ(documents[1].at("NAME1"), "Сидоров");
  EXPECT_EQ(documents[1].at("SERPAS"), "Отложить");

  // The first copy's panel is now stale in turn: its save is refused, and nothing is lost.
  Retype(window.Edit7, "Контрагент");
  Click(window.BitBtn5);
  EXPECT_EQ(desktop.messages, std::vector<std::string>{kChangedByAnotherUser});
  EXPECT_EQ(window.Edit12->text(), "Исполнить");
  EXPECT_EQ(Documents().at(0).at("SERPAS"), "Исполнить");
  EXPECT_EQ(Documents().at(0).at("NAME"), "");
}

}  // namespace
}  // namespace xdbf::app::testing
