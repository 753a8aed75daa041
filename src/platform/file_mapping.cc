/*
 * Maps a file read-only and shared, and copies bytes out of that mapping instead of issuing a read
 * call. TFileMapping holds the mapped address and the length it covered when mapped; Read serves
 * from it while the range fits and otherwise calls Remap, which maps the file again at its present
 * length. MappingFollowsWrites is a separate check of the file system type that tells whether a
 * shared mapping of the descriptor shows writes made through other open files.
 */
#include "platform/file_mapping.h"

#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstring>

namespace xdbf::platform {
namespace {

// Network and user-space file systems, whose mappings may lag behind other clients' writes.
constexpr unsigned long kIncoherentFileSystems[] = {
    NFS_SUPER_MAGIC,   // NFS
    SMB_SUPER_MAGIC,   // smbfs
    0xFF534D42UL,      // CIFS
    0xFE534D42UL,      // SMB2
    0x01021997UL,      // 9P (v9fs)
    0x65735546UL,      // FUSE (sshfs, ...)
    AFS_SUPER_MAGIC,   // AFS
    CODA_SUPER_MAGIC,  // Coda
    NCP_SUPER_MAGIC,   // NetWare
    0x00C36400UL,      // Ceph
    0x47504653UL,      // GPFS
    0x013111A8UL,      // IBRIX
    0x0BD00BD0UL,      // Lustre
    0x6B414653UL,      // kAFS
};

}  // namespace

bool MappingFollowsWrites(int fd) {
  struct statfs info;
  // A failed fstatfs counts as an unknown file system and answers false, as for the listed ones.
  if (fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  for (unsigned long incoherent : kIncoherentFileSystems)
    if (type == incoherent) return false;
  return true;
}

TFileMapping::~TFileMapping() {
  if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), length_);
}

bool TFileMapping::Remap() {
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto length = static_cast<uint64_t>(info.st_size);
  // An unchanged length keeps the current mapping; when both are 0 there is none, so the answer is
  // false.
  if (length == length_) return data_ != nullptr;
  if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), length_);
  data_ = nullptr;
  length_ = 0;
  // mmap refuses a zero length, so an empty file is left unmapped and every read of it answers
  // false.
  if (length == 0) return false;
  void* data = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  if (data == MAP_FAILED) return false;
  data_ = static_cast<const uint8_t*>(data);
  length_ = length;
  return true;
}

bool TFileMapping::Read(uint64_t pos, void* buffer, size_t size) {
  // Only a miss remaps, and the range is checked again against the new length. Example: length_
  // 4096, pos 4000, size 200 remaps; if the file now holds 8192 bytes the copy goes ahead, and if
  // it still holds 4096 the answer is false.
  if (pos + size > length_ || data_ == nullptr) {
    if (!Remap() || pos + size > length_) return false;
  }
  std::memcpy(buffer, data_ + pos, size);
  return true;
}

}  // namespace xdbf::platform
