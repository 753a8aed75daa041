// TxDbf: construction, where the table is and the settings read before it opens. The other
// table_dataset_*.cc files hold the dataset's other concerns, one each.
#include "dataset/table_dataset.h"

#include <string>

#include "dataset/blob_stream.h"
#include "dataset/record_buffer.h"
#include "dbf/dbf_globals.h"
#include "index/index_engine.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/text.h"

namespace xdbf::dataset {
namespace {

// The folder relative to base unless it is absolute, expanded, with a trailing delimiter.
std::string ResolveFolder(const std::string& base, const std::string& folder) {
  std::string result;
  if (platform::IsPathAbsolute(folder)) {
    result = folder;
  } else if (!base.empty()) {
    result = platform::ExpandFileName(base + "/" + folder);
  } else {
    result = platform::ExpandFileName(folder);
  }
  return result.empty() ? result : platform::IncludeTrailingPathDelimiter(result);
}

}  // namespace

TxDbf::TxDbf() {
  dbf::TDbfGlobals::Instance();
  // Tables opened here keep their index files.
  index::RegisterIndexEngine();
  SetBookmarkSize(static_cast<int>(kBookmarkSize));
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { CancelKeyRange(); };
  SetFilePath("");
}

TxDbf::~TxDbf() {
  destroying_ = true;
  master_link_.SetDataSource(nullptr);
  Close();
}

// --- Where the table is ---

void TxDbf::SetTableName(std::string_view name) {
  const std::string folder = platform::ExtractFilePath(name);
  table_name_ = platform::ExtractFileName(name);
  if (!folder.empty()) SetFilePath(folder);
}

void TxDbf::SetFilePath(std::string_view path) {
  CheckInactive();
  const std::string value(path);
  file_path_ = value.empty() ? value : platform::IncludeTrailingPathDelimiter(value);
  file_path_full_ = platform::IsPathAbsolute(value)
                        ? platform::IncludeTrailingPathDelimiter(value)
                        : ResolveFolder(platform::ProgramFolder(), file_path_);
}

std::string TxDbf::ResolveIndexName(std::string_view name) const {
  const std::string trimmed = platform::Trim(name);
  if (platform::ExtractFileExt(trimmed).empty()) return trimmed;
  return ResolveFolder(file_path_full_, platform::ExtractFilePath(trimmed)) +
         platform::ExtractFileName(trimmed);
}

// --- Settings ---

void TxDbf::SetTableLevel(int level) {
  // Only the numbers of known levels; VersionOfTableLevel takes any other for level 4.
  if (dbf::TableLevelOf(dbf::VersionOfTableLevel(level)) != level) return;
  if (level == table_level_) return;
  CheckInactive();
  table_level_ = level;
}

void TxDbf::SetShowDeleted(bool on) {
  if (on == show_deleted_) return;
  show_deleted_ = on;
  if (cursor_ != nullptr) Refresh();
}

std::string TxDbf::Version() const {
  // The run-time library pads "%.2d" with zeros ("%02d" would pad with a blank).
  return platform::Format("%d.%.2d", {6, 9});
}

}  // namespace xdbf::dataset
