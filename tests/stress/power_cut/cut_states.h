// Which cuts of a recorded run are checked: after the last call (the process had exited),
// right after reports, and at random calls; at each, the two extremes (nothing unsynced on the
// disk, everything on it) and random mixes. A folder is checked once for each number of reports
// made before it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "stress/power_cut/disk_model.h"

namespace xdbf::stress::power_cut {

struct TCutPlan {
  bool every_report = false;  // a cut right after each report; else report_cuts of them
  int report_cuts = 0;
  int random_cuts = 0;
  int random_variants = 0;  // besides the two extremes
};

struct TCutState {
  size_t cut = 0;  // calls made
  TCutVariant variant = TCutVariant::kRandom;
  size_t reports = 0;  // reports made before the cut
  TFolderImage image;
  std::string description;
};

// The plan from XDBF_POWER_CUTS: unset, the short share the test command runs; "full"; or
// the number of cut points per run.
TCutPlan PlanFromEnvironment();
std::string DescribePlan(const TCutPlan& plan);

// Calls check once for each distinct folder; answers how many there were.
size_t ForEachCutState(const TDiskModel& model, const TCutPlan& plan, uint64_t seed,
                       const std::function<void(const TCutState&)>& check);

}  // namespace xdbf::stress::power_cut
