#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "platform/exceptions.h"
#include "platform/file_system.h"

namespace xdbf::platform {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
}

// A write beyond the file-size limit must fail like a full disk, not kill the process.
void IgnoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGXFSZ, SIG_IGN); });
}

int SetLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);  // l_pid must be 0 for open-file-description locks
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  // Even a lock that does not wait may be interrupted by a signal before it is checked.
  int result;
  do result = fcntl(fd, F_OFD_SETLK, &lock);
  while (result != 0 && errno == EINTR);
  return result;
}

bool IsLockViolation(int error) {
  return error == EAGAIN || error == EACCES;
}

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Open(const std::string& path, FileSharing sharing) {
  IgnoreFileSizeSignal();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool writable = fd >= 0;
  // A read-only handle still opens read-write where it may, so that it can take write locks
  // on records as a Windows read handle can; writes through it are refused below.
  if (fd < 0 && sharing == FileSharing::kReadOnly) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseOpenError(path, strerror(errno));

  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    RaiseOpenError(path, "Is a directory");
  }
  if (sharing != FileSharing::kReadOnly) {
    short type = sharing == FileSharing::kExclusive ? F_WRLCK : F_RDLCK;
    if (SetLock(fd, type, kSharingLockOffset, 1) != 0) {
      int error = errno;
      ::close(fd);
      RaiseOpenError(path, IsLockViolation(error) ? "The file is being used by another process."
                                                  : strerror(error));
    }
  }
  return std::make_unique<TFileStream>(fd, writable && sharing != FileSharing::kReadOnly);
}

void TFileStream::CreateEmpty(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) RaiseOpenError(path, strerror(errno));
  ::close(fd);
}

bool TFileStream::CreateNew(const std::string& path) {
  std::error_code error;
  if (CreateNewFile(path, error)) return true;
  if (error == std::errc::file_exists) return false;
  throw Exception(path + ": " + error.message());
}

TFileStream::~TFileStream() {
  ::close(fd_);
}

size_t TFileStream::ReadAt(uint64_t pos, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, size - done,
                        static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool TFileStream::CanMap() {
  if (mapping_state_ == Mapping::kUntried)
    mapping_state_ = MappingFollowsWrites(fd_) ? Mapping::kUsed : Mapping::kRefused;
  return mapping_state_ == Mapping::kUsed;
}

size_t TFileStream::ReadAtMapped(uint64_t pos, void* buffer, size_t size) {
  if (!CanMap()) return ReadAt(pos, buffer, size);
  if (!mapping_) mapping_ = std::make_unique<TFileMapping>(fd_);
  if (mapping_ && mapping_->Read(pos, buffer, size)) return size;
  // Past the end of the file (or unmappable): a positioned read answers the short read.
  return ReadAt(pos, buffer, size);
}

size_t TFileStream::WriteAt(uint64_t pos, const void* buffer, size_t size) {
  if (!writable_) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done,
                         static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint64_t TFileStream::Size() {
  struct stat info;
  if (fstat(fd_, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool TFileStream::SetSize(uint64_t size) {
  if (!writable_) return false;
  // Pages cut off the file must not stay mapped: touching them would fault.
  mapping_.reset();
  int result;
  do result = ::ftruncate(fd_, static_cast<off_t>(size));
  while (result != 0 && errno == EINTR);
  return result == 0;
}

bool TFileStream::Sync() {
  if (!writable_) return true;
  // The data and the length, which is all a reader needs after a power cut; the other
  // metadata (times) would cost a second write on most file systems.
  int result;
  do result = ::fdatasync(fd_);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

LockResult TFileStream::LockRegion(uint64_t offset, uint64_t length) {
  // A zero length would lock to the end of all offsets; there is nothing to lock.
  if (length == 0) return LockResult::kGranted;
  if (SetLock(fd_, F_WRLCK, offset, length) == 0) return LockResult::kGranted;
  int error = errno;
  // A handle opened read-only on a file we may not write can only take shared locks.
  if (error == EBADF && SetLock(fd_, F_RDLCK, offset, length) == 0) return LockResult::kGranted;
  if (error == EBADF) error = errno;
  return IsLockViolation(error) ? LockResult::kViolation : LockResult::kFailed;
}

bool TFileStream::UnlockRegion(uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  return SetLock(fd_, F_UNLCK, offset, length) == 0;
}

bool TFileStream::IsRegionLockedByOther(uint64_t offset, uint64_t length) {
  if (length == 0) return false;
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(offset);
  probe.l_len = static_cast<off_t>(length);
  // Locks of this same open file never conflict, so only other handles' locks show.
  if (fcntl(fd_, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

}  // namespace xdbf::platform
