// Runs an operation in a child process whose file changes inside one folder are logged, in
// order, as they are made: this program takes the place of the C library's write, truncate,
// sync, create, remove and rename calls (recorder.cc), logs each one made inside the folder
// and then makes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "stress/power_cut/call_log.h"
#include "stress/power_cut/disk_model.h"

namespace xdbf::stress::power_cut {

struct TRecording {
  TFolderScan before;
  std::vector<TCall> calls;
  // Empty when the run went well and replaying every call gives the folder the run left; else
  // what went wrong (the operation failed, or a change escaped the log).
  std::string problem;
};

// The operation runs in a forked child on the files of `folder`; it reports what it tells its
// user through Report. The files are scanned before, and compared with the model afterwards.
TRecording Record(const std::string& folder, const std::function<void()>& operation);

// In the recorded process: what the operation told its user, at this point of its calls.
void Report(const std::string& text);

}  // namespace xdbf::stress::power_cut
