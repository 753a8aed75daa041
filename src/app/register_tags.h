// The register's sort tags in "reestr.mdx": one per grid column, named like its field.
#pragma once

#include <span>

#include "dbf/table_index.h"

namespace xdbf::app {

struct TRegisterTag {
  const char* name;
  const char* expression;
  dbf::TIndexOptions options;
};

// In the order they are made.
std::span<const TRegisterTag> RegisterTags();

}  // namespace xdbf::app
