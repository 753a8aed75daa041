// The record the panel was filled from: finding it again for a command, and noticing what
// other copies of the program did to it.
#include "app/register_window.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <tuple>

#include "app/control_text.h"
#include "app/register_layout.h"
#include "db/fields.h"
#include "platform/date_time.h"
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
    const std::vector<uint8_t> stored = ReadPanelRecord();
    if (PanelHoldsEdits()) {
      // The user's unsaved edits stay while their document does; a save then says whether
      // another copy changed it. A document deleted elsewhere cannot keep them: say so before
      // the panel follows the grid.
      if (stored.empty() && panel_record_ > 0) {
        desktop_.ShowMessage(this, kDeletedMessage);
        ShowCurrentDocument();
      }
      return;
    }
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
  ShowCurrentDocument();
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

void TForm1::KeepGridOnPanelDocument() {
  if (!xDbf1.Active() || xDbf1.State() != db::TDataSetState::dsBrowse) return;
  // The rows as the command left them, so that "shown" means what the grid shows.
  GridModel->Synchronize();
  const int32_t current = xDbf1.IsEmpty() ? 0 : xDbf1.PhysicalRecNo();
  if (panel_record_ > 0 && current == panel_record_) return;
  if (panel_record_ > 0 && !ReadPanelRecord().empty()) {
    try {
      xDbf1.GotoRecord(panel_record_);
      GridModel->Synchronize();
      return;
    } catch (const std::exception&) {
      // The filter hides the panel's document: the panel follows the grid.
    }
  }
  if (panel_record_ == 0 && current == 0) return;
  ShowCurrentDocument();
}

void TForm1::QueueFollowGrid() {
  QTimer::singleShot(0, this, [this] { FollowGridWhenIdle(); });
}

void TForm1::FollowGridWhenIdle() {
  if (running_handlers_ > 0) return;  // the command's end puts the grid and the panel together
  // A question asked while the button that moved the row is still down would find the
  // pointer held by the grid, and the box could take no input.
  if (QApplication::activeModalWidget() != nullptr ||
      QApplication::mouseButtons() != Qt::NoButton) {
    QTimer::singleShot(50, this, [this] { FollowGridWhenIdle(); });
    return;
  }
  Handle([this] { FollowGrid(); });
}

void TForm1::FollowGrid() {
  if (!xDbf1.Active() || xDbf1.State() != db::TDataSetState::dsBrowse || xDbf1.IsEmpty()) return;
  const int32_t chosen = xDbf1.PhysicalRecNo();
  if (chosen == panel_record_) return;
  // The question is about the panel's document: the grid shows it while the user decides.
  if (PanelHoldsEdits() && panel_record_ > 0 && !ReadPanelRecord().empty())
    GotoShowingAll(panel_record_);
  if (!SettlePanelEdits()) return;
  try {
    xDbf1.GotoRecord(chosen);
  } catch (const std::exception&) {
    return;  // gone meanwhile: the panel's document stays
  }
  ShowCurrentDocument();
}

void TForm1::GridCellEdited(int32_t record) {
  if (record != panel_record_ || !xDbf1.Active()) return;
  // What the user changed in the panel since it was filled, control by control; the contents
  // list two entries for each line edit, then the memo and the direction.
  const QStringList filled = filled_panel_;
  const QStringList shown = PanelContents();
  std::vector<std::pair<QLineEdit*, QString>> typed;
  int slot = 0;
  for (QLineEdit* edit : PanelLineEdits()) {
    if (shown[slot] != filled[slot]) typed.emplace_back(edit, edit->text());
    slot += 2;
  }
  const bool memo_typed = shown[slot] != filled[slot];
  const QString memo = Memo1->toPlainText();
  const bool direction_chosen = shown[slot + 1] != filled[slot + 1];
  const bool incoming = RadioButton1->isChecked();
  const platform::TDateTime control_date = ShownDate(DateTimePicker1);
  const platform::TDateTime execution_date = ShownDate(DateTimePicker2);
  const bool control_picked = control_date != filled_time_;
  const bool execution_picked = execution_date != filled_out_time_;

  GotoShowingAll(record);
  ShowCurrentDocument();
  for (const auto& [edit, text] : typed) edit->setText(text);
  if (memo_typed) Memo1->setPlainText(memo);
  if (direction_chosen) SetIncoming(incoming);
  for (auto [picked, picker, edit, date] :
       {std::tuple{control_picked, DateTimePicker1, Edit9, control_date},
        std::tuple{execution_picked, DateTimePicker2, Edit10, execution_date}}) {
    if (!picked) continue;
    picker->SetDate(date);
    picker->setVisible(date != 0);
    edit->setVisible(date == 0);
  }
}

std::string TForm1::PanelDocumentName() {
  std::string number, date;
  if (panel_record_ > 0) {
    xDbf1.PeekRecord(panel_record_, [&] {
      number = xDbf1.FieldByName(kDocumentNumber).AsString();
      const db::TField& registered = xDbf1.FieldByName(kRegistrationDate);
      if (!registered.AsString().empty()) date = platform::DateToStr(registered.AsDateTime());
    });
  } else {
    number = platform::Trim(Edit6->text().toStdString());
  }
  std::string name = "№ " + number;
  if (!date.empty()) name += " от " + date;
  return name;
}

}  // namespace xdbf::app
