// A lock as another program takes it: a write lock on bytes of a file through an open file
// description of its own, held until Release or the end of the scope. Locks of this process's
// other descriptions conflict with it, as another process's would.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace xdbf::testing {

class TForeignLock {
 public:
  TForeignLock(const std::string& path, uint64_t offset, uint64_t length = 1) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~TForeignLock() { Release(); }
  TForeignLock(const TForeignLock&) = delete;
  TForeignLock& operator=(const TForeignLock&) = delete;

  bool Held() const { return held_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace xdbf::testing
