// File-name splitting and a few file operations, with '/' as the only delimiter.
// File names are UTF-8 bytes and are never converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xdbf::platform {

// "dir/sub/name.ext" -> "dir/sub/"; "" when there is no '/'.
std::string ExtractFilePath(std::string_view file_name);
// "dir/sub/name.ext" -> "name.ext".
std::string ExtractFileName(std::string_view file_name);
// ".ext" with the dot, from the last '.' of the name part; "" when there is none.
std::string ExtractFileExt(std::string_view file_name);
// Replaces the extension (or appends one); an empty extension removes it.
std::string ChangeFileExt(std::string_view file_name, std::string_view extension);

// The absolute form: relative names are taken from the current folder, "." and ".." are
// resolved by the text alone (symbolic links are not followed), repeated '/' collapse, and a
// trailing '/' is kept. "" stays "".
std::string ExpandFileName(std::string_view file_name);

// Adds a '/' unless the text already ends with one ("" becomes "/").
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Removes one trailing '/' ("/" becomes "").
std::string ExcludeTrailingPathDelimiter(std::string_view path);
bool IsPathAbsolute(std::string_view path);

// The folder of the running program's file, with a trailing '/'; "" if it cannot be found.
std::string ProgramFolder();

// True for an existing regular file (after following symbolic links); false for folders.
bool FileExists(const std::string& file_name);
// False when the file could not be deleted; a folder is never deleted.
bool DeleteFile(const std::string& file_name);
// The name under which a file exists: the name itself, or else the one name in its folder
// that matches it ignoring letter case (files copied from Windows keep their upper-case
// names). None when nothing matches; Exception naming both when two names differ only in
// case, since either could be meant.
std::optional<std::string> FindFileIgnoringCase(const std::string& file_name);
// The companion file of a table with the given extension (".mdx", ".dbt"): the existing one
// found ignoring case, else the table's name as written with the extension in the letter case
// of the table's own extension ("DATA.DBF" -> "DATA.MDX", "T1.dbf" -> "T1.mdx").
std::string CompanionFileName(std::string_view table_file_name, std::string_view extension);

}  // namespace xdbf::platform
