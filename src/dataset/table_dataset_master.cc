// TxDbf as the detail of a master dataset: each move of the master limits the selected tag
// to the keys its record gives.
#include "dataset/table_dataset.h"

#include <cstring>
#include <vector>

#include "dataset/index_cursor.h"
#include "expr/expr_node.h"
#include "index/index_keys.h"

namespace xdbf::dataset {

void TxDbf::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
}

void TxDbf::CheckMasterRange() {
  auto* cursor = dynamic_cast<TDbfIndexCursor*>(cursor_.get());
  if (!master_link_.Active() || !master_link_.ValidExpression() || cursor == nullptr) return;
  TxDbf& master = *master_link_.Master();
  const uint8_t* image = master.CurrentRecordImage();
  std::vector<uint8_t> blank;
  if (image == nullptr) {
    // An empty master: its default record, so the detail shows what a blank key finds.
    blank.resize(master.DbfFile()->RecordSize());
    master.DbfFile()->InitRecord(blank.data());
    image = blank.data();
  }
  expr::TDbfParser& parser = *master_link_.Parser();
  const char* value = parser.EvaluateRecord(image);
  db::TVariant key_value;
  switch (parser.ResultType()) {
    case expr::TExprType::xtString:
      key_value = db::TVariant(std::string_view(value, strnlen(value, 300)));
      break;
    case expr::TExprType::xtInteger: {
      int32_t number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtLargeInt: {
      int64_t number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtFloat:
    case expr::TExprType::xtDateTime: {
      double number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtBoolean:
      key_value = db::TVariant(value[0] != 0 ? "T" : "F");
      break;
    default:
      return;
  }
  uint8_t key[index::kKeyBufferSize];
  if (KeyOfValue(key_value, key)) ApplyKeyRange(key, key);
}

}  // namespace xdbf::dataset
