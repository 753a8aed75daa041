// A save while another dBase program holds a lock the save needs: the window says so in
// Russian, as for a record another copy holds, and keeps what the user typed; once the lock is
// let go the same save goes through.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "app/user_messages.h"
#include "dbf/dbf_errors.h"
#include "support/foreign_lock.h"
#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

using xdbf::testing::TForeignLock;

class ForeignLockTest : public WindowTest {
 protected:
  ForeignLockTest() {
    CreateRegisterTables(dir.Path());
    AddDocument(dir.Path(), {{"FAMILY", "1"}, {"NAME", "Старое"}});
  }
};

// Saving an edited document needs the index writers' lock, not the table header's.
TEST_F(ForeignLockTest, ASaveMeetingAnotherProgramsLockIsRefusedInRussianAndKeepsTheEdit) {
  struct Case {
    const char* name;
    const char* file;
    uint64_t offset;
    bool refused;
  };
  const Case cases[] = {
      {"the index writers", "reestr.mdx", 0xFFFFFFE0, true},
      {"the table header", "reestr.shd", 0xEFFFFFFE, false},
  };
  TForm1& window = Start();
  Activate();
  ClickTitle(kNumberColumn);  // the sort tags are made at the first click on a title
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString typed = QString("Из окна %1").arg(++saves);
    desktop.errors.clear();
    Click(window.Edit7);
    Press(Qt::Key_A, Qt::ControlModifier);
    Type(Focused(), typed);
    ASSERT_TRUE(std::filesystem::exists(dir.File(c.file)));
    const std::string stored = Documents().at(0).at("NAME");
    {
      TForeignLock lock(dir.File(c.file), c.offset);
      ASSERT_TRUE(lock.Held());
      Press(Qt::Key_S, Qt::ControlModifier);
      EXPECT_EQ(window.Edit7->text(), typed);
    }
    if (c.refused) {
      // The grid's listing in key order after the save meets the lock too, and says so alike.
      ASSERT_FALSE(desktop.errors.empty());
      for (const std::string& error : desktop.errors)
        EXPECT_EQ(error, UserMessage(dbf::kMsgRecordLocked).text);
      EXPECT_EQ(Documents().at(0).at("NAME"), stored);
      // The lock let go, the same save goes through.
      desktop.errors.clear();
      Press(Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
    EXPECT_TRUE(desktop.messages.empty()) << desktop.messages.at(0);
    EXPECT_EQ(Documents().at(0).at("NAME"), typed.toStdString());
    EXPECT_EQ(window.Edit7->text(), typed);
  }
}

// A new document is an append, which needs the header: refused, and no document is made.
TEST_F(ForeignLockTest, ANewDocumentMeetingAHeldHeaderIsRefusedInRussian) {
  TForm1& window = Start();
  Activate();
  Click(window.Edit7);
  {
    TForeignLock lock(dir.File("reestr.shd"), 0xEFFFFFFE);
    ASSERT_TRUE(lock.Held());
    Press(Qt::Key_N, Qt::ControlModifier);
  }
  EXPECT_EQ(desktop.errors, std::vector<std::string>{UserMessage(dbf::kMsgRecordLocked).text});
  EXPECT_EQ(Documents().size(), 1u);
  EXPECT_EQ(window.Edit7->text(), "Старое");
  desktop.errors.clear();
  Click(window.Edit7);
  Press(Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  EXPECT_TRUE(desktop.questions.empty()) << desktop.questions.at(0);
  EXPECT_EQ(Documents().size(), 2u);
}

}  // namespace
}  // namespace xdbf::app::testing
