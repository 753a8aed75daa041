// The calls a recorded process made on the files of one folder, in the order it made them:
// what the disk model replays to build the folder a power cut could leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xdbf::stress::power_cut {

enum class TCallKind : uint32_t {
  kWrite,     // bytes written to a file at an offset
  kTruncate,  // a file's length set (ftruncate, truncate, O_TRUNC)
  kSync,      // fsync or fdatasync of a file or of a folder
  kSyncAll,   // sync or syncfs: everything written so far is on the disk
  kCreate,    // a new file or folder in a folder
  kRemove,    // a name taken out of its folder (unlink, rmdir, remove)
  kRename,    // a name moved, replacing what the target named
  kReport,    // what the operation told its user at this point
  kError,     // the recorded process failed, or made a call the model cannot follow
};

struct TCall {
  TCallKind kind = TCallKind::kError;
  // The file written, truncated or synced, or the entry created (st_dev, st_ino).
  uint64_t device = 0;
  uint64_t inode = 0;
  bool is_folder = false;
  int64_t offset = 0;  // of a write; the new length of a truncate
  // Relative to the recorded folder: the entry created or removed, a rename's source; for
  // calls on an open file, its name at the time (for messages only).
  std::string path;
  // The bytes written; a rename's target; the text of a report or an error.
  std::string data;
};

std::string EncodeCall(const TCall& call);
// Raises std::runtime_error on a log cut short.
std::vector<TCall> DecodeCalls(const std::string& bytes);

// One line for messages: "pwrite reestr.mdx at 1024, 512 bytes", "fsync reestr.dbf", ...
std::string DescribeCall(const TCall& call);

}  // namespace xdbf::stress::power_cut
