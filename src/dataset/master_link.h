// The link of a detail dataset to its master: the master key expression (MasterFields) is
// evaluated on the master's current record, and the detail shows only the records whose key in
// its selected tag equals that value.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/data_source.h"
#include "expr/dbf_parser.h"

namespace xdbf::dataset {

class TxDbf;

class TDbfMasterLink : public db::TDataLink {
 public:
  explicit TDbfMasterLink(TxDbf& detail) : detail_(detail) {}

  const std::string& FieldNames() const { return field_names_; }
  // Stores a changed expression and binds it again (as when the master opens).
  void SetFieldNames(std::string_view names);
  // The expression is bound to the master's table and compiled.
  bool ValidExpression() const { return valid_ && parser_ != nullptr; }
  expr::TDbfParser* Parser() const { return parser_.get(); }
  // The master dataset; only a TxDbf can be one.
  TxDbf* Master() const;

  // Sent to the detail: the master moved or changed; the master went away.
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(db::TField* field) override;

 private:
  TxDbf& detail_;
  std::unique_ptr<expr::TDbfParser> parser_;
  std::string field_names_;
  bool valid_ = false;
};

}  // namespace xdbf::dataset
