// Attached files: a document's attachment is a copy, in the folder "files" of the current
// folder, named "file_" + the document's internal number + the picked file's extension. A
// document names a stored file only once the copy is made, and a copy never replaces another
// stored file (documents copied from one another share theirs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace xdbf::app {

inline constexpr std::string_view kAttachmentFolder = "files/";

// The attachment as a document stores it: the stored file's name, its second copy and the
// extension it was stored with.
struct TAttachmentFields {
  std::string name;
  std::string name_copy;
  std::string extension;
  bool operator==(const TAttachmentFields&) const = default;
};

// The extension as stored with a document, when it is a plain one (a dot followed by
// characters other than '/'); otherwise empty. The stored extension comes from a shared table
// that anyone may write, and it becomes part of a path the program writes to.
std::string PlainExtension(std::string_view extension);

// "file_" + number + the plain form of the extension.
std::string StoredAttachmentName(std::string_view number, std::string_view extension);

// What a save does with the attachment, from the file box's text and the name the document
// stores: keeps it while the box shows it, lets it go when the user emptied the box, and
// otherwise attaches the file the box names (a picked or typed path).
enum class TAttachmentChange { kKeep, kDetach, kAttach };
TAttachmentChange AttachmentChangeOnSave(std::string_view shown, std::string_view stored_name);

// Copies the file into the attachment folder as "file_" + number + its extension or, when a
// stored file has that name, with "-2", "-3", ... before the extension. Answers the fields that
// name the copy; nothing, with the reason in `error`, when there is no copy.
std::optional<TAttachmentFields> StoreAttachment(const std::string& source, std::string_view number,
                                                 std::error_code& error);

// What the user reads when the file the box names was not attached on save.
std::string NotAttachedMessage(const std::string& source);

// The stored file a document names, in the attachment folder; nothing for a name that is not
// a plain file name (it comes from a shared table).
std::optional<std::string> StoredAttachmentPath(std::string_view stored_name);

// What the user reads when the file to open is not there.
std::string MissingFileMessage(const std::string& path);

}  // namespace xdbf::app
