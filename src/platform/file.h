// Files with Windows-style sharing and region locks, on POSIX open-file-description locks.
//
// Sharing is emulated with a lock on one reserved byte far past any data: a read-write handle
// in shared use holds a read lock on it, an exclusive handle a write lock, a read-only handle
// none. So an exclusive open fails while another handle can write, a shared writer fails while
// an exclusive handle exists, and readers always open. Locks belong to the open file, not the
// process: two handles in one process exclude each other, and a forked child must open its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_mapping.h"
#include "platform/stream.h"

namespace xdbf::platform {

enum class FileSharing {
  kExclusive,  // read-write; others may only read
  kShared,     // read-write; others may read and write
  kReadOnly,   // read only; others may read and write
};

// The reserved byte that carries the sharing mode.
inline constexpr uint64_t kSharingLockOffset = 0xFFFFFFF0;

class TFileStream : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened or its sharing is refused.
  static std::unique_ptr<TFileStream> Open(const std::string& path, FileSharing sharing);
  // Makes an empty file (an existing one is kept as it is); EFOpenError on failure.
  static void CreateEmpty(const std::string& path);
  // Makes a new empty file, never touching one that exists: false then. Other failures raise
  // Exception "PATH: reason".
  static bool CreateNew(const std::string& path);

  // Adopts an open descriptor.
  TFileStream(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t ReadAt(uint64_t pos, void* buffer, size_t size) override;
  bool CanMap() override;
  size_t ReadAtMapped(uint64_t pos, void* buffer, size_t size) override;
  size_t WriteAt(uint64_t pos, const void* buffer, size_t size) override;
  uint64_t Size() override;
  bool SetSize(uint64_t size) override;
  bool Sync() override;
  LockResult LockRegion(uint64_t offset, uint64_t length) override;
  bool UnlockRegion(uint64_t offset, uint64_t length) override;
  bool IsRegionLockedByOther(uint64_t offset, uint64_t length) override;

  int Descriptor() const { return fd_; }

 private:
  enum class Mapping { kUntried, kUsed, kRefused };

  int fd_;
  bool writable_;
  Mapping mapping_state_ = Mapping::kUntried;
  std::unique_ptr<TFileMapping> mapping_;
};

}  // namespace xdbf::platform
