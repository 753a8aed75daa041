// Making file changes survive a crash: data and directory entries forced to the disk.
#pragma once

#include <string>

namespace xdbf::platform {

// Forces the contents of a file, or the entries of a directory, to the disk. Raises
// EInOutError naming the path when that fails.
void SyncToDisk(const std::string& path);

// Gives `from` the name `to` in one step, replacing a file `to`; both must be on one file
// system. Raises EInOutError naming both when that fails.
void RenameReplacing(const std::string& from, const std::string& to);

}  // namespace xdbf::platform
