/*
 * Copies a picked file into the attachment folder under a name built from the document's number,
 * and turns names and extensions read back from the shared table into paths only when they are
 * plain. StoreAttachment checks the source, picks a free target through CreateUniqueFile, copies,
 * and answers the stored name twice plus the extension. NotAttachedMessage repeats the same checks
 * in the same order to tell the user which one failed.
 */
#include "app/attachment.h"

#include "app/unique_file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

// The width of the field that keeps the extension: a longer one is not kept in the name.
constexpr size_t kExtensionWidth = 20;

std::string FullPath(const std::string& path) {
  return platform::ExpandFileName(path);
}

}  // namespace

std::string PlainExtension(std::string_view extension) {
  // A leading dot is required, so "pdf" or "" give no extension; "/" and NUL are refused because
  // the result becomes part of a path the program writes to.
  if (extension.empty() || extension.front() != '.') return {};
  if (extension.find('/') != std::string_view::npos) return {};
  if (extension.find('\0') != std::string_view::npos) return {};
  return std::string(extension);
}

std::string StoredAttachmentName(std::string_view number, std::string_view extension) {
  // For number "42": ".pdf" gives "file_42.pdf", while ".a/b" gives just "file_42".
  return "file_" + std::string(number) + PlainExtension(extension);
}

TAttachmentChange AttachmentChangeOnSave(std::string_view shown, std::string_view stored_name) {
  // Checked before emptiness, so an empty box over a document with no stored name keeps nothing
  // rather than detaching.
  if (shown == stored_name) return TAttachmentChange::kKeep;
  if (shown.empty()) return TAttachmentChange::kDetach;
  return TAttachmentChange::kAttach;
}

std::optional<TAttachmentFields> StoreAttachment(const std::string& source, std::string_view number,
                                                 std::error_code& error) {
  if (!platform::PathExists(source)) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  if (platform::IsDirectory(source)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  std::string extension = PlainExtension(platform::ExtractFileExt(source));
  // An extension longer than the stored field is dropped whole, not cut, so the stored name always
  // matches the stored extension.
  if (extension.size() > kExtensionWidth) extension.clear();
  // With an empty extension this is "files/file_" + number, for example "files/file_42".
  const std::string stem = std::string(kAttachmentFolder) + StoredAttachmentName(number, "");
  const std::optional<std::string> target = CreateUniqueFile(stem, extension, error);
  if (!target) return std::nullopt;
  if (!platform::CopyFileReplacing(source, *target, error)) {
    std::error_code ignored;
    platform::RemoveAll(*target, ignored);  // no stored file without its contents
    return std::nullopt;
  }
  // The name kept by the document is the target's path without the "files/" prefix; both name
  // fields get the same value.
  const std::string name = target->substr(kAttachmentFolder.size());
  return TAttachmentFields{name, name, extension};
}

std::string NotAttachedMessage(const std::string& source) {
  const std::string start = "Файл «" + source + "» не прикреплён к документу: ";
  if (!platform::PathExists(source)) return start + "такого файла нет.";
  if (platform::IsDirectory(source)) return start + "это папка, а не файл.";
  // Reached only when the source exists and is a file, so a missing attachment folder is the
  // likeliest reason the copy failed.
  if (!platform::IsDirectory(std::string(kAttachmentFolder)))
    return start + "нет папки «" + FullPath(std::string(kAttachmentFolder)) +
           "» для прикреплённых файлов. Попросите администратора создать её и сохраните "
           "документ снова.";
  return start + "не удалось скопировать его в папку «" + FullPath(std::string(kAttachmentFolder)) +
         "». Проверьте, что в неё можно записывать и что на диске есть место, и сохраните "
         "документ снова.";
}

std::optional<std::string> StoredAttachmentPath(std::string_view stored_name) {
  // "." and ".." are refused along with "/" so a name read from the table cannot point at the
  // folder itself or above it.
  if (stored_name.empty() || stored_name == "." || stored_name == "..") return std::nullopt;
  if (stored_name.find('/') != std::string_view::npos) return std::nullopt;
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(kAttachmentFolder) + std::string(stored_name);
}

std::string MissingFileMessage(const std::string& path) {
  return "Файл «" + FullPath(path) + "» не найден: он удалён или перемещён.";
}

}  // namespace xdbf::app
