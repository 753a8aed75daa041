// What a power cut leaves on the disk, after SQLite's crash test: the OS loses every write it
// had not yet put on the disk, in any order, except those made before an fsync or fdatasync of
// that file; names created, removed or moved in a folder survive in order, up to the last
// fsync of the folder, and a random part of those after it.
//
// For a cut after call k, each file holds what it held before the run plus every write and
// truncate made before its last sync (before k), in order; each 4 KiB page written after that
// sync holds one of its versions since (or the synced one), chosen at random, and the length
// is the synced one or any later one. Folder changes made durable by an fsync of a folder
// they touch are there (with every earlier change they depend on: the same folder, the same
// file); of the others, a random prefix in the order they were made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "stress/power_cut/call_log.h"

namespace xdbf::stress::power_cut {

inline constexpr size_t kPageSize = 4096;

// A folder's files and subfolders, by path relative to it; a subfolder maps to nullopt.
using TFolderImage = std::map<std::string, std::optional<std::string>>;

struct TFolderScan {
  TFolderImage image;
  // (st_dev, st_ino) of every entry, and of the folder itself under "".
  std::map<std::string, std::pair<uint64_t, uint64_t>> ids;
};

TFolderScan ScanFolder(const std::string& folder);
// Makes the files and subfolders of the image in an existing, empty folder.
void WriteFolder(const TFolderImage& image, const std::string& folder);
// "reestr.dbf: 1234 bytes, reestr.mdx: 2048 bytes" and the first difference.
std::string DescribeDifference(const TFolderImage& expected, const TFolderImage& actual);

enum class TCutVariant {
  kOnlySynced,  // nothing unsynced reached the disk
  kEverything,  // everything reached it, as when only the process died
  kRandom,
};

class TDiskModel {
 public:
  // Raises std::runtime_error when a call names a file or folder the model does not know (a
  // change the recording missed).
  TDiskModel(const TFolderScan& before, std::vector<TCall> calls);

  const std::vector<TCall>& Calls() const { return calls_; }
  // The folder on the disk after a power cut once the first `cut` calls were made.
  TFolderImage StateAt(size_t cut, TCutVariant variant, std::mt19937_64& rng) const;

 private:
  struct TInode {
    bool is_folder = false;
    std::string initial;
    std::vector<size_t> changes;  // kWrite and kTruncate calls, in order
    std::vector<size_t> syncs;
  };
  struct TFolderChange {
    size_t at = 0;
    TCallKind kind = TCallKind::kCreate;
    int folder = 0, name_inode = 0;
    std::string name;
    int to_folder = -1;  // a rename's target folder and name
    std::string to_name;
  };
  using TTree = std::map<int, std::map<std::string, int>>;  // folder -> name -> inode

  std::string ContentAt(const TInode& inode, size_t cut, TCutVariant variant,
                        std::mt19937_64& rng) const;
  size_t LastSyncBefore(const TInode& inode, size_t cut) const;
  static void Apply(TTree& tree, const TFolderChange& change);

  std::vector<TCall> calls_;
  std::vector<TInode> inodes_;
  TTree initial_tree_;
  std::vector<TFolderChange> folder_changes_;
  std::vector<std::pair<size_t, int>> folder_syncs_;  // (call, folder inode)
  std::vector<size_t> sync_alls_;
};

}  // namespace xdbf::stress::power_cut
