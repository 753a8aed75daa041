/*
 * Drives one shared progress dialog while index tags are built. The constructor starts the timer
 * and freezes the grid, and the destructor hides the window and thaws the grid. The window is
 * fetched from the window function on first use. Each Show or ShowBuilt call sets the value, shows
 * the window once show_after has passed, and then processes events, but only while the window is
 * visible.
 */
#include "app/index_build_progress.h"

#include <QCoreApplication>
#include <limits>
#include <utility>

namespace xdbf::app {

QProgressDialog* MakeIndexProgressWindow(QWidget* parent) {
  auto* window = new QProgressDialog(parent);
  // parent is dereferenced, so it must not be null.
  window->setWindowTitle(parent->windowTitle());
  window->setWindowModality(Qt::WindowModal);
  window->setCancelButton(nullptr);
  // The window is shown by the build, not by the dialog's own timer, which would show it
  // after a short build had already ended and leave it open.
  window->setMinimumDuration(std::numeric_limits<int>::max());
  // With auto-close and auto-reset off, reaching the maximum neither hides nor rewinds the window;
  // only the destructor hides it.
  window->setAutoClose(false);
  window->setAutoReset(false);
  return window;
}

TIndexBuildProgress::TIndexBuildProgress(std::function<QProgressDialog&()> window,
                                         TDBGridModel* grid, std::chrono::milliseconds show_after)
    : window_(std::move(window)), grid_(grid), show_after_(show_after) {
  started_.start();
  if (grid_ != nullptr) grid_->SetFrozen(true);
}

TIndexBuildProgress::~TIndexBuildProgress() {
  // If the window was never asked for, the window function is never called.
  if (used_ != nullptr) used_->hide();
  if (grid_ != nullptr) grid_->SetFrozen(false);
}

QProgressDialog& TIndexBuildProgress::Window() {
  if (used_ == nullptr) used_ = &window_();
  return *used_;
}

void TIndexBuildProgress::Show(int value) {
  Window().setValue(value);
  ShowWhileLong();
}

void TIndexBuildProgress::ShowBuilt(int base, int64_t done, int64_t total) {
  // Multiplying before dividing keeps the fraction, and total 0 leaves the value as it was. For
  // example, base 2000 with 250 of 1000 records done gives 2000 + 1000*250/1000 = 2250.
  if (total > 0) Window().setValue(base + static_cast<int>(kTagBuildSteps * done / total));
  ShowWhileLong();
}

void TIndexBuildProgress::ShowWhileLong() {
  QProgressDialog& window = Window();
  if (!window.isVisible() && started_.elapsed() >= show_after_.count()) window.show();
  if (window.isVisible()) QCoreApplication::processEvents();
}

}  // namespace xdbf::app
