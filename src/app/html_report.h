// The register's HTML reports: the list of the shown documents and the card of one document.
// Pages are UTF-8 text that says so; values are escaped (& < > ") and their line breaks shown.
#pragma once

#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace xdbf::db {
class TDataSet;
}

namespace xdbf::app {

std::string HtmlEscape(std::string_view text);
// A stored text as a page shows it: escaped, each line break (CR LF, LF or CR) a <br>.
std::string HtmlText(std::string_view text);

// Walks the dataset from its first shown record to its end (it is left there).
std::string ListPage(db::TDataSet& documents);
// The card of the dataset's current record.
std::string CardPage(db::TDataSet& documents);

// "spisok" + the time as hh_nn_ss + the extension (".html", or ".xlsx" for the workbook).
std::string ListReportFileName(platform::TDateTime now, std::string_view extension = ".html");
// "kart" + the document's internal number + ".html".
std::string CardReportFileName(db::TDataSet& documents);

// A new report file holding the bytes, under the wanted name or, when that is taken, the name
// with a suffix before its extension ("-2", "-3", ...), so that no earlier report is replaced.
// Answers the name made. Raises EInOutError when it cannot be made or written, leaving nothing
// behind.
std::string WriteNewReportFile(const std::string& wanted_name, std::string_view bytes);

// The text as a multi-line edit saves it: each line (split at CR LF, LF or CR) followed by
// CR LF.
std::string AsSavedLines(std::string_view text);

}  // namespace xdbf::app
