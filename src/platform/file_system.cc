/*
 * Wraps POSIX calls and std::filesystem for operations on whole files and folders, turning errno
 * into std::error_code so that callers can name the file in their own messages. LastError has to
 * be taken right after the failing call and before any close, because close can overwrite errno.
 * The write loops share one shape: retry on EINTR, advance by what write accepted, and treat a
 * write that accepts nothing as ENOSPC. Each descriptor opened here is closed on every return
 * path.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/path.h"

namespace xdbf::platform {
namespace {

std::error_code LastError() {
  return std::error_code(errno, std::generic_category());
}

}  // namespace

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ContainingFolder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare name has an empty parent path: "name" gives "", which becomes ".".
  return folder.empty() ? "." : folder;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  // With no folder the name stays relative; otherwise exactly one '/' joins them, so "dir/" and
  // "dir" both give "dir/name".
  if (folder.empty()) return std::string(name);
  return IncludeTrailingPathDelimiter(folder) + std::string(name);
}

bool CreateDirectory(const std::string& path) {
  // std::filesystem::create_directory answers false when a folder already exists and throws
  // std::filesystem_error, which is a std::system_error, for any other failure.
  return std::filesystem::create_directory(path);
}

bool CreateNewDirectory(const std::string& path, std::error_code& error) {
  error.clear();
  // The process umask narrows the 0777 mode.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  error = LastError();
  return false;
}

bool CreateDirectories(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::create_directories(path, ignored);
}

void RemoveAll(const std::string& path, std::error_code& error) {
  std::filesystem::remove_all(path, error);
}

bool CreateNewFile(const std::string& path, std::error_code& error) {
  error.clear();
  // O_CREAT with O_EXCL makes the call fail with EEXIST when anything already has the name, even a
  // symbolic link, which it does not follow.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  ::close(fd);
  return true;
}

bool FolderTakesNewFiles(const std::string& folder) {
  std::string probe = IncludeTrailingPathDelimiter(folder) + ".reestr-probe-XXXXXX";
  // mkstemp rewrites the six X characters in place with a unique suffix and creates the file
  // exclusively, so the probe never takes over an existing name.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing and is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return contents;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::error_code& error) {
  error.clear();
  // O_TRUNC empties an existing file before the first byte is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without a reason is a full disk.
      error = n < 0 ? LastError() : std::error_code(ENOSPC, std::generic_category());
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that the file system deferred, so its failure also fails the
  // call.
  if (::close(fd) != 0) {
    error = LastError();
    return false;
  }
  return true;
}

// Copied with plain reads and writes, so a write that fails keeps its own reason: a full disk
// (or a file size limit) reports ENOSPC or EFBIG, where the library's copy reports EIO.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
  error.clear();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = LastError();
    return false;
  }
  struct stat source {};
  if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    error = S_ISDIR(source.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                    : std::make_error_code(std::errc::invalid_argument);
    ::close(in);
    return false;
  }
  // Opening the source itself as the target would empty it before a byte is read.
  struct stat target {};
  // stat follows symbolic links, and the same device and inode pair identifies one file under any
  // name, so a link or a second hard link to the source is refused too.
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev &&
      target.st_ino == source.st_ino) {
    error = std::make_error_code(std::errc::file_exists);
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    error = LastError();
    ::close(in);
    return false;
  }
  // A 256 KiB buffer on the heap keeps the stack small and cuts the number of system calls on
  // large files.
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = LastError();
      break;
    }
    if (got == 0) break;
    size_t done = 0;
    while (done < static_cast<size_t>(got)) {
      const ssize_t n = ::write(out, buffer.data() + done, static_cast<size_t>(got) - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing without a reason is a full disk.
        error = n < 0 ? LastError() : std::error_code(ENOSPC, std::generic_category());
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (error) break;
  }
  ::close(in);
  // The first error wins: a close failure is recorded only when the copy loop succeeded.
  if (::close(out) != 0 && !error) error = LastError();
  return !error;
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
  std::error_code error;
  // The throwing overload passes the same error_code on, together with both names.
  if (!CopyFileReplacing(from, to, error))
    throw std::filesystem::filesystem_error("cannot copy file", from, to, error);
}

}  // namespace xdbf::platform
