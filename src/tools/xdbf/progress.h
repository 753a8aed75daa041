// The progress bar the maintenance commands draw on standard error when it is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace xdbf::tool {

// A bar on standard error, redrawn only when the percentage moves, so a big table does not
// spend its time writing to the terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label) : label_(std::move(label)) {}
  ~ProgressBar() {
    if (drawn_) std::fputc('\n', stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Show(int64_t done, int64_t total) {
    const int percent = total <= 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  std::string label_;
  int percent_ = -1;
  bool drawn_ = false;
};

}  // namespace xdbf::tool
