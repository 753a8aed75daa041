/*
 * Creates a new empty file under a free name. It tries stem plus extension first, then stem with
 * "-2", "-3" and so on, up to kMaxSuffix tries. The second overload splits a wanted name into stem
 * and extension and hands both to the first. Only a file_exists failure from
 * platform::CreateNewFile moves on to the next suffix.
 */
#include "app/unique_file.h"

#include <cerrno>

#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

// Past this many taken names something else is wrong with the folder.
constexpr int kMaxSuffix = 10000;

}  // namespace

std::optional<std::string> CreateUniqueFile(std::string_view stem, std::string_view extension,
                                            std::error_code& error) {
  for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
    std::string name(stem);
    if (suffix > 1) name += "-" + std::to_string(suffix);
    name += extension;
    if (platform::CreateNewFile(name, error)) return name;
    // Any other failure stops the search and leaves its error in `error`.
    if (error != std::errc::file_exists) return std::nullopt;
  }
  // When every name up to kMaxSuffix is taken, the caller gets file_exists.
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

std::optional<std::string> CreateUniqueFile(std::string_view wanted_name, std::error_code& error) {
  const std::string extension = platform::ExtractFileExt(wanted_name);
  // With the extension taken from the last dot, "report.xlsx" is tried as "report.xlsx", then
  // "report-2.xlsx".
  return CreateUniqueFile(wanted_name.substr(0, wanted_name.size() - extension.size()), extension,
                          error);
}

}  // namespace xdbf::app
