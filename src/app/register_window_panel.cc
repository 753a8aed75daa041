// The panel: filling it from the current document, its dates and direction buttons, and the
// limits and checks of its texts.
#include "app/register_window.h"

#include <QTextCursor>
#include <QTimer>

#include "app/control_text.h"
#include "app/field_text_check.h"
#include "app/register_layout.h"
#include "app/text_limit.h"
#include "db/fields.h"
#include "platform/text.h"

namespace xdbf::app {

// Copies the stored text of each panel field into its control, and the control and execution dates
// into their plain edits as stored; the pickers are set by the caller.
void TForm1::FillPanel() {
  auto field = [this](const char* name) { return ToQ(xDbf1.FieldByName(name).AsString()); };
  for (const TPanelText& text : PanelTexts()) SetControlText(text.control, field(text.field));
  Edit9->setText(field(kControlDate));
  Edit10->setText(field(kExecutionDate));
  Edit13->setText(field(kAttachment));
}

void TForm1::ShowCurrentDocument() {
  try {
    FillPanel();
    db::TField& time = xDbf1.FieldByName(kControlDate);
    db::TField& out_time = xDbf1.FieldByName(kExecutionDate);
    // Both pickers take the stored dates first, so that a hidden picker still holds its document's
    // date.
    DateTimePicker1->SetDate(time.AsDateTime());
    DateTimePicker2->SetDate(out_time.AsDateTime());
    // A date field with no text shows its edit and hides its picker; a filled one shows only the
    // picker.
    const bool has_time = !time.AsString().empty();
    DateTimePicker1->setVisible(has_time);
    if (has_time) DateTimePicker1->SetDate(time.AsDateTime());
    Edit9->setVisible(!has_time);
    const bool has_out_time = !out_time.AsString().empty();
    DateTimePicker2->setVisible(has_out_time);
    if (has_out_time) DateTimePicker2->SetDate(out_time.AsDateTime());
    Edit10->setVisible(!has_out_time);
    ShowStoredDirection();
  } catch (const std::exception&) {
    // The panel keeps what it could fill.
  }
  // Runs also when filling failed, so that the record and the contents remembered are those the
  // panel now shows, and PanelHoldsEdits compares against them.
  RememberPanelRecord();
  ControlDatePicked = false;
  ExecutionDatePicked = false;
  RememberPanelContents();
}

// The snapshot that PanelHoldsEdits and GridCellEdited compare against; each step that makes the
// panel match the stored document calls it again.
void TForm1::RememberPanelContents() {
  filled_time_ = ShownDate(DateTimePicker1);
  filled_out_time_ = ShownDate(DateTimePicker2);
  filled_panel_ = PanelContents();
}

void TForm1::ClearPanelTexts() {
  for (QLineEdit* control :
       {Edit1, Edit3, Edit4, Edit5, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13})
    control->clear();
  Memo1->clear();
}

// The order fixes the positions in PanelContents: edit k gives entries 2k and 2k+1.
std::vector<QLineEdit*> TForm1::PanelLineEdits() const {
  return {Edit6, Edit1, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12, Edit13};
}

bool TForm1::PanelHoldsEdits(bool direction_counts) const {
  QStringList shown = PanelContents();
  QStringList filled = filled_panel_;
  if (!direction_counts && shown.size() == filled.size()) {
    // Nine line edits give entries 0 to 17, the memo is 18 and the direction is 2*9+1 = 19; both
    // lists drop it only when their sizes agree.
    const qsizetype direction = 2 * static_cast<qsizetype>(PanelLineEdits().size()) + 1;
    shown.removeAt(direction);
    filled.removeAt(direction);
  }
  return shown != filled;
}

// For each line edit its text and its hidden flag, then the memo, the direction and the two shown
// dates: 22 entries for nine edits.
QStringList TForm1::PanelContents() const {
  QStringList contents;
  for (const QLineEdit* edit : PanelLineEdits())
    contents << edit->text() << QString::number(edit->isHidden());
  contents << Memo1->toPlainText() << QString::number(RadioButton1->isChecked());
  for (const TDateTimePicker* picker : {DateTimePicker1, DateTimePicker2})
    contents << QString::number(ShownDate(picker));
  return contents;
}

void TForm1::Edit9Change() {
  SwitchToPicker(Edit9, DateTimePicker1, ControlDatePicked);
}

void TForm1::Edit10Change() {
  SwitchToPicker(Edit10, DateTimePicker2, ExecutionDatePicked);
}

void TForm1::SwitchToPicker(QLineEdit* edit, TDateTimePicker* picker, bool& picked) {
  const QString typed = edit->text();
  // An emptied edit leaves the date as it is and switches nothing.
  if (typed.isEmpty()) return;
  picked = true;
  edit->clear();
  picker->SetNull();
  picker->show();
  // The picker takes the focus before the edit hides, so that the typing goes on there and
  // never in the next field; what was typed so far is handed over.
  picker->setFocus();
  edit->hide();
  picker->TypeText(typed);
}

void TForm1::ClearPanelDates() {
  for (auto [edit, picker] :
       {std::pair{Edit9, DateTimePicker1}, std::pair{Edit10, DateTimePicker2}}) {
    picker->SetNull();
    picker->hide();
    edit->clear();
    edit->show();
  }
  // Zero is what an empty picker shows, so StoreDate leaves both dates alone unless a date is
  // picked.
  filled_time_ = 0;
  filled_out_time_ = 0;
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

void TForm1::RadioButton1Change() {
  RadioButton2->setChecked(!RadioButton1->isChecked());
}

void TForm1::SetIncoming(bool incoming) {
  // Buttons of one group cannot be unchecked directly: checking the other one does it.
  if (incoming)
    RadioButton1->setChecked(true);
  else
    RadioButton2->setChecked(true);
}

// Anything but the outgoing value reads as incoming, an empty field included.
void TForm1::ShowStoredDirection() {
  SetIncoming(xDbf1.FieldByName(kDirection).AsString() != kOutgoing);
}

std::string TForm1::Direction() const {
  return RadioButton1->isChecked() ? kIncoming : kOutgoing;
}

std::vector<TForm1::TPanelText> TForm1::PanelTexts() const {
  return {{Edit6, kDocumentNumber, Label7}, {Edit1, kDocumentType, Label14},
          {Edit7, kCounterparty, Label8},   {Edit8, kEmployee, Label9},
          {Edit11, kSubject, Label11},      {Memo1, kMessageText, Label13},
          {Edit12, kResolution, Label15}};
}

void TForm1::LimitPanelTexts() {
  for (const TPanelText& text : PanelTexts()) {
    const db::TField* field = xDbf1.FindField(text.field);
    // A field that is missing or not a string gives 0, which sets no limit.
    const int limit =
        field != nullptr && field->DataType() == db::TFieldType::ftString ? field->Size() : 0;
    if (auto* edit = qobject_cast<QLineEdit*>(text.control))
      LimitLineEdit(*edit, limit, [this, caption = text.label->text(), limit] {
        desktop_.ShowMessage(this, TextCutMessage(caption, limit).toStdString());
      });
    else if (text.control == Memo1)
      memo_limit_ = limit;
  }
  // Applied at once, so that text already in the memo is cut to a new, shorter limit.
  LimitMemoText();
}

void TForm1::LimitMemoText() {
  if (memo_limit_ <= 0) return;
  // Example: a limit of 100 and 105 characters give an excess of 5.
  const int excess = static_cast<int>(Memo1->toPlainText().size()) - memo_limit_;
  if (excess <= 0) return;
  // What was just typed or pasted ends at the cursor: its end is what does not fit.
  QTextCursor cursor = Memo1->textCursor();
  int end = cursor.position();
  // With the cursor at 60 the characters 55 to 60 go; with the cursor at 3, fewer than the excess,
  // the last five, 100 to 105, go instead.
  if (end < excess) end = static_cast<int>(Memo1->toPlainText().size());
  cursor.setPosition(end - excess);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  Memo1->setTextCursor(cursor);
  // Told once the typing or pasting that was cut is done with.
  QTimer::singleShot(0, this, [this] {
    desktop_.ShowMessage(this, TextCutMessage(Label13->text(), memo_limit_).toStdString());
  });
}

bool TForm1::CheckPanelTexts() {
  for (const TPanelText& text : PanelTexts()) {
    // Each text is checked against its field's definition, and the message names the control by
    // its label.
    const std::optional<QString> refusal = TextRefusal(
        xDbf1, xDbf1.FindField(text.field), ControlText(text.control), text.label->text());
    if (refusal) {
      desktop_.ShowMessage(this, refusal->toStdString());
      // Only the first refusal is shown; SavePanel then writes nothing and stops.
      return false;
    }
  }
  return true;
}

}  // namespace xdbf::app
