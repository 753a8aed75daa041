// The names under which a table finds its index files.
#include <algorithm>
#include <string>

#include "dbf/dbf_file.h"
#include "platform/text_case.h"

namespace xdbf::dbf {

// Compares names case-insensitively and goes through the entries in the order they were added. If
// a name was registered more than once, the first match wins. Returns nullptr when no entry
// matches.
TTableIndexFile* TDbfFile::IndexFileByName(std::string_view name) const {
  for (const TIndexName& entry : index_names_)
    if (platform::SameTextIgnoreCase(entry.name, name)) return entry.file;
  return nullptr;
}

// The table takes ownership of the file. The returned pointer stays valid while the file is in
// index_files_, because only the unique_ptr moves when the vector grows.
TTableIndexFile* TDbfFile::AddIndexFile(std::unique_ptr<TTableIndexFile> file) {
  index_files_.push_back(std::move(file));
  return index_files_.back().get();
}

void TDbfFile::AddIndexName(std::string name, TTableIndexFile* file) {
  index_names_.push_back(TIndexName{std::move(name), file});
}

void TDbfFile::RemoveIndexName(std::string_view name, TTableIndexFile* file) {
  // Scans from the back, so that when the same name and file pair was added twice the most recent
  // entry goes. At most one entry is removed, and nothing happens when none matches both the file
  // and the name.
  for (size_t i = index_names_.size(); i-- > 0;) {
    if (index_names_[i].file == file && platform::SameTextIgnoreCase(index_names_[i].name, name)) {
      index_names_.erase(index_names_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

std::unique_ptr<TTableIndexFile> TDbfFile::DetachIndexFile(TTableIndexFile* file) {
  // Drops every name that points at the file before ownership is given up, so IndexFileByName can
  // no longer return it.
  std::erase_if(index_names_, [&](const TIndexName& entry) { return entry.file == file; });
  if (production_index_ == file) production_index_ = nullptr;
  auto it = std::find_if(index_files_.begin(), index_files_.end(),
                         [&](const auto& index) { return index.get() == file; });
  // For a file this table does not own, the result is nullptr, but its names and production mark
  // have already been cleared above.
  if (it == index_files_.end()) return nullptr;
  std::unique_ptr<TTableIndexFile> detached = std::move(*it);
  index_files_.erase(it);
  return detached;
}

}  // namespace xdbf::dbf
