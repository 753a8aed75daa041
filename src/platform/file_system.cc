#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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
  return folder.empty() ? "." : folder;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return IncludeTrailingPathDelimiter(folder) + std::string(name);
}

bool CreateDirectory(const std::string& path) {
  return std::filesystem::create_directory(path);
}

bool CreateNewDirectory(const std::string& path, std::error_code& error) {
  error.clear();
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
  if (::close(fd) != 0) {
    error = LastError();
    return false;
  }
  return true;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, std::error_code& error) {
  const bool copied = std::filesystem::copy_file(
      from, to, std::filesystem::copy_options::overwrite_existing, error);
  return copied && !error;
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
  std::error_code error;
  if (!CopyFileReplacing(from, to, error))
    throw std::filesystem::filesystem_error("cannot copy file", from, to, error);
}

}  // namespace xdbf::platform
