// Long commands: the index-build progress window goes when the build ends, the pointer is busy
// while a command runs, and clicks made meanwhile do not run afterwards.
#include <QHeaderView>
#include <QMouseEvent>
#include <QProgressDialog>
#include <functional>

#include "window_fixture.h"

namespace xdbf::app::testing {
namespace {

class BusyTest : public WindowTest {
 protected:
  BusyTest() {
    CreateRegisterTables(dir.Path());
    for (int n = 1; n <= 3; ++n)
      AddDocument(dir.Path(), {{"FAMILY", std::to_string(n)}, {"NN", std::to_string(n - 1)}});
    SetCounter(dir.Path(), "lastnum.shd", 3);
  }

  void ClickTitle(int logical_column) {
    QHeaderView* titles = form->DBGrid1->horizontalHeader();
    const int x =
        titles->sectionViewportPosition(logical_column) + titles->sectionSize(logical_column) / 2;
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, QPoint(x, titles->height() / 2));
    Settle();
  }

  // A click on the control that waits in the event queue, as the window system queues the
  // clicks a user makes while the program is busy.
  static void QueueClick(QWidget* control) {
    const QPointF at(control->rect().center());
    const QPointF global(control->mapToGlobal(at));
    QCoreApplication::postEvent(
        control, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                 Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        control, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier));
  }

  static std::vector<QWidget*> VisibleWindows() {
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible()) shown.push_back(widget);
    return shown;
  }
};

TEST_F(BusyTest, TheFirstSortOnASmallRegisterLeavesNoProgressWindowOpen) {
  TForm1& window = Start();
  ClickTitle(1);
  ASSERT_EQ(window.xDbf1.IndexName(), "FAMILY");
  // Long enough for any timer of the progress window to have run out.
  QTest::qWait(800);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(VisibleWindows(), std::vector<QWidget*>{&window});
  for (QProgressDialog* progress : window.findChildren<QProgressDialog*>())
    EXPECT_FALSE(progress->isVisible()) << progress->labelText().toStdString();
  // The window takes clicks: a new document is made.
  Click(window.BitBtn2);
  EXPECT_EQ(Documents().size(), 4u);
}

TEST_F(BusyTest, AClickQueuedOutsideACommandRuns) {
  // The queued click of the test below is one the window would take.
  TForm1& window = Start();
  QueueClick(window.BitBtn2);
  Settle();
  EXPECT_EQ(Documents().size(), 4u);
}

TEST_F(BusyTest, LongCommandsShowTheBusyPointerAndDropClicksMadeMeanwhile) {
  TForm1& window = Start();
  struct TCommand {
    const char* name;
    std::function<void()> run;
  };
  const TCommand commands[] = {
      {"list", [&] { Click(window.BitBtn11); }},
      {"search", [&] { Click(window.BitBtn10); }},
      {"sort", [&] { ClickTitle(6); }},
      {"direction", [&] { Click(window.RadioGroup1Items->button(0)); }},
  };
  for (const TCommand& command : commands) {
    SCOPED_TRACE(command.name);
    std::optional<Qt::CursorShape> pointer;
    bool queued = false;
    // Every command moves or reopens the register; the first time it does, note the pointer
    // and click "Новый документ".
    auto during = [&](db::TDataSet&) {
      if (queued) return;
      queued = true;
      if (const QCursor* cursor = QApplication::overrideCursor()) pointer = cursor->shape();
      QueueClick(window.BitBtn2);
    };
    window.xDbf1.AfterScroll = during;
    window.xDbf1.AfterOpen = during;
    command.run();
    window.xDbf1.AfterScroll = nullptr;
    window.xDbf1.AfterOpen = nullptr;
    Settle();
    ASSERT_TRUE(queued);
    EXPECT_EQ(pointer, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Documents().size(), 3u);
    EXPECT_TRUE(desktop.errors.empty()) << desktop.errors.at(0);
  }
}

}  // namespace
}  // namespace xdbf::app::testing
