/*
 * Splits file names at the last '/' and the last '.' after it, builds absolute names by resolving
 * the text alone, and finds files when their letter case differs from the name given. NameStart
 * and ExtensionDot are the two cut points that every splitter shares. FindFileIgnoringCase scans
 * the file's folder comparing upper-cased names, and CompanionFileName builds on it to locate a
 * table's related file in whatever case it exists.
 */
#include "platform/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/exceptions.h"
#include "platform/text_case.h"

namespace xdbf::platform {
namespace {

// Where the name part starts: just past the last '/'.
size_t NameStart(std::string_view file_name) {
  const size_t slash = file_name.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The position of the extension's dot, or npos.
size_t ExtensionDot(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // A dot inside a folder name is not an extension: "dir.v1/name" has none, while "dir/.profile"
  // takes ".profile" whole.
  return dot != std::string_view::npos && dot >= NameStart(file_name) ? dot
                                                                      : std::string_view::npos;
}

std::string CurrentFolder() {
  std::error_code error;
  std::string folder = std::filesystem::current_path(error).string();
  // An unreadable or empty current folder falls back to the root.
  return error || folder.empty() ? "/" : folder;
}

}  // namespace

std::string ExtractFilePath(std::string_view file_name) {
  return std::string(file_name.substr(0, NameStart(file_name)));
}

std::string ExtractFileName(std::string_view file_name) {
  return std::string(file_name.substr(NameStart(file_name)));
}

std::string ExtractFileExt(std::string_view file_name) {
  const size_t dot = ExtensionDot(file_name);
  return dot == std::string_view::npos ? "" : std::string(file_name.substr(dot));
}

std::string ChangeFileExt(std::string_view file_name, std::string_view extension) {
  // With no dot, substr(0, npos) keeps the whole name and the extension is appended.
  std::string result(file_name.substr(0, ExtensionDot(file_name)));
  result += extension;
  return result;
}

std::string ExpandFileName(std::string_view file_name) {
  if (file_name.empty()) return "";
  std::string full = IsPathAbsolute(file_name) ? std::string(file_name)
                                               : CurrentFolder() + "/" + std::string(file_name);
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts come from repeated or leading '/', so "//a///b" collapses to "/a/b".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Example: "a/../b/" in "/home" becomes "/home/a/../b/", then the parts "home" and "b", then
      // "/home/b/" once the trailing '/' of the input is restored.
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  // When every part cancelled out, as for "/" or "/..", the result is the root "/".
  if (result.empty() || file_name.back() == '/') result += '/';
  return result;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool IsPathAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string ProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return IncludeTrailingPathDelimiter(program.parent_path().string());
}

bool FileExists(const std::string& file_name) {
  struct stat info {};
  return stat(file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> FindFileIgnoringCase(const std::string& file_name) {
  // An exact match skips the folder scan.
  if (FileExists(file_name)) return file_name;
  const std::string folder = ExtractFilePath(file_name);
  const std::string wanted = Utf8UpperCase(ExtractFileName(file_name));
  // A name ending in '/' has no name part to match.
  if (wanted.empty()) return std::nullopt;
  std::optional<std::string> found;
  std::error_code error;
  // A folder that cannot be listed, or an error in the middle of the listing, ends the loop and
  // answers only what was found so far.
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // folder keeps the trailing '/' from ExtractFilePath, so folder + name is a full path, and
    // FileExists skips folders that match.
    if (Utf8UpperCase(name) != wanted || !FileExists(folder + name)) continue;
    // A second match throws instead of picking one, so "Data.dbf" and "DATA.DBF" in one folder
    // make the name ambiguous.
    if (found) {
      throw Exception("Two files match \"" + file_name + "\" ignoring case: \"" + *found +
                      "\" and \"" + folder + name + "\"");
    }
    found = folder + name;
  }
  return found;
}

std::string CompanionFileName(std::string_view table_file_name, std::string_view extension) {
  const std::string table_ext = ExtractFileExt(table_file_name);
  bool upper = false;
  // The extension counts as upper case only when it has an upper-case letter and no lower-case
  // one: ".DBF" gives upper, while ".Dbf", ".dbf" and no extension give lower.
  for (char c : table_ext) {
    if (c >= 'a' && c <= 'z') {
      upper = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  std::string ext(extension);
  for (char& c : ext) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string exact = ChangeFileExt(table_file_name, ext);
  // When no file matches, the name built in the table's case is returned, so a new companion is
  // created beside the table under that name.
  return FindFileIgnoringCase(exact).value_or(exact);
}

bool DeleteFile(const std::string& file_name) {
  return unlink(file_name.c_str()) == 0;
}

}  // namespace xdbf::platform
