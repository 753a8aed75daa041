// The direction filter, the search, and the count of the documents they show.
#include "app/register_window.h"

#include "app/busy_command.h"
#include "app/control_text.h"
#include "app/register_layout.h"
#include "app/search_filter.h"
#include "db/fields.h"

namespace xdbf::app {

namespace {

constexpr const char* kCountPrefix = "Документов - ";
constexpr const char* kOverduePrefix = ", просрочено - ";

// The search in force, without its direction; nothing while only a direction filters.
std::optional<std::string> ActiveSearch(const dataset::TxDbf& table) {
  if (!table.Filtered()) return std::nullopt;
  return SearchCondition(table.Filter());
}

}  // namespace

// Showing every document drops the search: its text goes too, so that no search seems to be in
// force that is not.
void TForm1::ShowAllDocuments() {
  if (ActiveSearch(xDbf1)) Edit14->clear();
  shown_direction_ = drAll;
  if (RadioGroup1ItemIndex() != drAll) {
    const QSignalBlocker quiet(RadioGroup1Items);
    RadioGroup1Items->button(drAll)->setChecked(true);
  }
  ApplyDirectionFilter(drAll);
  RecountDocuments();
}

// The grid lists the shown documents anyway: counting its rows (and the overdue ones among them)
// spares a second walk. The walk used to end on the last document, which stays the current one.
void TForm1::RecountDocuments() {
  DocumentCount = GridModel->Relist();
  if (DocumentCount > 0) GotoListedRow(DocumentCount - 1);
  ShowDocumentCount();
}

void TForm1::GotoListedRow(int row) {
  try {
    xDbf1.GotoRecord(GridModel->RecordOfRow(row));
  } catch (const std::exception&) {
    if (row == 0)
      xDbf1.First();
    else
      xDbf1.Last();
  }
}

// Without overdue documents the label reads as it always has.
void TForm1::ShowDocumentCount() {
  OverdueCount = GridModel->MarkedCount();
  QString text = kCountPrefix + QString::number(DocumentCount);
  if (OverdueCount > 0) text += kOverduePrefix + QString::number(OverdueCount);
  Label1->setText(text);
}

void TForm1::ApplyDirectionFilter(int direction) {
  if (direction == drIncoming || direction == drOutgoing)
    FilterBy(DirectionFilter(direction));
  else
    xDbf1.SetFiltered(true);
  if (direction == drAll) xDbf1.SetFiltered(false);
}

void TForm1::FilterBy(const std::string& filter, bool ignore_case) {
  db::TFilterOptions options;
  if (ignore_case) options += db::TFilterOption::foCaseInsensitive;
  if (xDbf1.FilterOptions() != options) {
    xDbf1.SetFilterOptions(options);
    // The options are taken when a text is compiled, and the same text is not compiled again.
    if (xDbf1.Filter() == filter) xDbf1.SetFilter("");
  }
  xDbf1.SetFilter(filter);
  xDbf1.SetFiltered(true);
}

void TForm1::RecountAndShowFirst() {
  RecountDocuments();
  try {
    // The listing knows the first document: no walk looks for it again.
    if (DocumentCount > 0) GotoListedRow(0);
    ShowCurrentDocument();
  } catch (const std::exception&) {
    // An empty or unreadable register leaves the panel as it is.
  }
  ControlDatePicked = false;
  ExecutionDatePicked = false;
}

// A search in force stays, within the chosen direction: the search text still shown is what
// the grid is narrowed by.
void TForm1::RadioGroup1Click() {
  const int direction = RadioGroup1ItemIndex();
  // The first shown document replaces the panel's: its unsaved edits are settled first, and a
  // user who stays keeps the direction shown before.
  if (!SettlePanelEdits()) {
    if (shown_direction_ >= 0) {
      const QSignalBlocker quiet(RadioGroup1Items);
      RadioGroup1Items->button(shown_direction_)->setChecked(true);
    }
    return;
  }
  shown_direction_ = direction;
  const TBusyCommand busy;
  if (const std::optional<std::string> search = ActiveSearch(xDbf1))
    FilterBy(WithDirection(*search, direction),
             xDbf1.FilterOptions().Contains(db::TFilterOption::foCaseInsensitive));
  else
    ApplyDirectionFilter(direction);
  RecountAndShowFirst();
}

void TForm1::ComboBox1Change() {
  const TSearchMode* mode = FindSearchMode(Text(ComboBox1));
  if (mode == nullptr) return;
  const bool takes_text = !mode->date_range && !mode->overdue;
  DateTimePicker3->setVisible(mode->date_range);
  DateTimePicker4->setVisible(mode->date_range);
  Edit14->setVisible(takes_text);
  CheckBox1->setVisible(takes_text);
  if (!takes_text) Edit14->clear();
}

void TForm1::BitBtn10Click() {
  // The search shows its first document in the panel.
  if (!SettlePanelEdits()) return;
  const TBusyCommand busy;
  const std::string text = Text(Edit14);
  const std::string mode_text = Text(ComboBox1);
  const TSearchMode* mode = FindSearchMode(mode_text);
  const int direction = RadioGroup1ItemIndex();
  // A range that would show nothing is said, and the grid stays as it is.
  if (mode != nullptr && mode->date_range && DateTimePicker3->date() > DateTimePicker4->date()) {
    desktop_.ShowMessage(this, std::string(kReversedRangeMessage));
    return;
  }
  if (!text.empty()) {
    if (mode != nullptr && !mode->date_range && !mode->overdue) {
      const bool part = CheckBox1->isChecked();
      const std::optional<std::string> filter =
          TextSearchFilter(*mode, text, direction, part ? TTextMatch::tmPart : TTextMatch::tmWhole);
      if (!filter) {
        desktop_.ShowMessage(this, std::string(kBothQuotesMessage));
        return;
      }
      FilterBy(*filter, part);
    }
  } else {
    ApplyDirectionFilter(direction);
    if (mode != nullptr && mode->date_range) {
      try {
        FilterBy(
            DateRangeFilter(*mode, DateTimePicker3->Date(), DateTimePicker4->Date(), direction));
      } catch (const std::exception&) {
        desktop_.ShowMessage(this, text + " - не правильный формат даты.");
      }
      if (mode->caption == "Поиск по дате документа") xDbf1.SetFiltered(true);
    }
    if (mode != nullptr && mode->overdue) {
      FilterBy(OverdueFilter(today_(), direction));
    }
  }
  xDbf3.Edit();
  xDbf3.FieldByName(kSearchText).SetAsString(text);
  xDbf3.FieldByName(kSearchMode).SetAsString(mode_text);
  xDbf3.Post();
  RecountAndShowFirst();
}

}  // namespace xdbf::app
