// A build of index tags shown in the register window's progress window. The window shows only
// once the build has run for half a second, so a short build never flashes it; while it shows,
// events go through, so the grid, which would walk the table under the build, stays frozen
// until the build ends. However the build ends, the window goes and the grid thaws.
#pragma once

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

#include "app/grid_model.h"

namespace xdbf::app {

// The steps one tag's build counts in the window.
inline constexpr int kTagBuildSteps = 1000;
// How long a build runs before its window shows.
inline constexpr std::chrono::milliseconds kShowBuildAfter{500};

// The progress window the builds share: modal to its window, without a cancel button, and
// shown by the builds alone.
QProgressDialog* MakeIndexProgressWindow(QWidget* parent);

class TIndexBuildProgress {
 public:
  // window gives the progress window, made on first use; grid may be null.
  TIndexBuildProgress(std::function<QProgressDialog&()> window, TDBGridModel* grid,
                      std::chrono::milliseconds show_after = kShowBuildAfter);
  ~TIndexBuildProgress();
  TIndexBuildProgress(const TIndexBuildProgress&) = delete;
  TIndexBuildProgress& operator=(const TIndexBuildProgress&) = delete;

  QProgressDialog& Window();
  // The window stands at value of its range.
  void Show(int value);
  // The tag whose steps start at base has built done of total records (total 0: unknown).
  void ShowBuilt(int base, int64_t done, int64_t total);

 private:
  void ShowWhileLong();

  std::function<QProgressDialog&()> window_;
  QProgressDialog* used_ = nullptr;
  TDBGridModel* grid_;
  std::chrono::milliseconds show_after_;
  QElapsedTimer started_;
};

}  // namespace xdbf::app
