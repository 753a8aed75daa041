/*
 * Binds a detail TxDbf to its master: when the link's activity, layout or expression changes, the
 * master key expression is compiled afresh against the master's table, and an open detail is told
 * the master changed or went away.
 */
#include "dataset/master_link.h"

#include "dataset/table_dataset.h"
#include "db/db_errors.h"

namespace xdbf::dataset {

TxDbf* TDbfMasterLink::Master() const {
  return dynamic_cast<TxDbf*>(DataSet());
}

void TDbfMasterLink::SetFieldNames(std::string_view names) {
  if (names == field_names_) return;
  field_names_ = std::string(names);
  ActiveChanged();
}

void TDbfMasterLink::ActiveChanged() {
  // Reset before binding, so ValidExpression stays false until a compile succeeds.
  valid_ = false;
  parser_.reset();
  if (Active() && !field_names_.empty()) {
    TxDbf* master = Master();
    if (master == nullptr || master->DbfFile() == nullptr)
      db::DatabaseError(db::kMsgInvalidCast, &detail_);
    // Program text, so tables in different code pages meet in the detail's key form.
    parser_ = std::make_unique<expr::TDbfParser>(*master->DbfFile());
    parser_->SetTextFieldMode(expr::TextFieldMode::tfConvertedTrimmed);
    parser_->Prepare(field_names_);
    valid_ = true;
  }
  if (!detail_.Active() || detail_.Destroying()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TDbfMasterLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

void TDbfMasterLink::RecordChanged(db::TField* /*field*/) {
  // Changes while the master edits a search key (dsSetKey) do not move the detail.
  if (DataSource() == nullptr || DataSource()->State() == db::TDataSetState::dsSetKey) return;
  if (detail_.Active() && OnMasterChange) OnMasterChange();
}

}  // namespace xdbf::dataset
