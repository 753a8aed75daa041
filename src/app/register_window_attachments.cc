// The file attached to a document: picking it, storing a copy on save, opening it.
#include "app/register_window.h"

#include "app/attachment.h"
#include "app/control_text.h"
#include "app/register_layout.h"
#include "db/fields.h"
#include "platform/path.h"

namespace xdbf::app {

void TForm1::BitBtn6Click() {
  const std::optional<std::string> picked = desktop_.PickFile(this, "Открыть файл");
  if (!picked) return;
  Edit13->setText(ToQ(*picked));
  AttachmentExtension = platform::ExtractFileExt(*picked);
  // Without a document the save of the register's first one takes the extension.
  if (panel_record_ == 0 || !GotoPanelRecord()) return;
  ChangePanelRecord([this] { SetText(kAttachmentExtension, AttachmentExtension); });
}

void TForm1::StoreAttachmentOnSave() {
  AttachmentExtension = xDbf1.FieldByName(kAttachmentExtension).AsString();
  const std::string stored =
      StoredAttachmentName(xDbf1.FieldByName(kRegisterNumber).AsString(), AttachmentExtension);
  try {
    StoreAttachment(Text(Edit13), stored);
  } catch (const std::exception&) {
    // A copy that fails leaves the stored file as it was.
  }
  Edit13->setText(ToQ(stored));
  SetText(kAttachment, Text(Edit13));
  SetText(kAttachmentCopy, Text(Edit13));
}

void TForm1::BitBtn4Click() {
  desktop_.OpenPath(std::string(kAttachmentFolder) + Text(Edit13));
}

}  // namespace xdbf::app
