/*
 * Keeps a TMemoryStream's bytes in one vector that grows on write and is capped at
 * kMaxMemoryStream bytes.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

namespace xdbf::platform {

namespace {
// Memory streams stay well inside what a vector can address.
constexpr uint64_t kMaxMemoryStream = uint64_t{1} << 40;
}  // namespace

size_t TMemoryStream::ReadAt(uint64_t pos, void* buffer, size_t size) {
  if (pos >= data_.size()) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, data_.size() - pos));
  std::memcpy(buffer, data_.data() + pos, n);
  return n;
}

size_t TMemoryStream::WriteAt(uint64_t pos, const void* buffer, size_t size) {
  // Comparing size with the room left after pos avoids overflowing pos + size: pos 2^40 with size
  // 1 is refused and nothing is written.
  if (pos > kMaxMemoryStream || size > kMaxMemoryStream - pos) return 0;
  // Writing past the end grows the vector, and resize zero-fills any gap between the old end and
  // pos.
  if (pos + size > data_.size()) data_.resize(pos + size);
  if (size) std::memcpy(data_.data() + pos, buffer, size);
  return size;
}

bool TMemoryStream::SetSize(uint64_t size) {
  if (size > kMaxMemoryStream) return false;
  data_.resize(size);
  return true;
}

}  // namespace xdbf::platform
