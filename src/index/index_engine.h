// The index engine as the table file and its users see it.
//
// Call RegisterIndexEngine() once at start-up (the tool, the dataset layer and the tests do):
// it installs the factory through which TDbfFile opens a table's production index. Without it
// tables open without their index files and record changes do not maintain them.
//
// The table keeps a registry of its index files and of the names that select them (tags of
// the production ".mdx" file, names of other index files). OpenIndexFile attaches files and
// creates tags; RebuildTags fills tags from the records.
#pragma once

#include <string>
#include <string_view>

#include "dbf/dbf_file.h"
#include "dbf/table_index.h"
#include "index/index_file.h"

namespace xdbf::index {

// Installs the index file factory of the table engine; calling it again changes nothing.
void RegisterIndexEngine();

// The paged-file mode of an index file for a table opened in table_mode, when the index is
// opened to read its tags or to create a tag.
dbf::TPagedFileMode IndexFileMode(dbf::TPagedFileMode table_mode, bool create_tag);

// The index file registered under the name (ignoring case), or nullptr.
TIndexFile* IndexFileByName(const dbf::TDbfFile& table, std::string_view name);
// The table's production index, or nullptr.
TIndexFile* ProductionIndexFile(dbf::TDbfFile& table);

// Attaches an index file or a tag of the production file to the table, creating it when asked
// (or when it does not exist and a key expression is given), and fills a created tag from every
// record. A name without extension is a tag of the production file (the table's name with
// ".mdx", created with the first tag); a name with an extension is a single-index file.
// Re-creating an existing tag of the production file needs the table open for exclusive use;
// creating a tag otherwise takes exclusive use for the duration. Errors undo what was attached
// and reach the caller; answers the file, or nullptr when none was attached. progress, when
// given, follows the filling of a created tag (see TIndexFile::SetFillProgress), also when the
// file is made by this call.
TIndexFile* OpenIndexFile(dbf::TDbfFile& table, const std::string& index_name,
                          const std::string& expression, bool create, dbf::TIndexOptions options,
                          const TIndexFile::TFillProgress& progress = {});

// Fills one tag (tag_name given: it is emptied first) or every tag of the file (the file is
// initialised first, so it shrinks to what the tags need) from the table's records. An error
// while filling deletes the selected tag and reaches the caller.
void RebuildTags(dbf::TDbfFile& table, TIndexFile& file, const std::string& tag_name);

}  // namespace xdbf::index
