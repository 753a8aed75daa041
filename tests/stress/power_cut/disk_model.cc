/*
 * Models one folder from a scan taken before a run and the calls recorded during it, and produces
 * the folder a power cut at any point could leave. The constructor replays every call once through
 * a name tree, maps each (device, inode) pair and each path to a model inode index, and files each
 * call under its inode or list: writes and truncates, file syncs, folder syncs, global syncs and
 * name changes. StateAt picks the folder changes that survive a cut and walks the resulting tree,
 * asking ContentAt for each file's bytes. Both draw on the caller's generator only for kRandom, in
 * a fixed order, so a seed reproduces a state.
 */
#include "stress/power_cut/disk_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace xdbf::stress::power_cut {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses lstat, so a symbolic link is identified by itself, not by its target. A failure throws
// instead of returning a zero id.
std::pair<uint64_t, uint64_t> IdOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A path relative to the recorded folder, split into its folder's path and its name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  // For example, "a/b/c" gives {"a/b", "c"} and "x" gives {"", "x"}, where "" names the recorded
  // folder itself.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A truncate shortens the content or pads it with zeros. A write first grows the content to offset
// + size, so a write past the end leaves a zero gap: 10 bytes, then 3 written at 20, gives 23
// bytes with bytes 10 to 19 zero.
void ApplyChange(std::string& content, const TCall& call) {
  if (call.kind == TCallKind::kTruncate) {
    content.resize(static_cast<size_t>(call.offset));
    return;
  }
  const size_t end = static_cast<size_t>(call.offset) + call.data.size();
  if (end > content.size()) content.resize(end);
  std::memcpy(content.data() + call.offset, call.data.data(), call.data.size());
}

// The pages the change alters, first and past the last; a page partly beyond the end of the
// file reads as zeros there.
std::pair<size_t, size_t> PagesChanged(const std::string& before, const TCall& call) {
  // `before` must be the content before the call is applied, because a truncate's range runs
  // between the old and new lengths. Cutting 5000 bytes to 100 gives pages {0, 2}.
  if (call.kind == TCallKind::kTruncate) {
    const size_t to = static_cast<size_t>(call.offset), from = before.size();
    if (to == from) return {0, 0};
    return {std::min(to, from) / kPageSize, (std::max(to, from) - 1) / kPageSize + 1};
  }
  // An empty write or an unchanged length alters no page and gives the empty range {0, 0}. A
  // 10-byte write at 4090 spans pages 0 and 1, giving {0, 2}.
  if (call.data.empty()) return {0, 0};
  const size_t first = static_cast<size_t>(call.offset);
  return {first / kPageSize, (first + call.data.size() - 1) / kPageSize + 1};
}

// Always returns a full page, zero-filled past the end of the content, so a page wholly beyond the
// end is all zeros.
std::string Page(const std::string& content, size_t page) {
  std::string bytes(kPageSize, '\0');
  const size_t start = page * kPageSize;
  if (start < content.size())
    std::memcpy(bytes.data(), content.data() + start, std::min(kPageSize, content.size() - start));
  return bytes;
}

}  // namespace

TFolderScan ScanFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  TFolderScan scan;
  // The folder's own id is stored under "" so that an fsync of the folder itself can be matched to
  // the root inode.
  scan.ids[""] = IdOf(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().lexically_relative(folder).string();
    scan.ids[path] = IdOf(entry.path().string());
    // Only directories become nullopt. Every other entry is read as a file.
    if (entry.is_directory()) {
      scan.image[path] = std::nullopt;
    } else {
      scan.image[path] = ReadBytes(entry.path().string());
    }
  }
  return scan;
}

void WriteFolder(const TFolderImage& image, const std::string& folder) {
  namespace fs = std::filesystem;
  for (const auto& [path, content] : image) {
    const fs::path full = fs::path(folder) / path;
    if (!content) {
      fs::create_directories(full);
      continue;
    }
    // Parents are created even though the map's order already lists a folder before its contents,
    // so a file whose folder has no entry of its own can still be written.
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content->data(), static_cast<std::streamsize>(content->size()));
    if (!out) throw std::runtime_error("cannot write " + full.string());
  }
}

// Returns an empty string when the images match. Otherwise it describes the first mismatch in path
// order: a missing entry, a file against a folder, or different bytes with the first differing
// offset ("abc" against "abd" gives 2, "ab" against "abc" gives 2). Only after that does it report
// a path found only in actual.
std::string DescribeDifference(const TFolderImage& expected, const TFolderImage& actual) {
  for (const auto& [path, content] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) return path + " is missing";
    if (content.has_value() != it->second.has_value())
      return path + " is a " + (content ? "file" : "folder") + " in one, not in the other";
    if (!content || *content == *it->second) continue;
    const std::string& a = *content;
    const std::string& b = *it->second;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return path + ": " + std::to_string(a.size()) + " bytes against " + std::to_string(b.size()) +
           ", first difference at " + std::to_string(at);
  }
  for (const auto& entry : actual)
    if (!expected.contains(entry.first)) return entry.first + " should not be there";
  return "";
}

// Inode 0 is always the recorded folder. Other indexes follow the scan's path order and then the
// order of the create calls.
TDiskModel::TDiskModel(const TFolderScan& before, std::vector<TCall> calls)
    : calls_(std::move(calls)) {
  std::map<std::pair<uint64_t, uint64_t>, int> by_id;
  std::map<std::string, int> by_path;
  inodes_.push_back({true, "", {}, {}});
  by_id[before.ids.at("")] = 0;
  by_path[""] = 0;
  // Every folder gets an entry in the tree, even when empty, so resolve and StateAt see it.
  initial_tree_[0];
  for (const auto& [path, content] : before.image) {  // a folder sorts before what it holds
    const auto [folder, name] = SplitPath(path);
    const int inode = static_cast<int>(inodes_.size());
    inodes_.push_back({!content.has_value(), content.value_or(""), {}, {}});
    // by_path.at throws if a parent was not scanned before its contents.
    initial_tree_[by_path.at(folder)][name] = inode;
    if (!content) initial_tree_[inode];
    by_path[path] = inode;
    by_id[before.ids.at(path)] = inode;
  }

  // The calls replayed whole, to know which file and folder each one names.
  TTree tree = initial_tree_;
  // Walks the tree as replayed so far from the root, one component at a time, so a path resolves
  // to what it named when the call was made. "" resolves to 0.
  const auto resolve = [&tree](const std::string& path) {
    int at = 0;
    std::string rest = path;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string part = rest.substr(0, slash);
      rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
      auto folder = tree.find(at);
      if (folder == tree.end() || !folder->second.contains(part))
        throw std::runtime_error("the calls name " + path + ", which the model does not have");
      at = folder->second.at(part);
    }
    return at;
  };
  // Ids come from the scan or from earlier create calls. A write or sync to any other file is
  // rejected.
  const auto inode_of = [&](const TCall& call) {
    auto it = by_id.find({call.device, call.inode});
    if (it == by_id.end())
      throw std::runtime_error("a change to a file the recording did not see created: " +
                               DescribeCall(call));
    return it->second;
  };
  for (size_t i = 0; i < calls_.size(); ++i) {
    const TCall& call = calls_[i];
    switch (call.kind) {
      case TCallKind::kWrite:
      case TCallKind::kTruncate: {
        const int inode = inode_of(call);
        if (inodes_[static_cast<size_t>(inode)].is_folder)
          throw std::runtime_error("a write to a folder: " + DescribeCall(call));
        inodes_[static_cast<size_t>(inode)].changes.push_back(i);
        break;
      }
      case TCallKind::kSync: {
        const int inode = inode_of(call);
        if (inodes_[static_cast<size_t>(inode)].is_folder) {
          folder_syncs_.emplace_back(i, inode);
        } else {
          inodes_[static_cast<size_t>(inode)].syncs.push_back(i);
        }
        break;
      }
      case TCallKind::kSyncAll:
        sync_alls_.push_back(i);
        break;
      case TCallKind::kCreate: {
        const auto [folder, name] = SplitPath(call.path);
        // The new inode's index is the vector's size before the push. The name inode and the tree
        // entry are added before Apply inserts the name.
        TFolderChange change{i,  call.kind, resolve(folder), static_cast<int>(inodes_.size()), name,
                             -1, ""};
        inodes_.push_back({call.is_folder, "", {}, {}});
        if (call.is_folder) tree[change.name_inode];
        // This replaces any earlier mapping of the same (device, inode), so later writes go to the
        // newest file with that number.
        by_id[{call.device, call.inode}] = change.name_inode;
        Apply(tree, change);
        folder_changes_.push_back(change);
        break;
      }
      case TCallKind::kRemove:
      case TCallKind::kRename: {
        const auto [folder, name] = SplitPath(call.path);
        // The source path resolves before Apply removes it. Apply then checks that the name still
        // maps to that inode.
        TFolderChange change{i, call.kind, resolve(folder), resolve(call.path), name, -1, ""};
        if (call.kind == TCallKind::kRename) {
          const auto [to_folder, to_name] = SplitPath(call.data);
          change.to_folder = resolve(to_folder);
          change.to_name = to_name;
        }
        Apply(tree, change);
        folder_changes_.push_back(change);
        break;
      }
      case TCallKind::kReport:
        break;
      case TCallKind::kError:
        // The model cannot follow a run that failed, so the whole recording is refused.
        throw std::runtime_error("the recorded process: " + call.data);
    }
  }
}

// Throws std::logic_error if a create finds the name taken, or if a remove or rename finds the
// name missing or mapped to another inode.
void TDiskModel::Apply(TTree& tree, const TFolderChange& change) {
  std::map<std::string, int>& names = tree[change.folder];
  switch (change.kind) {
    case TCallKind::kCreate:
      if (!names.emplace(change.name, change.name_inode).second)
        throw std::logic_error("created twice: " + change.name);
      break;
    case TCallKind::kRemove:
    case TCallKind::kRename: {
      auto it = names.find(change.name);
      if (it == names.end() || it->second != change.name_inode)
        throw std::logic_error("the folder change finds no " + change.name);
      names.erase(it);
      if (change.kind == TCallKind::kRename)
        tree[change.to_folder][change.to_name] = change.name_inode;
      break;
    }
    default:
      throw std::logic_error("not a folder change");
  }
}

// Returns the latest file or global sync before the cut, or 0 when there is none. That is harmless
// because no change index is below 0, so nothing counts as synced.
size_t TDiskModel::LastSyncBefore(const TInode& inode, size_t cut) const {
  size_t last = 0;
  for (size_t sync : inode.syncs)
    if (sync < cut) last = std::max(last, sync);
  for (size_t sync : sync_alls_)
    if (sync < cut) last = std::max(last, sync);
  return last;
}

std::string TDiskModel::ContentAt(const TInode& inode, size_t cut, TCutVariant variant,
                                  std::mt19937_64& rng) const {
  const size_t sync = LastSyncBefore(inode, cut);
  // Changes before the sync index are on the disk whatever happens. Only the later ones are
  // uncertain.
  std::string synced = inode.initial;
  size_t next = 0;
  for (; next < inode.changes.size() && inode.changes[next] < sync; ++next)
    ApplyChange(synced, calls_[inode.changes[next]]);
  if (variant == TCutVariant::kOnlySynced) return synced;

  std::string current = synced;
  // Holds the synced length and then the length after each later change. All of them are candidate
  // lengths after the cut, and repeats weigh a length more.
  std::vector<size_t> lengths = {synced.size()};
  std::map<size_t, std::vector<std::string>> versions;  // page -> its versions since the sync
  for (; next < inode.changes.size() && inode.changes[next] < cut; ++next) {
    const TCall& call = calls_[inode.changes[next]];
    // The range is taken before ApplyChange, because a truncate's range depends on the old length.
    const auto [first, past] = PagesChanged(current, call);
    ApplyChange(current, call);
    lengths.push_back(current.size());
    // Snapshots are taken after each change, so every version a page passed through is available.
    if (variant == TCutVariant::kRandom)
      for (size_t page = first; page < past; ++page) versions[page].push_back(Page(current, page));
  }
  if (variant == TCutVariant::kEverything) return current;

  // The draws come in a fixed order: the length first, then one for each page inside it that was
  // changed since the sync.
  const size_t length = lengths[rng() % lengths.size()];
  std::string result(length, '\0');
  for (size_t page = 0; page * kPageSize < length; ++page) {
    std::string bytes;
    auto it = versions.find(page);
    // Pick 0 keeps the synced page. For example, a page written twice since the sync gives picks 0
    // to 2. An unchanged page takes no draw.
    const size_t pick = it == versions.end() ? 0 : rng() % (it->second.size() + 1);
    bytes = pick == 0 ? Page(synced, page) : it->second[pick - 1];
    std::memcpy(result.data() + page * kPageSize, bytes.data(),
                std::min(kPageSize, length - page * kPageSize));
  }
  return result;
}

TFolderImage TDiskModel::StateAt(size_t cut, TCutVariant variant, std::mt19937_64& rng) const {
  // Folder changes: durable when a later fsync (before the cut) of a folder they touch made
  // them so, and so is every earlier change they depend on.
  std::vector<const TFolderChange*> made;
  // Folder changes are already in call order, so made stays in order.
  for (const TFolderChange& change : folder_changes_)
    if (change.at < cut) made.push_back(&change);
  // A change is made durable by an fsync of that folder, or by any global sync, after the change
  // and before the cut.
  const auto synced_after = [&](int folder, size_t at) {
    for (const auto& [sync, synced_folder] : folder_syncs_)
      if (synced_folder == folder && sync > at && sync < cut) return true;
    for (size_t sync : sync_alls_)
      if (sync > at && sync < cut) return true;
    return false;
  };
  std::vector<bool> durable(made.size());
  std::set<int> forced;  // folders and files a durable change depends on
  // The walk goes backward so that a durable change can force every earlier change that shares a
  // folder or inode with it. For example, create "d" at call 3, create "d/f" at call 5, fsync of d
  // at call 7, cut at 9: the change at 5 is durable and forces d's inode, so the change at 3 is
  // kept even though the root was never synced.
  for (size_t j = made.size(); j-- > 0;) {
    const TFolderChange& change = *made[j];
    std::vector<int> keys = {change.folder, change.name_inode};
    if (change.to_folder >= 0) keys.push_back(change.to_folder);
    bool is_durable = synced_after(change.folder, change.at) ||
                      (change.to_folder >= 0 && synced_after(change.to_folder, change.at));
    for (int key : keys) is_durable = is_durable || forced.contains(key);
    if (!is_durable) continue;
    durable[j] = true;
    forced.insert(keys.begin(), keys.end());
  }
  size_t undurable = static_cast<size_t>(std::count(durable.begin(), durable.end(), false));
  // Random mode keeps 0 to all of the undurable changes. The same count serves as a prefix in call
  // order in the replay below.
  size_t keep = variant == TCutVariant::kEverything   ? undurable
                : variant == TCutVariant::kOnlySynced ? 0
                                                      : rng() % (undurable + 1);
  // Durable changes are always applied. Undurable ones are applied only until keep runs out, so
  // the kept ones are the earliest.
  TTree tree = initial_tree_;
  for (size_t j = 0; j < made.size(); ++j) {
    if (!durable[j]) {
      if (keep == 0) continue;
      --keep;
    }
    Apply(tree, *made[j]);
  }

  TFolderImage image;
  // A depth-first walk with a stack of (folder inode, path prefix). Root entries get no prefix,
  // and deeper ones are joined with "/".
  std::vector<std::pair<int, std::string>> folders = {{0, ""}};
  while (!folders.empty()) {
    const auto [folder, prefix] = folders.back();
    folders.pop_back();
    for (const auto& [name, inode] : tree[folder]) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      const TInode& node = inodes_[static_cast<size_t>(inode)];
      if (node.is_folder) {
        image[path] = std::nullopt;
        folders.emplace_back(inode, path);
      } else {
        // ContentAt uses the same cut for every file, so each file's syncs and writes are judged
        // up to that point.
        image[path] = ContentAt(node, cut, variant, rng);
      }
    }
  }
  return image;
}

}  // namespace xdbf::stress::power_cut
