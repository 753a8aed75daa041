#include "dbf/table_index.h"

namespace xdbf::dbf {
namespace {
TIndexFileFactory& Factory() {
  static TIndexFileFactory factory;
  return factory;
}
}  // namespace

void SetIndexFileFactory(TIndexFileFactory factory) {
  Factory() = std::move(factory);
}
const TIndexFileFactory& IndexFileFactory() {
  return Factory();
}

}  // namespace xdbf::dbf
