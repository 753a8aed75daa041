// Reading commands open tables read-only, and only an open for writing repairs an index a
// dead writer left half changed: without this, `dump --index` or `check` after a crash would
// read tags that disagree with the records until some writer came along.

#include <cstdio>

#include "index/index_engine.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {

std::unique_ptr<dbf::TDbfFile> RepairIndexLeftMidChange(std::unique_ptr<dbf::TDbfFile> table) {
  index::TIndexFile* index = index::ProductionIndexFile(*table);
  if (index == nullptr || !index->LeftMidChange()) return table;
  const std::string path = table->FileName();
  const std::string index_name = index->FileName();
  const dbf::TPagedFileMode mode = table->Mode();
  const int code_page = table->UseCodePage();
  table.reset();
  bool repaired = false;
  try {
    dbf::TDbfFile writer;
    writer.SetFileName(path);
    writer.SetMode(dbf::TPagedFileMode::ReadWriteOpen);
    writer.Open();
    index::TIndexFile* opened = index::ProductionIndexFile(writer);
    repaired = opened != nullptr && opened->RepairedAtOpen();
  } catch (const std::exception& e) {
    std::fprintf(stderr,
                 "xdbf: warning: %s was left in the middle of a change by a process that "
                 "died, and could not be repaired: %s; its tags may disagree with the records\n",
                 index_name.c_str(), e.what());
  }
  if (repaired) {
    std::fprintf(stderr,
                 "xdbf: %s was left in the middle of a change by a process that died; its "
                 "tags were rebuilt\n",
                 index_name.c_str());
  }
  auto reopened = std::make_unique<dbf::TDbfFile>();
  reopened->SetFileName(path);
  reopened->SetMode(mode);
  reopened->Open();
  reopened->SetUseCodePage(code_page);
  return reopened;
}

}  // namespace xdbf::tool
