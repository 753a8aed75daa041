// xdbf check's look at the memo file: blocks that two records' memos share, and a header whose
// next free block lies among the blocks memos use (the next memo written by a program that
// trusts it would overwrite them), unless it heads a dBase IV chain of freed runs that keeps
// off them.
#pragma once

#include <string>
#include <vector>

#include "dbf/dbf_file.h"

namespace xdbf::tool {

// Problems shown of the memo blocks used twice; the rest are only counted.
inline constexpr size_t kShownSharedBlocks = 20;

// The memo problems of an open table, one sentence each; none when it has no memo file.
// Deleted records count too: their memos come back with them. Reads each record and each
// memo's first block once (and a memo without a length word to its end).
std::vector<std::string> MemoProblems(dbf::TDbfFile& table);

// MemoProblems, looked at again a few times while it finds any, keeping only the problems
// every look found: another program writes a memo's blocks and the header's next free block
// before the record that names them, so a look in between sees a passing disagreement.
std::vector<std::string> SettledMemoProblems(dbf::TDbfFile& table);

}  // namespace xdbf::tool
