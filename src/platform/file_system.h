// Files and folders as a whole: asking what is at a name, making and removing folders, and
// reading or writing a small file in one piece. Names are UTF-8 bytes and are never converted.
//
// Calls that report a failure in a std::error_code leave the wording to the caller, which
// names the file in its own message; error.message() is the system's text for the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace xdbf::platform {

// Whether anything (a file, a folder, a device) is at the name, after following symbolic links.
bool PathExists(const std::string& path);
// Whether the name is a folder, after following symbolic links.
bool IsDirectory(const std::string& path);

// The folder holding a file: "dir/sub/name" -> "dir/sub", "/name" -> "/", "name" -> ".".
std::string ContainingFolder(const std::string& path);
// The name inside a folder: ("dir", "name") -> "dir/name", ("/", "name") -> "/name".
std::string JoinPath(std::string_view folder, std::string_view name);

// Makes one folder; false when a folder is there already. Raises std::system_error naming the
// folder and the reason when it cannot be made.
bool CreateDirectory(const std::string& path);
// Makes one folder where nothing has the name: false with EEXIST in `error` when something
// has, and with the reason on any other failure.
bool CreateNewDirectory(const std::string& path, std::error_code& error);
// Makes a folder with its missing parents; true when the folder itself was made. Failures are
// not reported: using the folder afterwards says what is wrong with it.
bool CreateDirectories(const std::string& path);
// Removes a file, or a folder with everything in it; nothing there is no failure.
void RemoveAll(const std::string& path, std::error_code& error);

// Makes a new empty file, never touching one that exists: false with EEXIST in `error` then,
// and with the reason on any other failure.
bool CreateNewFile(const std::string& path, std::error_code& error);
// Whether a new file can be made in the folder. Tried with a file that is removed at once,
// since permission bits say nothing of read-only mounts and the superuser ignores them.
bool FolderTakesNewFiles(const std::string& folder);

// The file's contents; none when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Makes the file hold exactly `bytes`, creating it or replacing what it held; false with the
// reason in `error` when it cannot be opened or written in full.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::error_code& error);

// Copies a file, replacing the target; false with the reason in `error` when it cannot.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error);
// The same, raising std::system_error naming both and the reason.
void CopyFileReplacing(const std::string& from, const std::string& to);

}  // namespace xdbf::platform
