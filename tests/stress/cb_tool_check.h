// The independent dBase IV library's check of a table's tags, through its command-line driver
// (XDBF_CB_TOOL names it; the build gives the default beside the repository).
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "register_table.h"
#include "support/temp_dir.h"

namespace xdbf::stress {

inline std::string CbTool() {
  const char* given = std::getenv("XDBF_CB_TOOL");
  return given ? given : XDBF_CB_TOOL;
}

// The independent library's check, but for one difference by design: it wants deleted
// records in a distinct tag, which this engine leaves out (the engine's own check holds it to
// that). Blocks of re-created tags are never reused, so leaked blocks are allowed. A
// time_limit (seconds) stops a check that runs away on a damaged file.
inline std::string CbToolProblems(const xdbf::testing::TempDir& dir, bool has_deleted,
                                  int expected_tags = static_cast<int>(kTags.size()),
                                  int time_limit = 0) {
  const std::string out = dir.File("cb.out");
  const std::string limit =
      time_limit > 0 ? "timeout -k 5 " + std::to_string(time_limit) + " " : std::string();
  const std::string command =
      limit + CbTool() + " check " + dir.File(kTable) + " --allow-leaked-blocks > " + out + " 2>&1";
  const int status = std::system(command.c_str());
  constexpr int kRecordMissing = 80219, kLeakedBlocks = 80210;
  std::string problems;
  int tags = 0;
  for (const std::string& line : ReadLines(out)) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
      problems += line + "\n";
      continue;
    }
    if (json.contains("tag")) ++tags;
    if (json.contains("all_ok") || json.value("ok", json.value("d4check", true))) continue;
    const int error = json.value("error2", 0);
    const bool by_design =
        (has_deleted && error == kRecordMissing && json.value("tag", "KOD") == "KOD") ||
        (json.contains("d4check") && error == kLeakedBlocks);
    if (!by_design) problems += line + "\n";
  }
  if (tags != expected_tags)
    problems += "status " + std::to_string(status) + ": " + dataset::testing::ReadFileBytes(out);
  return problems;
}

}  // namespace xdbf::stress
