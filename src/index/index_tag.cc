#include "index/index_tag.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"

namespace xdbf::index {

uint32_t TIndexTag::HeaderPage() const {
  return dbf::GetLE32(data_);
}

void TIndexTag::SetHeaderPage(uint32_t page) {
  dbf::PutLE32(data_, page);
}

std::string TIndexTag::Name() const {
  const char* name = reinterpret_cast<const char*>(data_ + 4);
  return std::string(name, strnlen(name, static_cast<size_t>(MaxNameLength())));
}

void TIndexTag::SetName(std::string_view name) {
  std::memset(data_ + 4, 0, static_cast<size_t>(NameSize()));
  std::memcpy(data_ + 4, name.data(), std::min<size_t>(name.size(), MaxNameLength()));
}

}  // namespace xdbf::index
