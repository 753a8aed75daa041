// xdbf index and xdbf check: tags of the production index made and verified.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/table_index.h"
#include "dbf/table_switch.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "platform/text_case.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/memo_check.h"
#include "tools/xdbf/progress.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {
namespace {

using dbf::header_layout::kProductionIndexFlag;
using dbf::header_layout::kRecordCountWord;

// A key that is just a field is a field tag; anything else is an expression tag.
bool IsFieldName(dbf::TDbfFile& table, const std::string& expression) {
  const size_t first = expression.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const size_t last = expression.find_last_not_of(' ');
  const std::string name =
      platform::Utf8UpperCase(std::string_view(expression).substr(first, last - first + 1));
  return table.FindField(name) != nullptr;
}

// Programs that trust the header's record count instead of the file's length would miss
// records or read past them. An appender writes the count just before its record, so a
// difference is looked at again a few times before it is reported.
std::optional<std::string> HeaderCountProblem(dbf::TDbfFile& table) {
  int64_t in_file = 0;
  uint32_t in_header = 0;
  for (int look = 0; look < 5; ++look) {
    if (look > 0) usleep(20000);
    uint8_t word[4] = {};
    if (table.ReadBlock(word, sizeof word, kRecordCountWord) != sizeof word) return std::nullopt;
    in_header = dbf::GetLE32(word);
    in_file = table.RecordCount();
    if (in_header == in_file) return std::nullopt;
  }
  return "the header counts " + std::to_string(in_header) + " records, the file holds " +
         std::to_string(in_file);
}

// Keeps of `problems` those `again` also has.
void KeepRepeated(std::vector<std::string>& problems, const std::vector<std::string>& again) {
  std::erase_if(problems, [&again](const std::string& problem) {
    return std::find(again.begin(), again.end(), problem) == again.end();
  });
}

// Other processes may be writing: an index key is written before its record, so a check in
// between sees a disagreement that is gone a moment later. Such a check is made again, a few
// times, and a problem is reported only when every look found it.
index::TIndexCheck SettledCheck(dbf::TDbfFile& table, const std::string& file_name) {
  index::TIndexCheck check = index::CheckIndexFile(table, file_name);
  for (int look = 1; look < 6 && !check.ok(); ++look) {
    usleep(50000);
    const index::TIndexCheck again = index::CheckIndexFile(table, file_name);
    KeepRepeated(check.problems, again.problems);
    std::vector<index::TTagCheck> tags = again.tags;
    for (index::TTagCheck& tag : tags) {
      auto before = std::find_if(check.tags.begin(), check.tags.end(),
                                 [&tag](const index::TTagCheck& t) { return t.name == tag.name; });
      if (before == check.tags.end()) {
        tag.problems.clear();  // a tag made meanwhile: its first look is the next one
        continue;
      }
      std::vector<std::string> repeated = before->problems;
      KeepRepeated(repeated, tag.problems);
      // Problems past the listed ones are only counted, so they cannot be matched one by one:
      // they stay only while some listed problem stays, and at most as many as both looks saw.
      tag.more_problems = repeated.empty() ? 0 : std::min(before->more_problems, tag.more_problems);
      tag.problems = std::move(repeated);
    }
    check.tags = std::move(tags);
  }
  return check;
}

}  // namespace

void RunIndex(const IndexOptions& options) {
  if (options.unique && options.distinct) throw UsageError("give --unique or --distinct, not both");
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(options.table);
  table->SetMode(dbf::TPagedFileMode::ExclusiveOpen);
  table->Open();
  // Keys read through sizes the descriptors contradict would be wrong from the start.
  RefuseLayoutFault(*table);
  if (table->ForceClose() || table->LayoutDamaged() || table->RecordSize() == 0 ||
      table->FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);

  dbf::TIndexOptions tag_options;
  if (options.unique) tag_options += dbf::TIndexOption::ixUnique;
  if (options.distinct) tag_options += dbf::TIndexOption::ixPrimary;
  if (options.descending) tag_options += dbf::TIndexOption::ixDescending;
  if (!IsFieldName(*table, options.expression)) tag_options += dbf::TIndexOption::ixExpression;

  std::optional<ProgressBar> bar;
  index::TIndexFile::TFillProgress progress;
  if (platform::StandardErrorIsTerminal()) {
    bar.emplace("Indexing " + options.tag);
    progress = [&bar](int64_t done, int64_t total) { bar->Show(done, total); };
  }
  index::OpenIndexFile(*table, options.tag, options.expression, true, tag_options, progress);
  bar.reset();
  table->Close();
}

namespace {

// Problems shown per tag; a tag broken throughout would otherwise fill the screen.
constexpr size_t kShownProblems = 20;

void ReportCheck(const index::TIndexCheck& check, const std::string& file_name, OutputBuffer& out) {
  for (const std::string& problem : check.problems) out.Append(file_name + ": " + problem + "\n");
  int broken = 0;
  for (const index::TTagCheck& tag : check.tags) {
    const std::string condition = tag.filter.empty() ? "" : " (FOR " + tag.filter + ")";
    if (tag.ok()) {
      out.Append(tag.name + condition + " ok " + std::to_string(tag.keys) + " keys\n");
      continue;
    }
    ++broken;
    std::string line = tag.name + condition + " BROKEN: ";
    const size_t shown = std::min(tag.problems.size(), kShownProblems);
    for (size_t i = 0; i < shown; ++i) {
      if (i > 0) line += "; ";
      line += tag.problems[i];
    }
    const int64_t more = static_cast<int64_t>(tag.problems.size() - shown) + tag.more_problems;
    if (more > 0) line += "; ... and " + std::to_string(more) + " more";
    out.Append(line + "\n");
  }
  if (!check.ok()) {
    std::string message = file_name + ": ";
    if (broken > 0) {
      message += std::to_string(broken) + " of " + std::to_string(check.tags.size()) +
                 (check.tags.size() == 1 ? " tag" : " tags") + " broken";
    } else {
      message += "the file is damaged";
    }
    throw std::runtime_error(message);
  }
}

}  // namespace

void RunCheck(const CheckOptions& options, OutputBuffer& out) {
  // A mix of old and new files is named, not judged; reading never finishes the switch.
  const std::optional<std::string> found_table = platform::FindFileIgnoringCase(options.table);
  if (dbf::SwitchCommitted(found_table.value_or(options.table)))
    throw std::runtime_error(options.table +
                             ": a pack or reindex was cut short while replacing its files; run "
                             "\"xdbf reindex\" on the table to finish it");
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(options.table);
  table->SetMode(dbf::TPagedFileMode::ReadOnly);
  bool missing = false;
  // Keeping the announcement would refuse the open; read-only, clearing it writes nothing.
  table->SetOnIndexMissing([&missing](bool& delete_link) {
    missing = true;
    delete_link = true;
  });
  table->Open();
  if (table->ForceClose() || table->RecordSize() == 0 || table->FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  table = RepairIndexLeftMidChange(std::move(table));

  if (options.index) {
    const std::optional<std::string> found = platform::FindFileIgnoringCase(*options.index);
    if (!found) throw std::runtime_error("no index file " + *options.index);
    ReportCheck(SettledCheck(*table, *found), *found, out);
    return;
  }
  const std::string file_name = dbf::ProductionIndexFileName(table->FileName());
  if (missing)
    throw std::runtime_error(options.table + " announces the index file " + file_name +
                             ", which is missing");
  uint8_t header[32] = {};
  table->ReadBlock(header, sizeof header, 0);
  const std::optional<std::string> count_problem = HeaderCountProblem(*table);
  if (count_problem) out.Append(options.table + ": " + *count_problem + "\n");
  // Listed ahead of the tags, so a broken tag's failure does not hide them.
  const std::vector<std::string> memo_problems = SettledMemoProblems(*table);
  for (const std::string& problem : memo_problems)
    out.Append(options.table + ": " + problem + "\n");
  if (header[kProductionIndexFlag] != 0)
    ReportCheck(SettledCheck(*table, file_name), file_name, out);
  else
    out.Append(options.table + ": no production index\n");
  if (count_problem) throw std::runtime_error(options.table + ": " + *count_problem);
  if (!memo_problems.empty()) {
    std::string message = options.table + ": " + memo_problems.front();
    if (memo_problems.size() > 1)
      message += "; and " + std::to_string(memo_problems.size() - 1) + " more memo problems";
    throw std::runtime_error(message);
  }
}

}  // namespace xdbf::tool
