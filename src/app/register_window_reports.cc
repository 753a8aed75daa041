// The list and card reports and the Excel workbook of the shown documents.
#include "app/register_window.h"

#include <QHeaderView>

#include "app/busy_command.h"
#include "app/control_text.h"
#include "app/html_report.h"
#include "app/open_for_user.h"
#include "app/xlsx_report.h"
#include "platform/date_time.h"

namespace xdbf::app {

namespace {

// Runs a walk over the shown documents, which leaves them at their end, and returns to the
// record the grid and the panel showed before it, also when the walk fails.
template <typename Walk>
std::string ReturningToCurrentRecord(dataset::TxDbf& documents, Walk walk) {
  const int32_t current = documents.IsEmpty() ? 0 : documents.PhysicalRecNo();
  std::string result;
  try {
    result = walk();
  } catch (...) {
    try {
      if (current > 0) documents.GotoRecord(current);
    } catch (const std::exception&) {
      // The walk's own error is the one to report.
    }
    throw;
  }
  if (current > 0) documents.GotoRecord(current);
  return result;
}

}  // namespace

void TForm1::BitBtn11Click() {
  const TBusyCommand busy;
  const std::string page = ReturningToCurrentRecord(xDbf1, [this] { return ListPage(xDbf1); });
  // The list is saved from its text, not through the hidden memo: laying out a page of many
  // megabytes, one line long, in a text edit took minutes on a large register.
  Memo2->clear();
  const std::string file_name =
      WriteNewReportFile(ListReportFileName(platform::Now()), AsSavedLines(page));
  OpenForUser(desktop_, this, file_name);
}

void TForm1::BitBtn12Click() {
  // The card is of the document the panel shows, wherever the grid stands.
  if (!CheckDocumentSelected() || !GotoPanelRecord()) return;
  const std::string page = CardPage(xDbf1);
  Memo2->setPlainText(ToQ(page));
  const std::string file_name = WriteNewReportFile(CardReportFileName(xDbf1), AsSavedLines(page));
  OpenForUser(desktop_, this, file_name);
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
  const std::string file_name = ReturningToCurrentRecord(xDbf1, [&] {
    return WriteNewListWorkbook(ListReportFileName(platform::Now(), ".xlsx"), xDbf1, columns);
  });
  OpenForUser(desktop_, this, file_name);
}

}  // namespace xdbf::app
