#include "app/attachment.h"

#include <system_error>

#include "platform/file_system.h"

namespace xdbf::app {

std::string PlainExtension(std::string_view extension) {
  if (extension.empty() || extension.front() != '.') return {};
  if (extension.find('/') != std::string_view::npos) return {};
  if (extension.find('\0') != std::string_view::npos) return {};
  return std::string(extension);
}

std::string StoredAttachmentName(std::string_view number, std::string_view extension) {
  return "file_" + std::string(number) + PlainExtension(extension);
}

bool StoreAttachment(const std::string& source, const std::string& stored_name) {
  if (source.empty()) return false;
  std::error_code error;
  return platform::CopyFileReplacing(source, std::string(kAttachmentFolder) + stored_name, error);
}

}  // namespace xdbf::app
