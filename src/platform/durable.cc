/*
 * Wraps POSIX calls that make file changes last: fsync of a file or directory, and rename. Each
 * failure raises EInOutError with the system's error text.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"

namespace xdbf::platform {

void SyncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EInOutError("cannot open " + path + ": " + std::strerror(errno));
  const int result = ::fsync(fd);
  // Saved before close, because close may change errno.
  const int error = errno;
  ::close(fd);
  if (result != 0) throw EInOutError("cannot write " + path + " to disk: " + std::strerror(error));
}

void RenameReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw EInOutError("cannot rename " + from + " to " + to + ": " + std::strerror(errno));
}

}  // namespace xdbf::platform
