/*
 * Returns a file's stat modification time as one nanosecond count, or 0 when stat fails.
 */
#include "platform/file_time.h"

#include <sys/stat.h>

namespace xdbf::platform {

int64_t FileModificationTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace xdbf::platform
