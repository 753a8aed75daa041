#include "dbf/table_index.h"

#include <strings.h>

#include <filesystem>
#include <system_error>

#include "platform/path.h"

namespace xdbf::dbf {
namespace {
TIndexFileFactory& Factory() {
  static TIndexFileFactory factory;
  return factory;
}
}  // namespace

std::string ProductionIndexFileName(const std::string& table_file_name) {
  const std::string exact = platform::ChangeFileExt(table_file_name, ".mdx");
  if (platform::FileExists(exact)) return exact;
  const std::string folder = platform::ExtractFilePath(table_file_name);
  const std::string wanted = platform::ExtractFileName(exact);
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
    const std::string name = entry.path().filename().string();
    if (strcasecmp(name.c_str(), wanted.c_str()) == 0 && platform::FileExists(folder + name))
      return folder + name;
  }
  std::string lower = wanted;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folder + lower;
}

void SetIndexFileFactory(TIndexFileFactory factory) {
  Factory() = std::move(factory);
}
const TIndexFileFactory& IndexFileFactory() {
  return Factory();
}

}  // namespace xdbf::dbf
