// The list and card reports and the Excel workbook of the shown documents.
#include "app/register_window.h"

#include <QHeaderView>

#include "app/busy_command.h"
#include "app/control_text.h"
#include "app/html_report.h"
#include "app/xlsx_report.h"
#include "platform/date_time.h"

namespace xdbf::app {

void TForm1::BitBtn11Click() {
  const TBusyCommand busy;
  const std::string page = ListPage(xDbf1);
  // The list is saved from its text, not through the hidden memo: laying out a page of many
  // megabytes, one line long, in a text edit took minutes on a large register.
  Memo2->clear();
  const std::string file_name = ListReportFileName(platform::Now());
  WriteReportFile(file_name, AsSavedLines(page));
  desktop_.OpenPath(file_name);
}

void TForm1::BitBtn12Click() {
  const std::string page = CardPage(xDbf1);
  Memo2->setPlainText(ToQ(page));
  const std::string file_name = CardReportFileName(xDbf1);
  WriteReportFile(file_name, AsSavedLines(page));
  desktop_.OpenPath(file_name);
}

void TForm1::BitBtn13Click() {
  const TBusyCommand busy;
  // The grid's columns as the user has arranged them.
  std::vector<TSheetColumn> columns;
  const QHeaderView* titles = DBGrid1->horizontalHeader();
  for (int visual = 0; visual < titles->count(); ++visual) {
    const int logical = titles->logicalIndex(visual);
    if (titles->isSectionHidden(logical)) continue;
    const TGridColumn& column = GridModel->Columns()[static_cast<size_t>(logical)];
    columns.push_back({column.title.toStdString(), column.field_name});
  }
  const int32_t current = xDbf1.IsEmpty() ? 0 : xDbf1.PhysicalRecNo();
  const std::string file_name = ListReportFileName(platform::Now(), ".xlsx");
  WriteListWorkbook(file_name, xDbf1, columns);
  // The grid stays on the document it showed.
  if (current > 0) xDbf1.GotoRecord(current);
  desktop_.OpenPath(file_name);
}

}  // namespace xdbf::app
