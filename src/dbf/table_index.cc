/*
 * Keeps one process-wide index file factory in a function-local static, so it exists on first use,
 * and names production indexes by the companion-file rule.
 */
#include "dbf/table_index.h"

#include "platform/path.h"

namespace xdbf::dbf {
namespace {
TIndexFileFactory& Factory() {
  static TIndexFileFactory factory;
  return factory;
}
}  // namespace

std::string ProductionIndexFileName(const std::string& table_file_name) {
  return platform::CompanionFileName(table_file_name, ".mdx");
}

void SetIndexFileFactory(TIndexFileFactory factory) {
  Factory() = std::move(factory);
}
const TIndexFileFactory& IndexFileFactory() {
  return Factory();
}

}  // namespace xdbf::dbf
