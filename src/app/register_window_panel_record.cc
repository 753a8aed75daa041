// The record the panel was filled from: finding it again for a command, and noticing what
// other copies of the program did to it.
#include "app/register_window.h"

#include <QApplication>
#include <algorithm>

#include "app/register_layout.h"
#include "platform/file_time.h"

namespace xdbf::app {

namespace {

constexpr const char* kNoDocumentMessage = "Документ не выбран.";
constexpr const char* kChangedMessage =
    "Документ изменён другим пользователем. Ваши изменения не сохранены; будут показаны "
    "сохранённые данные.";
constexpr const char* kDeletedMessage = "Документ удалён другим пользователем.";

}  // namespace

void TForm1::Timer1Timer() {
  if (running_handlers_ > 0 || QApplication::activeModalWidget() != nullptr) return;
  if (!xDbf1.Active() || xDbf1.State() != db::TDataSetState::dsBrowse) return;
  if (IndexProgress != nullptr && IndexProgress->isVisible()) return;
  Handle([this] {
    const int64_t count = xDbf1.DbfFile()->RecordCount();
    const int64_t time = platform::FileModificationTime(xDbf1.DbfFile()->FileName());
    if (count == seen_count_ && time == seen_time_) return;
    const bool first_look = seen_count_ < 0;
    seen_count_ = count;
    seen_time_ = time;
    if (first_look) return;
    // The listing keeps the current record where it still is.
    DocumentCount = GridModel->Relist();
    ShowDocumentCount();
    if (PanelContents() != filled_panel_) return;  // the user's unsaved edits stay
    const std::vector<uint8_t> stored = ReadPanelRecord();
    if (stored == panel_image_) return;
    if (!stored.empty() && panel_record_ > 0) {
      try {
        xDbf1.GotoRecord(panel_record_);
      } catch (const std::exception&) {
        // The filter no longer shows it: the panel follows the current document.
      }
    }
    xDbf1.Refresh();
    ShowCurrentDocument();
  });
}

void TForm1::RememberPanelRecord() {
  panel_record_ = 0;
  panel_image_.clear();
  if (!xDbf1.Active() || xDbf1.IsEmpty()) return;
  const uint8_t* image = xDbf1.CurrentRecordImage();
  if (image == nullptr) return;
  panel_record_ = xDbf1.PhysicalRecNo();
  panel_image_.assign(image, image + xDbf1.DbfFile()->RecordSize());
}

std::vector<uint8_t> TForm1::ReadPanelRecord() {
  std::vector<uint8_t> image;
  if (panel_record_ <= 0) return image;
  xDbf1.PeekRecord(panel_record_, [&] {
    const uint8_t* stored = xDbf1.CurrentRecordImage();
    if (stored != nullptr && stored[0] != '*')
      image.assign(stored, stored + xDbf1.DbfFile()->RecordSize());
  });
  return image;
}

bool TForm1::RegisterHoldsNoDocument() {
  if (!xDbf1.IsEmpty()) return false;
  if (!xDbf1.Filtered()) return true;
  const int32_t count = static_cast<int32_t>(xDbf1.DbfFile()->RecordCount());
  for (int32_t record = 1; record <= count; ++record) {
    bool live = false;
    xDbf1.PeekRecord(record, [&] { live = xDbf1.CurrentRecordImage()[0] != '*'; });
    if (live) return false;
  }
  return true;
}

bool TForm1::CheckDocumentSelected(bool first_allowed) {
  if (panel_record_ > 0 || (first_allowed && RegisterHoldsNoDocument())) return true;
  desktop_.ShowMessage(this, kNoDocumentMessage);
  return false;
}

bool TForm1::GotoPanelRecord() {
  if (!xDbf1.IsEmpty() && xDbf1.PhysicalRecNo() == panel_record_) return true;
  if (ReadPanelRecord().empty()) {
    desktop_.ShowMessage(this, kDeletedMessage);
    ShowCurrentDocument();
    return false;
  }
  GotoShowingAll(panel_record_);
  return true;
}

void TForm1::ShowNewRecord(int32_t record) {
  GotoShowingAll(record);
  RememberPanelRecord();
}

void TForm1::GotoShowingAll(int32_t record) {
  try {
    xDbf1.GotoRecord(record);
  } catch (const std::exception&) {
    // The filter does not show the document (a save changed it, or it is new): the register
    // shows all.
    ShowAllDocuments();
    xDbf1.GotoRecord(record);
  }
}

bool TForm1::PanelRecordUnchanged() {
  const uint8_t* stored = xDbf1.CurrentRecordImage();
  return stored != nullptr && !panel_image_.empty() &&
         std::equal(panel_image_.begin(), panel_image_.end(), stored);
}

void TForm1::ChangePanelRecord(const std::function<void()>& change) {
  xDbf1.Edit();
  const bool unchanged = PanelRecordUnchanged();
  change();
  xDbf1.Post();
  if (unchanged) panel_image_ = ReadPanelRecord();
}

void TForm1::RefuseStaleSave() {
  const bool deleted = xDbf1.CurrentRecordImage()[0] == '*';
  xDbf1.Cancel();
  desktop_.ShowMessage(this, deleted ? kDeletedMessage : kChangedMessage);
  xDbf1.Refresh();
  if (!deleted) GotoPanelRecord();
  ShowCurrentDocument();
}

}  // namespace xdbf::app
