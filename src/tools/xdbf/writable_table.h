// Opening a table for the commands that change it (append, set, delete).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dataset/table_dataset.h"

namespace xdbf::tool {

// The table opened through the dataset, as the register opens it: shared, with its index
// files kept and its records locked while they change. Raises for a table the tool must not
// write: one the engine cannot use or reads only best-effort, one whose index file this
// program does not keep, one whose code page has no conversion here, and one announcing a
// production index that is missing unless drop_missing_index (which drops the announcement).
std::unique_ptr<dataset::TxDbf> OpenForWriting(const std::string& path, bool show_deleted,
                                               bool drop_missing_index);

// Moves to a record given on the command line, deleted or not; raises when there is none.
void GotoRecord(dataset::TxDbf& table, const std::string& path, int64_t record);

}  // namespace xdbf::tool
