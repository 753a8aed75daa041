// Two copies of the program on one folder, each in its own process: a save never writes over
// what the other copy saved since the panel was filled; it is refused with a message and the
// panel shows the stored document, so every save reported as done is kept.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::StartChild;
using xdbf::testing::WaitChild;

// The second copy is this test program run again with the folder in its environment: a
// fresh process, as a second program is (a forked copy of a process with Qt's threads is not).
constexpr const char* kFolderVariable = "XDBF_SECOND_COPY_FOLDER";

// The copies take turns through marker files in the folder; every wait is bounded.
void Signal(const std::string& folder, const char* name) {
  std::ofstream(folder + "/" + name) << name;
}
bool WaitFor(const std::string& folder, const char* name) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(folder + "/" + name)) return true;
    QTest::qWait(10);
  }
  return false;
}

class TwoCopiesTest : public WindowTest {
 protected:
  TwoCopiesTest() {
    const char* folder = std::getenv(kFolderVariable);
    if (folder != nullptr) {
      second_copy_folder = folder;
      return;
    }
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME1", "Иванов"}, {"SERPAS", ""}});
    AddDocument(dir.Path(), {{"FAMILY", "2"}, {"NAME1", "Сидоров"}, {"SERPAS", ""}});
  }

  static void Retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    Type(edit, text);
  }

  // Runs the second copy's test in a new process of this program.
  pid_t StartSecondCopy() {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=TwoCopiesTest.SecondCopy";
    const std::string variable = std::string(kFolderVariable) + "=" + dir.Path();
    std::vector<std::string> environment = {variable};
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    // Everything the child needs is made before the fork: it only calls execve.
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()),
                               nullptr};
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    return StartChild([&] {
      ::execve(argv[0], argv.data(), envp.data());
      return 98;
    });
  }

  std::string second_copy_folder;
};

// The second copy's part; it runs only when the first copy starts it.
TEST_F(TwoCopiesTest, SecondCopy) {
  if (second_copy_folder.empty()) GTEST_SKIP() << "run by ASaveOverAnotherCopysChange...";
  const std::string& folder = second_copy_folder;
  TFakeDesktop second_desktop;
  TForm1 window(second_desktop, folder);
  window.resize(1010, 650);
  window.show();
  Settle();
  ASSERT_EQ(window.Edit8->text(), "Иванов");
  Signal(folder, "second-showing");  // showing document 1, as the first copy does
  ASSERT_TRUE(WaitFor(folder, "first-saved"));
  Retype(window.Edit12, "Исполнить");
  Click(window.BitBtn5);
  // The first copy changed the employee meanwhile: the save is refused, the panel refilled.
  EXPECT_EQ(second_desktop.messages, std::vector<std::string>{kChangedByAnotherUser});
  EXPECT_EQ(window.Edit8->text(), "Петров");
  EXPECT_EQ(window.Edit12->text(), "");
  // Typed again over the stored document, the resolution is saved.
  Retype(window.Edit12, "Исполнить");
  Click(window.BitBtn5);
  EXPECT_EQ(second_desktop.messages.size(), 1u);
  // Document 2, which nobody else changed, saves at once.
  QTest::keyClick(window.DBGrid1, Qt::Key_Down);
  Settle();
  ASSERT_EQ(window.Edit6->text(), "2");
  Retype(window.Edit12, "Отложить");
  Click(window.BitBtn5);
  EXPECT_EQ(second_desktop.messages.size(), 1u);
  Signal(folder, "second-done");
}

TEST_F(TwoCopiesTest, ASaveOverAnotherCopysChangeIsRefusedAndNoChangeIsLost) {
  if (!second_copy_folder.empty()) GTEST_SKIP();
  const pid_t second = StartSecondCopy();
  ASSERT_TRUE(WaitFor(dir.Path(), "second-showing")) << "the second copy did not start";
  TForm1& window = Start();
  ASSERT_EQ(window.Edit8->text(), "Иванов");
  Retype(window.Edit8, "Петров");
  Click(window.BitBtn5);
  EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
  Signal(dir.Path(), "first-saved");
  EXPECT_TRUE(WaitFor(dir.Path(), "second-done"));
  EXPECT_EQ(WaitChild(second), 0) << "the second copy's checks failed (see its output)";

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
