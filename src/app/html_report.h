// The register's HTML reports: the list of the shown documents and the card of one document.
// Pages are UTF-8 text without a character-set declaration; values are escaped (& < > ").
#pragma once

#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace xdbf::db {
class TDataSet;
}

namespace xdbf::app {

std::string HtmlEscape(std::string_view text);

// Walks the dataset from its first shown record to its end (it is left there).
std::string ListPage(db::TDataSet& documents);
// The card of the dataset's current record.
std::string CardPage(db::TDataSet& documents);

// "spisok" + the time as hh_nn_ss + the extension (".html", or ".xlsx" for the workbook).
std::string ListReportFileName(platform::TDateTime now, std::string_view extension = ".html");
// "kart" + the document's internal number + ".html".
std::string CardReportFileName(db::TDataSet& documents);

// The text as a multi-line edit saves it: each line (split at CR LF, LF or CR) followed by
// CR LF.
std::string AsSavedLines(std::string_view text);

// Creates (or empties) the file and writes the bytes; raises EInOutError when it cannot.
void WriteReportFile(const std::string& path, std::string_view bytes);

}  // namespace xdbf::app
