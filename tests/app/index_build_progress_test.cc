// The progress window of tag builds: shown only by a build that runs long, at the step the
// build reached, and gone when the build ends however it ends.
#include "app/index_build_progress.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <stdexcept>

namespace xdbf::app::testing {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// The dialog is a child of a shown parent with a title. Its range covers two tag builds of
// kTagBuildSteps each.
class IndexBuildProgressTest : public ::testing::Test {
 protected:
  IndexBuildProgressTest() {
    parent.setWindowTitle("Реестр");
    parent.show();
    window = MakeIndexProgressWindow(&parent);
    window->setRange(0, 2 * kTagBuildSteps);
  }
  // The progress object gets a factory rather than the dialog, so the dialog is reached only when
  // it is needed.
  std::function<QProgressDialog&()> Window() {
    return [this]() -> QProgressDialog& { return *window; };
  }

  QWidget parent;
  QProgressDialog* window;
};

TEST_F(IndexBuildProgressTest, TheWindowTakesTheFormsTitleAndOffersNoCancel) {
  EXPECT_EQ(window->windowTitle(), "Реестр");
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(IndexBuildProgressTest, AShortBuildNeverShowsTheWindow) {
  {
    // With an hour's delay, the window stays hidden. The value still moves: a base of
    // kTagBuildSteps plus 1 of 4 gives the base plus a quarter of kTagBuildSteps.
    TIndexBuildProgress progress(Window(), nullptr, hours(1));
    progress.ShowBuilt(kTagBuildSteps, 1, 4);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->value(), kTagBuildSteps + kTagBuildSteps / 4);
  }
  EXPECT_FALSE(window->isVisible());
}

TEST_F(IndexBuildProgressTest, ALongBuildShowsTheWindowUntilItEndsEvenByAnError) {
  try {
    // A zero delay makes the first report show the window.
    TIndexBuildProgress progress(Window(), nullptr, milliseconds(0));
    progress.ShowBuilt(0, 3, 4);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->value(), 3 * kTagBuildSteps / 4);
    // A count the build does not know leaves the value where it was.
    progress.ShowBuilt(kTagBuildSteps, 0, 0);
    EXPECT_EQ(window->value(), 3 * kTagBuildSteps / 4);
    progress.Show(2 * kTagBuildSteps);
    EXPECT_EQ(window->value(), 2 * kTagBuildSteps);
    // The throw leaves the scope, so the progress object is destroyed during unwinding. The check
    // after the catch proves that this destruction hides the window.
    throw std::runtime_error("the build failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(window->isVisible());
}

// A build that never reports never calls the factory. Two reports call it only once.
TEST_F(IndexBuildProgressTest, TheWindowIsMadeOnlyWhenABuildReports) {
  int made = 0;
  {
    TIndexBuildProgress progress(
        [&]() -> QProgressDialog& {
          ++made;
          return *window;
        },
        nullptr);
  }
  EXPECT_EQ(made, 0);
  {
    TIndexBuildProgress progress(
        [&]() -> QProgressDialog& {
          ++made;
          return *window;
        },
        nullptr);
    progress.ShowBuilt(0, 1, 2);
    progress.ShowBuilt(0, 2, 2);
  }
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace xdbf::app::testing
