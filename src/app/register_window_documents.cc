// The document commands: new, copy, save, delete and mark executed.
#include "app/register_window.h"

#include "app/control_text.h"
#include "app/register_layout.h"
#include "db/fields.h"
#include "platform/date_time.h"
#include "platform/text.h"

namespace xdbf::app {

void TForm1::StoreDate(const char* field_name, const TDateTimePicker* picker,
                       platform::TDateTime filled) {
  const platform::TDateTime shown = ShownDate(picker);
  if (shown == filled) return;  // a date the picker cannot show stays as stored
  db::TField& field = xDbf1.FieldByName(field_name);
  if (shown == 0)
    field.Clear();
  else
    field.SetAsDateTime(shown);
}

void TForm1::SetText(const char* field, const std::string& value) {
  xDbf1.FieldByName(field).SetAsString(value);
}

void TForm1::StorePanelTexts() {
  for (const TPanelText& text : PanelTexts())
    SetText(text.field, platform::Trim(ControlText(text.control).toStdString()));
  SetText(kUnusedText, "");
  SetText(kDirection, Direction());
}

int32_t TForm1::AdvanceCounters() {
  // Each counter is read under its record lock, so two copies never hand out one number.
  xDbf2.Edit();
  db::TField& advanced = xDbf2.FieldByName(kNextNumber);
  advanced.SetAsInteger(advanced.AsInteger() + 1);
  xDbf2.Post();

  xDbf4.Edit();
  db::TField& counter = xDbf4.FieldByName(kNextNumber);
  const int32_t number = counter.AsInteger();
  counter.SetAsInteger(number + 1);
  Edit6->setText(ToQ(counter.AsString()));
  xDbf4.Post();
  return number;
}

void TForm1::AppendDocument(int32_t number, const std::function<void()>& fill) {
  xDbf1.Insert();
  xDbf1.FieldByName(kRegistrationDate).SetAsDateTime(platform::Now());
  fill();
  xDbf1.FieldByName(kRegisterNumber).SetAsInteger(number);
  try {
    xDbf1.Post();
  } catch (...) {
    // Refused (a lock another program holds): no document, and the panel shows the current
    // one again instead of an empty form that is in no record.
    xDbf1.Cancel();
    ShowCurrentDocument();
    throw;
  }
  const int32_t record = xDbf1.LastAppendedRecord();
  RecountDocuments();
  ShowNewRecord(record);
}

bool TForm1::SettlePanelEdits(bool direction_counts) {
  if (!xDbf1.Active() || !PanelHoldsEdits(direction_counts)) return true;
  const std::string question = "Сохранить изменения документа " + PanelDocumentName() + "?";
  switch (desktop_.AskYesNoCancel(this, question)) {
    case TDesktop::TAnswer::kYes:
      return SavePanel();
    case TDesktop::TAnswer::kNo:
      return true;
    case TDesktop::TAnswer::kCancel:
      break;
  }
  return false;
}

void TForm1::BitBtn2Click() {
  if (!SettlePanelEdits(false)) return;
  const int32_t number = AdvanceCounters();
  ClearPanelTexts();
  ClearPanelDates();
  AppendDocument(number, [this] {
    SetText(kControlDate, Text(Edit9));
    StorePanelTexts();
    SetText(kExecutionDate, Text(Edit10));
    SetText(kAttachmentExtension, "");
  });
}

void TForm1::BitBtn3Click() {
  if (!CheckDocumentSelected() || !SettlePanelEdits() || !GotoPanelRecord()) return;
  // The copy is of the document as stored, whatever the panel showed before the question.
  const int32_t number = AdvanceCounters();
  const char* const copied[] = {kCounterparty, kEmployee,    kResolution,   kAttachment,
                                kSubject,      kMessageText, kDocumentType, kDirection};
  std::vector<std::string> values;
  for (const char* name : copied) values.push_back(xDbf1.FieldByName(name).AsString());
  AppendDocument(number, [&] {
    SetText(kControlDate, "");
    SetText(kDocumentNumber, Text(Edit6));
    for (size_t i = 0; i < std::size(copied); ++i) SetText(copied[i], values[i]);
    SetText(kExecutionDate, "");
    SetText(kAttachmentCopy, "");
  });
}

bool TForm1::SavePanel() {
  if (!CheckDocumentSelected(true) || !CheckPanelTexts()) return false;
  if (panel_record_ == 0) {
    xDbf1.Edit();  // appends the register's first document
  } else {
    if (!GotoPanelRecord()) return false;
    // The record is locked and read anew: what another copy saved since the panel was filled
    // is not written over.
    xDbf1.Edit();
    if (!PanelRecordUnchanged()) {
      RefuseStaleSave();
      return false;
    }
  }
  // The dates the pickers show are the dates saved, emptied ones included.
  StoreDate(kControlDate, DateTimePicker1, filled_time_);
  ControlDatePicked = false;
  StorePanelTexts();
  StoreDate(kExecutionDate, DateTimePicker2, filled_out_time_);
  ExecutionDatePicked = false;
  StoreAttachmentOnSave();
  try {
    xDbf1.Post();
  } catch (...) {
    // Refused (a lock another program holds, a failed write): the stored document is as it
    // was and the panel keeps what was typed; left editing, the next save would take the
    // typed values for another copy's change.
    xDbf1.Cancel();
    throw;
  }
  if (panel_record_ == 0) panel_record_ = xDbf1.LastAppendedRecord();
  panel_image_ = ReadPanelRecord();
  RememberPanelContents();
  // A save that takes the document out of the shown direction or search shows all documents,
  // so that the grid keeps the saved document current.
  GotoShowingAll(panel_record_);
  return true;
}

void TForm1::BitBtn8Click() {
  if (!CheckDocumentSelected()) return;
  if (!desktop_.AskYesNo(this, "Удалить документ " + PanelDocumentName() + "?")) {
    activateWindow();
    raise();
    return;
  }
  if (!GotoPanelRecord()) return;
  xDbf1.Delete();
  const int32_t now_current = xDbf1.IsEmpty() ? 0 : xDbf1.PhysicalRecNo();
  RecountDocuments();
  if (now_current > 0) xDbf1.GotoRecord(now_current);
  // The deleted document leaves the panel.
  ShowCurrentDocument();
}

void TForm1::BitBtn9Click() {
  if (!CheckDocumentSelected() || !GotoPanelRecord()) return;
  const db::TField& executed = xDbf1.FieldByName(kExecutionDate);
  if (!executed.AsString().empty()) {
    const std::string question = "Документ " + PanelDocumentName() + " уже исполнен " +
                                 platform::DateToStr(executed.AsDateTime()) +
                                 ". Заменить дату исполнения сегодняшней?";
    if (!desktop_.AskYesNo(this, question)) return;
  }
  const bool had_edits = PanelHoldsEdits();
  const platform::TDateTime now = platform::Now();
  ChangePanelRecord([&] { xDbf1.FieldByName(kExecutionDate).SetAsDateTime(now); });
  // The panel shows the stamped date, so that a following save keeps it.
  DateTimePicker2->SetDate(now);
  DateTimePicker2->show();
  Edit10->hide();
  filled_out_time_ = ShownDate(DateTimePicker2);
  // The stamp is saved: only what the user typed before stays unsaved.
  if (!had_edits) RememberPanelContents();
  // An executed document is no longer overdue.
  DocumentCount = GridModel->Relist();
  ShowDocumentCount();
}

}  // namespace xdbf::app
