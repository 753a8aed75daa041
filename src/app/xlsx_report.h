// The shown documents as an Excel workbook: one sheet with a bold, frozen title row, a row per
// document, dates as date cells shown dd.mm.yyyy and columns as wide as their texts.
#pragma once

#include <string>
#include <vector>

namespace xdbf::db {
class TDataSet;
}

namespace xdbf::app {

struct TSheetColumn {
  std::string title;
  std::string field_name;
};

// Walks the dataset from its first shown record to its end (it is left there) and writes the
// workbook, replacing a file of that name. Raises EInOutError naming the file when it cannot.
void WriteListWorkbook(const std::string& path, db::TDataSet& documents,
                       const std::vector<TSheetColumn>& columns);
// The same into a new file under the wanted name, or under it with a suffix when it is taken
// (see CreateUniqueFile); answers the name. A workbook that fails leaves no file behind.
std::string WriteNewListWorkbook(const std::string& wanted_name, db::TDataSet& documents,
                                 const std::vector<TSheetColumn>& columns);

}  // namespace xdbf::app
