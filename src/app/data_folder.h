// The folder a register lives in: whether the program can work there, and what the user is
// told when it cannot.
#pragma once

#include <string>
#include <vector>

namespace xdbf::app {

enum class TFolderState {
  kReady,        // the four tables are there and the folder takes new files
  kMissing,      // no such folder
  kNotWritable,  // reports, attachments and the tables' changes could not be written
  kNoRegister,   // none of the tables is there: an empty register can be made
  kIncomplete,   // some tables are missing: making them anew would restart the numbering
};

struct TFolderInspection {
  TFolderState state;
  std::vector<std::string> missing_tables;  // for kIncomplete
};

TFolderInspection InspectRegisterFolder(const std::string& folder);

// What the user reads about the folder, in Russian; empty for a ready one.
std::string FolderProblemText(const std::string& folder, const TFolderInspection& inspection);

}  // namespace xdbf::app
