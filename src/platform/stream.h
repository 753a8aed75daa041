// A random-access byte stream: the file under every engine file, or memory for temporary tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xdbf::platform {

enum class LockResult {
  kGranted,
  kViolation,  // another handle holds an overlapping lock
  kFailed,     // the lock call itself failed
};

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to size bytes at pos; fewer at the end of the stream, 0 past it.
  virtual size_t ReadAt(uint64_t pos, void* buffer, size_t size) = 0;
  // Whether ReadAtMapped serves reads from a memory mapping that shows every write at once.
  virtual bool CanMap() { return false; }
  // Reads like ReadAt, from the mapping where CanMap: no system call per record on walks.
  virtual size_t ReadAtMapped(uint64_t pos, void* buffer, size_t size) {
    return ReadAt(pos, buffer, size);
  }
  // Writes size bytes at pos and answers how many were written (fewer on failure).
  virtual size_t WriteAt(uint64_t pos, const void* buffer, size_t size) = 0;
  virtual uint64_t Size() = 0;
  // Cuts or extends (with zeros) the stream; false when that failed.
  virtual bool SetSize(uint64_t size) = 0;
  // Puts every write made so far on the disk, so that a power cut keeps it; false when that
  // failed. Streams that live in memory have nothing to put there.
  virtual bool Sync() { return true; }

  // Byte-range locks between handles; streams nobody else can see grant them at once.
  virtual LockResult LockRegion(uint64_t /*offset*/, uint64_t /*length*/) {
    return LockResult::kGranted;
  }
  virtual bool UnlockRegion(uint64_t /*offset*/, uint64_t /*length*/) { return true; }
  // Whether another handle holds a lock overlapping the range; takes no lock itself.
  virtual bool IsRegionLockedByOther(uint64_t /*offset*/, uint64_t /*length*/) { return false; }
};

class TMemoryStream : public TStream {
 public:
  size_t ReadAt(uint64_t pos, void* buffer, size_t size) override;
  size_t WriteAt(uint64_t pos, const void* buffer, size_t size) override;
  uint64_t Size() override { return data_.size(); }
  bool SetSize(uint64_t size) override;

 private:
  std::vector<uint8_t> data_;
};

}  // namespace xdbf::platform
