// A read-only shared memory mapping of an open file, for reading records at memory speed.
//
// A shared mapping shows every write to the file as soon as it is made, by this process or
// another, only where the kernel keeps mappings and the file's pages one cache: local file
// systems do, network file systems (NFS, SMB, 9P, FUSE...) may serve stale pages, so there the
// caller keeps positioned reads. The mapping covers the file as long as it was when last
// (re)mapped; a read past that end maps the file anew at its present length, so appends by
// others show. The engine never shortens a table that another handle has open; a file cut
// short by a foreign program under a live mapping would fault on the lost pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xdbf::platform {

// Whether the file system holding the descriptor keeps mappings coherent with writes made
// through other open files (false for network and user-space file systems, or when unknown).
bool MappingFollowsWrites(int fd);

class TFileMapping {
 public:
  // Borrows the descriptor; it must stay open for the mapping's life.
  explicit TFileMapping(int fd) : fd_(fd) {}
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  // Copies size bytes at pos into buffer and answers true; false when the file does not
  // reach pos + size now or cannot be mapped (the caller then reads the usual way).
  bool Read(uint64_t pos, void* buffer, size_t size);

 private:
  bool Remap();

  int fd_;
  const uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace xdbf::platform
