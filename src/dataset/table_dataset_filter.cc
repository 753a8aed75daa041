// TxDbf: the filter expression and the OnFilterRecord event that decide which records show.
#include "dataset/table_dataset.h"

#include <memory>

namespace xdbf::dataset {

void TxDbf::CompileFilter(std::string_view text) {
  if (text.empty()) return;
  if (filter_parser_ == nullptr && table_ != nullptr) {
    filter_parser_ = std::make_unique<expr::TDbfParser>(*table_);
    filter_parser_->SetTextFieldMode(expr::TextFieldMode::tfConvertedTrimmed);
  }
  if (filter_parser_ == nullptr) return;
  filter_compiled_ = false;
  const db::TFilterOptions options = FilterOptions();
  filter_parser_->SetPartialCompare(!options.Contains(db::TFilterOption::foNoPartialCompare));
  filter_parser_->SetCaseInsensitive(options.Contains(db::TFilterOption::foCaseInsensitive));
  filter_parser_->Prepare(text);
  filter_compiled_ = true;
}

void TxDbf::SetFilterText(std::string_view text) {
  // The same text again changes nothing, unless its program was lost by a failed compilation.
  if (text == Filter() && (filter_compiled_ || text.empty() || table_ == nullptr)) return;
  CompileFilter(text);
  db::TDataSet::SetFilterText(text);
  if (table_ != nullptr && Filtered()) Refresh();
}

void TxDbf::SetFiltered(bool on) {
  if (on == Filtered()) return;
  db::TDataSet::SetFiltered(on);
  if (cursor_ != nullptr) Refresh();
}

bool TxDbf::ApplyFilter() {
  bool accepted = true;
  if (!Filter().empty()) {
    // A text whose compilation failed accepts nothing rather than run a stale program.
    if (!filter_compiled_ || filter_parser_ == nullptr) return false;
    filter_parser_->SetRecordNumber(PhysicalRecNo());
    const char* value = filter_parser_->EvaluateRecord(CurrentRecordImage());
    accepted = value != nullptr && value[0] != 0;
  }
  if (accepted && OnFilterRecord) OnFilterRecord(*this, accepted);
  return accepted;
}

}  // namespace xdbf::dataset
