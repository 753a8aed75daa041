/*
 * Chooses the cut points of a recorded run and, at each one, the disk variants to hand to a
 * checker, skipping folder states already checked with the same number of reports. The plan comes
 * from an environment variable. ForEachCutState builds the set of cuts from the plan and the seed,
 * asks the model for the folder image of each variant, and removes duplicates by a hash of the
 * image mixed with the report count.
 */
#include "stress/power_cut/cut_states.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace xdbf::stress::power_cut {
namespace {

// Folders are told apart by a 64-bit hash of their names and bytes.
size_t Fingerprint(const TFolderImage& image) {
  std::string text;
  for (const auto& [path, content] : image) {
    text += path;
    text += '\0';
    // Each file's content is prefixed with its length and each folder is written as "/", so bytes
    // cannot shift across an entry boundary and give the same text for two different folders.
    text += content ? std::to_string(content->size()) + ':' + *content : std::string("/");
    text += '\0';
  }
  return std::hash<std::string>()(text);
}

}  // namespace

TCutPlan PlanFromEnvironment() {
  const char* text = std::getenv("XDBF_POWER_CUTS");
  // A full run cuts after every report and adds 60 random cuts, with 8 random mixes at each.
  if (text != nullptr && std::string_view(text) == "full") return {true, 0, 60, 8};
  if (text != nullptr && std::atoi(text) > 0) {
    const int points = std::atoi(text);
    // A count n is split between report cuts and random cuts, with the odd one going to reports: 5
    // gives 3 and 2. Zero, negative or unparsable text falls through to the defaults.
    return {false, (points + 1) / 2, points / 2, 4};
  }
#if defined(__SANITIZE_ADDRESS__)
  return {false, 6, 6, 3};  // every engine call is several times slower there
#else
  return {false, 12, 12, 4};
#endif
}

std::string DescribePlan(const TCutPlan& plan) {
  return std::string(plan.every_report ? "a cut after every report"
                                       : std::to_string(plan.report_cuts) + " cuts after reports") +
         ", " + std::to_string(plan.random_cuts) + " at random calls, the end; at each, nothing " +
         "unsynced, everything, and " + std::to_string(plan.random_variants) + " random mixes";
}

size_t ForEachCutState(const TDiskModel& model, const TCutPlan& plan, uint64_t seed,
                       const std::function<void(const TCutState&)>& check) {
  const std::vector<TCall>& calls = model.Calls();
  std::mt19937_64 rng(seed);
  std::vector<size_t> after_reports;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == TCallKind::kReport) after_reports.push_back(i + 1);
  // The set merges repeated points and always holds the end of the run.
  std::set<size_t> cuts = {calls.size()};
  if (plan.every_report) {
    cuts.insert(after_reports.begin(), after_reports.end());
  } else {
    std::shuffle(after_reports.begin(), after_reports.end(), rng);
    for (size_t i = 0; i < after_reports.size() && i < static_cast<size_t>(plan.report_cuts); ++i)
      cuts.insert(after_reports[i]);
  }
  // Any point from 0 (no calls made) to calls.size() can be drawn. Because rng was already
  // advanced by the shuffle, the seed fixes both choices.
  for (int i = 0; i < plan.random_cuts; ++i) cuts.insert(rng() % (calls.size() + 1));

  std::unordered_set<size_t> seen;
  size_t states = 0;
  for (const size_t cut : cuts) {
    size_t reports = 0;
    for (size_t i = 0; i < cut; ++i) reports += calls[i].kind == TCallKind::kReport;
    const std::string where =
        "cut after " + std::to_string(cut) + " of " + std::to_string(calls.size()) + " calls" +
        (cut > 0 ? " (the last: " + DescribeCall(calls[cut - 1]) + ")" : std::string()) + ", " +
        std::to_string(reports) + " of " + std::to_string(after_reports.size()) + " reports made";
    for (int v = 0; v < 2 + plan.random_variants; ++v) {
      TCutState state;
      state.cut = cut;
      state.reports = reports;
      state.variant = v == 0   ? TCutVariant::kOnlySynced
                      : v == 1 ? TCutVariant::kEverything
                               : TCutVariant::kRandom;
      // The variant's generator depends only on the seed, the cut and v, so one state can be
      // rebuilt without repeating the choice of the other cuts.
      const uint64_t variant_seed = seed ^ (cut * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(v);
      std::mt19937_64 variant_rng(variant_seed);
      state.image = model.StateAt(cut, state.variant, variant_rng);
      // What must hold depends on the reports made, so a folder seen at another cut with
      // other reports is checked again.
      if (!seen.insert(Fingerprint(state.image) ^ (reports * 0xC2B2AE3D27D4EB4Full)).second)
        continue;
      state.description = where + (v == 0   ? "; nothing unsynced on the disk"
                                   : v == 1 ? "; everything on the disk"
                                            : "; random mix " + std::to_string(v - 1));
      ++states;
      check(state);
    }
  }
  return states;
}

}  // namespace xdbf::stress::power_cut
