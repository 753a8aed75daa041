// The file attached to a document: picking it, storing a copy on save, opening it.
#include "app/register_window.h"

#include <QTimer>

#include "app/attachment.h"
#include "app/control_text.h"
#include "app/open_for_user.h"
#include "app/register_layout.h"
#include "db/fields.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

constexpr const char* kNoAttachmentMessage = "К документу не прикреплён файл.";

TAttachmentFields ReadAttachmentFields(dataset::TxDbf& documents) {
  return {documents.FieldByName(kAttachment).AsString(),
          documents.FieldByName(kAttachmentCopy).AsString(),
          documents.FieldByName(kAttachmentExtension).AsString()};
}

void WriteAttachmentFields(dataset::TxDbf& documents, const TAttachmentFields& fields) {
  documents.FieldByName(kAttachment).SetAsString(fields.name);
  documents.FieldByName(kAttachmentCopy).SetAsString(fields.name_copy);
  documents.FieldByName(kAttachmentExtension).SetAsString(fields.extension);
}

// The attachment the record stores now; none for no record (the register's first document,
// not yet appended).
TAttachmentFields StoredAttachment(dataset::TxDbf& documents, int32_t record) {
  TAttachmentFields stored;
  documents.PeekRecord(record, [&] { stored = ReadAttachmentFields(documents); });
  return stored;
}

}  // namespace

void TForm1::BitBtn6Click() {
  const std::optional<std::string> picked = desktop_.PickFile(this, "Открыть файл");
  if (!picked) return;
  // The pick becomes part of the document only when the document is saved.
  Edit13->setText(ToQ(*picked));
  AttachmentExtension = platform::ExtractFileExt(*picked);
}

void TForm1::StoreAttachmentOnSave() {
  // The save has written the file box into the record; what the record stored decides.
  const TAttachmentFields stored = StoredAttachment(xDbf1, panel_record_);
  const std::string shown = Text(Edit13);
  TAttachmentFields saved = stored;
  switch (AttachmentChangeOnSave(shown, stored.name)) {
    case TAttachmentChange::kKeep:
      break;
    case TAttachmentChange::kDetach:
      saved = {};  // the stored copy stays in the folder: a copied document may name it too
      break;
    case TAttachmentChange::kAttach: {
      std::error_code error;
      const std::string number = xDbf1.FieldByName(kRegisterNumber).AsString();
      if (const std::optional<TAttachmentFields> copy = StoreAttachment(shown, number, error)) {
        saved = *copy;
        Edit13->setText(ToQ(copy->name));
      } else {
        // The box keeps the path, so that the next save tries again; the message waits until
        // the record is written and free for other copies of the program.
        const std::string message = NotAttachedMessage(shown);
        QTimer::singleShot(0, this, [this, message] { desktop_.ShowMessage(this, message); });
      }
      break;
    }
  }
  WriteAttachmentFields(xDbf1, saved);
  AttachmentExtension = saved.extension;
}

void TForm1::BitBtn4Click() {
  const std::string shown = Text(Edit13);
  if (shown.empty()) {
    desktop_.ShowMessage(this, kNoAttachmentMessage);
    return;
  }
  // A picked file not saved yet opens from where it was picked.
  const bool stored = shown == StoredAttachment(xDbf1, panel_record_).name;
  const std::optional<std::string> path = stored ? StoredAttachmentPath(shown) : shown;
  if (!path || !platform::PathExists(*path)) {
    desktop_.ShowMessage(this, MissingFileMessage(path.value_or(shown)));
    return;
  }
  OpenForUser(desktop_, this, *path);
}

}  // namespace xdbf::app
