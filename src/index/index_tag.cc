/*
 * Reads and writes a tag descriptor's fields in place. The header page sits at offset 0 and the
 * name at offset 4. The other fields follow the name field, so their offsets depend on the
 * format's name size.
 */
#include "index/index_tag.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"

namespace xdbf::index {

uint32_t TTagDescriptorView::HeaderPage() const {
  return dbf::GetLE32(data_ + kHeaderPageLong);
}

std::string TTagDescriptorView::Name() const {
  const char* name = reinterpret_cast<const char*>(data_ + kName);
  return std::string(name, strnlen(name, static_cast<size_t>(MaxNameLength())));
}

void TTagDescriptor::SetHeaderPage(uint32_t page) {
  dbf::PutLE32(data_ + kHeaderPageLong, page);
}

void TTagDescriptor::SetName(std::string_view name) {
  // The whole name field is zeroed first, so a shorter new name leaves no bytes of the old one
  // behind.
  std::memset(data_ + kName, 0, static_cast<size_t>(NameSize()));
  std::memcpy(data_ + kName, name.data(),
              std::min<size_t>(name.size(), static_cast<size_t>(MaxNameLength())));
}

}  // namespace xdbf::index
