#include "tools/xdbf/writable_table.h"

#include <cstdio>
#include <stdexcept>

#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/table_index.h"
#include "platform/path.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

// Raises for a table the tool must not write: one the engine cannot use or reads only
// best-effort (sizes its descriptors contradict), or one whose index file would be left
// behind. (Fields reaching past the record are refused by the engine.)
void CheckWritable(dbf::TDbfFile& table) {
  if (table.ForceClose() || table.LayoutDamaged() || table.RecordSize() == 0 ||
      table.FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  // An index file the table announces but no index engine keeps would be left behind by
  // every appended record.
  using dbf::header_layout::kProductionIndexFlag;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  const std::string index_name =
      platform::ChangeFileExt(table.FileName(), foxpro ? ".cdx" : ".mdx");
  if (table.HeaderSize() > kProductionIndexFlag && table.Header()[kProductionIndexFlag] != 0 &&
      table.ProductionIndex() == nullptr && platform::FileExists(index_name)) {
    throw std::runtime_error(table.FileName() + ": its index file " + index_name +
                             " is in a format this program does not keep up to date; "
                             "nothing written");
  }
}

// Whether the table announces a production index whose file is missing. Opening for writing
// would drop the announcement, and every tag with it, without a word.
bool AnnouncedIndexIsMissing(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::TPagedFileMode::ReadOnly);
  bool missing = false;
  table.SetOnIndexMissing([&missing](bool& delete_link) {
    missing = true;
    delete_link = true;  // read-only: nothing is written
  });
  table.Open();
  return missing;
}

}  // namespace

std::unique_ptr<dataset::TxDbf> OpenForWriting(const std::string& path, bool show_deleted,
                                               bool drop_missing_index) {
  // Made first: it installs the index engine, so the tables' index files open and are kept.
  auto table = std::make_unique<dataset::TxDbf>();
  // Opening for writing already rewrites the header, so the table is looked at read-only first.
  CheckWritable(*OpenForReading(path, 0));
  if (AnnouncedIndexIsMissing(path)) {
    const std::string index_name = dbf::ProductionIndexFileName(path);
    if (!drop_missing_index) {
      throw std::runtime_error(path + ": its index file " + index_name +
                               " is missing; nothing written (--drop-missing-index writes "
                               "without it, and the table then no longer announces it)");
    }
    std::fprintf(stderr,
                 "xdbf: %s: its index file %s is missing; the table no longer announces it\n",
                 path.c_str(), index_name.c_str());
  }
  table->SetTableName(platform::ExpandFileName(path));
  table->SetShowDeleted(show_deleted);
  table->Open();
  if (!table->Active()) dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  CheckWritable(*table->DbfFile());
  if (!table->CanModify())
    throw std::runtime_error(
        path + ": the table's code page has no conversion here; it cannot be changed");
  return table;
}

void GotoRecord(dataset::TxDbf& table, const std::string& path, int64_t record) {
  const int64_t count = table.RecordCount();
  if (record < 1 || record > count) {
    throw std::runtime_error(path + ": no record " + std::to_string(record) + " (the table has " +
                             std::to_string(count) + ")");
  }
  table.GotoRecord(static_cast<int32_t>(record));
}

}  // namespace xdbf::tool
