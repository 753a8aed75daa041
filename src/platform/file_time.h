// When a file's contents were last written, for noticing other programs' changes cheaply.
#pragma once

#include <cstdint>
#include <string>

namespace xdbf::platform {

// Nanoseconds since 1970 of the file's last write; 0 when it cannot be asked.
int64_t FileModificationTime(const std::string& path);

}  // namespace xdbf::platform
