// Attached files: a document's attachment is copied into the folder "files" of the current
// folder as "file_" + the document's internal number + the picked file's extension.
#pragma once

#include <string>
#include <string_view>

namespace xdbf::app {

inline constexpr std::string_view kAttachmentFolder = "files/";

// The extension as stored with a document, when it is a plain one (a dot followed by
// characters other than '/'); otherwise empty. The stored extension comes from a shared table
// that anyone may write, and it becomes part of a path the program writes to.
std::string PlainExtension(std::string_view extension);

// "file_" + number + the plain form of the extension.
std::string StoredAttachmentName(std::string_view number, std::string_view extension);

// Copies the file into the attachment folder under the stored name, replacing one of that
// name; false when it cannot (no such file, no folder).
bool StoreAttachment(const std::string& source, const std::string& stored_name);

}  // namespace xdbf::app
