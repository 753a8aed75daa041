// Verification of an index file against its table, for `xdbf check` and the tests.
//
// It reads the file's bytes itself, not through TIndexFile's node objects and walks, so a
// fault in those cannot hide a fault in the file. Per tag it checks: the tag header's geometry
// and counters; every node (within the file and below the file's page count, entry count
// within the node, no page reached twice, all leaves at one depth, no empty node linked into a
// tag that has keys); key order inside and across nodes; each branch key equal to the last key
// of its subtree; and every record present exactly once with the key its record gives.
// Records marked deleted keep their keys, except in distinct tags, where they have none. A
// distinct tag holds one record per key, so a record without an entry is correct there when
// another record holds its key; a unique tag may also have lost a record's entry to a record
// that has since changed its key, so there only the entries themselves are checked (each key
// once, each with the key its record gives). A tag with a FOR condition holds exactly the
// records the condition accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"

namespace xdbf::index {

struct TTagCheck {
  std::string name;
  std::string expression;
  std::string filter;  // the FOR condition; empty when every record has a key
  int64_t keys = 0;    // entries found in the tree
  int depth = 0;       // levels, 1 for a root leaf
  std::vector<std::string> problems;
  // Problems found beyond those kept in the list.
  int64_t more_problems = 0;

  bool ok() const { return problems.empty() && more_problems == 0; }
};

struct TIndexCheck {
  std::vector<std::string> problems;  // of the file as a whole
  std::vector<TTagCheck> tags;

  bool ok() const {
    if (!problems.empty()) return false;
    for (const TTagCheck& tag : tags)
      if (!tag.ok()) return false;
    return true;
  }
};

// The table must be open; the index file is opened read-only by name (".mdx": a multiple-tag
// file, any other extension: a single-index file). Never raises for a damaged file: problems
// are reported; a file that cannot be opened is one problem.
TIndexCheck CheckIndexFile(dbf::TDbfFile& table, const std::string& file_name);

}  // namespace xdbf::index
