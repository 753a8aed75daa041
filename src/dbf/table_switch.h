// The switch of xdbf pack and reindex: a complete new set of a table's files is built in a
// work folder beside it, "<table file>.xdbf-work", marked complete by the file "COMMIT" (the
// names of the files to move in, one a line), and renamed over the old files one by one. A
// run killed between two renames leaves the table a mix of old and new files; the rules here
// finish such a switch, for the tool and for every open of the table.
#pragma once

#include <string>

namespace xdbf::dbf {

inline constexpr const char* kSwitchFolderSuffix = ".xdbf-work";
inline constexpr const char* kSwitchCommitName = "COMMIT";

std::string SwitchFolderOf(const std::string& table_file);

// Whether a switch was committed and not finished: the table may be a mix until it is.
bool SwitchCommitted(const std::string& table_file);

// Moves the files of a committed switch into place, or removes a work folder that was never
// committed (nothing in it was ever part of the table). The caller holds the table for itself.
void FinishOrDiscardSwitch(const std::string& table_file);

// For an open of the table: finishes a committed switch when the table can be had for a
// moment alone and the open may write; otherwise refuses with EDbfError naming the work
// folder and what to run. An uncommitted work folder is left to pack and reindex.
void FinishSwitchBeforeOpen(const std::string& table_file, bool may_write);

}  // namespace xdbf::dbf
