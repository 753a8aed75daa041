// Power cuts during the register's writes. Each run (an append, edits, deletes, a tag build, a
// pack, a reindex, a bulk append through xdbf) is recorded once on a copy of a seeded register,
// call by call (recorder.h); the disk model (disk_model.h) then builds the folders a power cut
// could leave at many points of it, and each is opened as the next program would open it
// (which repairs what the engine repairs) and checked: every change reported before the cut
// is there, every record is one whole document, the header counts the records the file holds,
// every tag passes the index check and the independent dBase IV library's check.
//
// XDBF_POWER_CUTS=full (or a number of cuts per run) checks more; XDBF_POWER_CUT_SEED changes
// the random parts; XDBF_POWER_CUT_KEEP=FOLDER keeps the first failing folder of each kind;
// XDBF_POWER_CUT_CALLS=1 lists each run's calls.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/index_check.h"
#include "platform/date_time.h"
#include "stress/cb_tool_check.h"
#include "stress/power_cut/cut_states.h"
#include "stress/power_cut/disk_model.h"
#include "stress/power_cut/recorder.h"
#include "stress/register_table.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "tools/xdbf/cli.h"

namespace xdbf::stress {
namespace {

using power_cut::DescribeCall;
using power_cut::Record;
using power_cut::Report;
using power_cut::TCall;
using power_cut::TCallKind;
using power_cut::TCutState;
using power_cut::TDiskModel;
using power_cut::TRecording;
using xdbf::testing::TempDir;

// --- What the run did, from its reports ---

struct TTableState {
  // Keyed by physical record number, the document each record holds; in a packed table these are
  // the renumbered positions.
  std::map<int32_t, Document> docs;
  // Records marked deleted before the run; CheckRecords treats them as both allowed and required
  // to stay deleted.
  std::set<int32_t> deleted;
  // Records the table holds; the cut's record count is compared with it to tell a pack's two sides
  // apart.
  int64_t count = 0;
};

// One kind per report form ChangesOf understands; kTag and kPack carry no record number.
enum class TChangeKind { kAppend, kWrite, kDelete, kTag, kPack };

struct TChange {
  size_t reported_at = 0;  // the report's place among the calls
  TChangeKind kind = TChangeKind::kWrite;
  int32_t record = 0;
  Document doc;
  std::string tag;
};

// What every cut is checked against: the seeded table, its packed form when the run packs, and the
// reported changes in call order.
struct TExpectation {
  TTableState before;
  std::optional<TTableState> packed;  // a pack's table, whole
  std::vector<TChange> changes;
};

// Reports: "A rec document" (appended), "W rec document" (edited), "D rec", "T tag" (made),
// "P" (packed); anything else promises nothing checked here.
std::vector<TChange> ChangesOf(const std::vector<TCall>& calls) {
  std::vector<TChange> changes;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != TCallKind::kReport) continue;
    const std::string& text = calls[i].data;
    TChange change;
    // The report's index among all calls, so a cut at index c counts it as told only when
    // reported_at < c.
    change.reported_at = i;
    if (text.starts_with("A ") || text.starts_with("W ")) {
      change.kind = text[0] == 'A' ? TChangeKind::kAppend : TChangeKind::kWrite;
      // For "A 41 <line>", atoi reads 41 at offset 2, find(' ', 2) finds the space after it at 4,
      // and the document is parsed from offset 5.
      change.record = std::atoi(text.c_str() + 2);
      change.doc = FromLine(text.substr(text.find(' ', 2) + 1));
    } else if (text.starts_with("D ")) {
      change.kind = TChangeKind::kDelete;
      change.record = std::atoi(text.c_str() + 2);
    } else if (text.starts_with("T ")) {
      change.kind = TChangeKind::kTag;
      change.tag = text.substr(2);
    } else if (text == "P") {
      change.kind = TChangeKind::kPack;
    } else {
      // Other reports, such as the reindex run's, still count as reports but add no change.
      continue;
    }
    changes.push_back(change);
  }
  return changes;
}

// --- Checks of one cut ---

enum TFailure { kLost, kTorn, kCount, kTag, kCbTool, kNoOpen, kFailureKinds };
// Indexed by TFailure, so the order must match the enum's.
constexpr std::array<const char*, kFailureKinds> kFailureNames = {
    "reported change lost or wrong",  "torn record",     "wrong header count",
    "broken tag after the next open", "cb_tool failure", "table does not open"};

using TFindings = std::vector<std::pair<TFailure, std::string>>;

// Picks the table the cut should hold, then checks each record against every version the run wrote
// to it and the reports made before `cut`; has_deleted is set when any record carries the deletion
// mark, for the cb_tool check.
void CheckRecords(TxDbf& dataset, const TExpectation& expect, size_t cut, TFindings& found,
                  bool& has_deleted) {
  const int64_t count = dataset.DbfFile()->RecordCount();
  bool pack_reported = false;
  for (const TChange& change : expect.changes)
    pack_reported |= change.kind == TChangeKind::kPack && change.reported_at < cut;
  const TTableState* base = &expect.before;
  if (expect.packed) {
    // Whole before the pack or whole after it, by the number of records.
    if (count == expect.packed->count && (count != expect.before.count || pack_reported)) {
      base = &*expect.packed;
    } else if (count != expect.before.count) {
      found.push_back({kLost, "the table holds " + std::to_string(count) +
                                  " records, neither the " + std::to_string(expect.before.count) +
                                  " before the pack nor the " +
                                  std::to_string(expect.packed->count) + " after it"});
      // No base fits, so the record checks would only repeat this finding.
      return;
    } else if (pack_reported) {
      // Here the count equals the one before the pack.
      found.push_back({kLost, "the pack was reported, but the table holds the records before it"});
    }
  }

  // The documents the run wrote to each record, in order; how far its reports reached.
  std::map<int32_t, std::vector<Document>> written;
  // Per record, how many of its written documents were reported before the cut: with both edits of
  // record 5 reported, reported[5] is 2.
  std::map<int32_t, size_t> reported;
  std::set<int32_t> deletes, reported_deletes, reported_appends;
  for (const TChange& change : expect.changes) {
    const bool told = change.reported_at < cut;
    if (change.kind == TChangeKind::kAppend || change.kind == TChangeKind::kWrite) {
      std::vector<Document>& docs = written[change.record];
      docs.push_back(change.doc);
      if (told) reported[change.record] = docs.size();
      if (told && change.kind == TChangeKind::kAppend) reported_appends.insert(change.record);
    } else if (change.kind == TChangeKind::kDelete) {
      deletes.insert(change.record);
      if (told) reported_deletes.insert(change.record);
    }
  }

  // Records past the base count are appends, checked against what the run wrote to them.
  for (int32_t record = 1; record <= count; ++record) {
    const std::string where = "record " + std::to_string(record);
    Document doc;
    bool deleted = false, whole = false;
    try {
      dataset.GotoRecord(record);
      // The first byte of a dBase record is '*' when deleted; CheckCut shows deleted records so
      // they are visited too.
      deleted = dataset.CurrentRecordImage()[0] == '*';
      doc = GetDocument(dataset);
      // A document whose stored checksum does not match its fields was only partly written.
      whole = ChecksumHolds(dataset);
    } catch (const std::exception& e) {
      found.push_back({kTorn, where + " cannot be read: " + e.what()});
      continue;
    }
    has_deleted |= deleted;
    if (!whole) {
      found.push_back({kTorn, where + " is torn: " + ToLine(doc).substr(0, 160)});
      continue;
    }
    // 0: the document it held before the run; i: the run's i-th document for it.
    const std::vector<Document>& docs = written[record];
    std::optional<size_t> position;
    // Searched from the newest, so position is the latest version equal to the record; 0, the
    // pre-run document, is tried only when no written one matches.
    for (size_t i = docs.size(); i-- > 0 && !position;)
      if (docs[i] == doc) position = i + 1;
    auto before = base->docs.find(record);
    if (!position && before != base->docs.end() && before->second == doc) position = 0;
    if (!position) {
      found.push_back(
          {kLost, where + " holds a document it never had: " + ToLine(doc).substr(0, 160)});
      continue;
    }
    // Example: reported[5] is 2 but the record equals the first edit, position 1, so the second,
    // reported edit is lost.
    if (reported.contains(record) && *position < reported[record]) {
      found.push_back({kLost, where + " lost its reported change: holds version " +
                                  std::to_string(doc.version) + " (" + doc.who +
                                  "), reported version " +
                                  std::to_string(docs[reported[record] - 1].version)});
    }
    // A delete may or may not reach the disk before it is reported; once reported it must be
    // there.
    const bool may_be_deleted = base->deleted.contains(record) || deletes.contains(record);
    const bool must_be_deleted =
        base->deleted.contains(record) || reported_deletes.contains(record);
    if (deleted && !may_be_deleted)
      found.push_back({kLost, where + " is deleted; nobody deleted it"});
    if (!deleted && must_be_deleted) found.push_back({kLost, where + " lost its delete"});
  }
  // Fewer records than before the run means records vanished, whatever the reports say.
  if (count < base->count) {
    found.push_back({kLost, "the table holds " + std::to_string(count) + " records, " +
                                std::to_string(base->count) + " before the run"});
  }
  for (int32_t record : reported_appends) {
    if (record > count)
      found.push_back({kLost, "reported record " + std::to_string(record) +
                                  " is not in the table (" + std::to_string(count) + " records)"});
  }
}

// Checks the index file with the engine's own index check, then requires every seeded tag and
// every tag reported before the cut to be present; tags returns how many tags the check found, for
// cb_tool.
void CheckTags(TxDbf& dataset, const TempDir& dir, const TExpectation& expect, size_t cut,
               TFindings& found, size_t& tags) {
  const index::TIndexCheck check = index::CheckIndexFile(*dataset.DbfFile(), dir.File(kIndex));
  for (const std::string& problem : check.problems)
    found.push_back({kTag, "index file: " + problem});
  std::set<std::string> present;
  for (const index::TTagCheck& tag : check.tags) {
    present.insert(tag.name);
    if (tag.ok()) continue;
    // One finding per broken tag, with its first problem and the total, counting those the check
    // did not list.
    found.push_back({kTag, "tag " + tag.name + ": " +
                               (tag.problems.empty() ? std::string("?") : tag.problems.front()) +
                               " (" + std::to_string(tag.problems.size() + tag.more_problems) +
                               " problems)"});
  }
  std::vector<std::string> wanted = kTags;
  for (const TChange& change : expect.changes)
    if (change.kind == TChangeKind::kTag && change.reported_at < cut) wanted.push_back(change.tag);
  for (const std::string& tag : wanted)
    if (!present.contains(tag)) found.push_back({kTag, "tag " + tag + " is missing"});
  tags = check.tags.size();
}

// Reads the dBase table header: bytes 4 to 7 the record count, 8 to 9 the header length, 10 to 11
// the record length, all little-endian.
void CheckHeaderCount(const TempDir& dir, TFindings& found) {
  const std::string bytes = xdbf::testing::ReadFileBytes(dir.File(kTable));
  // Under 32 bytes the header itself is incomplete.
  if (bytes.size() < 32) {
    found.push_back({kCount, "the table file holds " + std::to_string(bytes.size()) + " bytes"});
    return;
  }
  const uint32_t in_header = xdbf::testing::GetLE(bytes, 4, 4);
  const size_t header = xdbf::testing::GetLE(bytes, 8, 2),
               record = xdbf::testing::GetLE(bytes, 10, 2);
  // Integer division drops a partial trailing record or trailing bytes: header 1000, record 200
  // and a file of 7050 bytes give 30 records.
  const size_t in_file = bytes.size() > header && record > 0 ? (bytes.size() - header) / record : 0;
  if (in_header != in_file) {
    found.push_back({kCount, "the header counts " + std::to_string(in_header) +
                                 " records, the file holds " + std::to_string(in_file)});
  }
}

// The next program's open and every check, on a folder made from a cut.
TFindings CheckCut(const TempDir& dir, const TExpectation& expect, size_t cut) {
  TFindings found;
  bool has_deleted = false;
  size_t tags = 0;
  try {
    // Opening as the next program does lets the engine repair what it repairs before anything is
    // checked.
    auto dataset = OpenRegister(dir);
    dataset->SetShowDeleted(true);
    CheckRecords(*dataset, expect, cut, found, has_deleted);
    CheckTags(*dataset, dir, expect, cut, found, tags);
  } catch (const std::exception& e) {
    // A throw from the open or the record and tag checks ends this cut's checks; the header and
    // cb_tool checks are skipped.
    found.push_back({kNoOpen, e.what()});
    return found;
  }
  // Runs after the dataset's scope has ended, on the bytes left in the folder.
  CheckHeaderCount(dir, found);
  // cb_tool is optional; without it the engine's checks alone decide.
  if (std::filesystem::exists(CbTool())) {
    const std::string problems =
        CbToolProblems(dir, has_deleted, static_cast<int>(tags), /*time_limit=*/60);
    if (!problems.empty()) found.push_back({kCbTool, problems.substr(0, 300)});
  }
  return found;
}

// In a child process, so that an open that crashes or hangs on a cut folder is one finding.
TFindings CheckCutInChild(const TempDir& dir, const TExpectation& expect, size_t cut,
                          const std::string& findings_path) {
  // A findings file left by the previous cut must not be read as this cut's.
  std::filesystem::remove(findings_path);
  const pid_t child = xdbf::testing::StartChild([&] {
    ::alarm(300);
    ReportFile out(findings_path);
    for (auto [kind, text] : CheckCut(dir, expect, cut)) {
      // Tabs and newlines would break the one finding per line, kind-tab-text layout the parent
      // parses.
      for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
      out.Line(std::to_string(kind) + '\t' + text);
    }
    return 0;
  });
  const int status = xdbf::testing::WaitChild(child);
  TFindings found;
  for (const std::string& line : ReadLines(findings_path)) {
    const size_t tab = line.find('\t');
    // atoi stops at the tab, so it reads only the kind number.
    found.push_back({static_cast<TFailure>(std::atoi(line.c_str())), line.substr(tab + 1)});
  }
  // A crash or the alarm adds one kNoOpen finding besides any lines read.
  if (status != 0) {
    found.push_back({kNoOpen, "the next open or the checks ended with status " +
                                  std::to_string(status) + " (a crash, or no end in 300 s)"});
  }
  return found;
}

// --- The runs ---

std::string MemoText(size_t length, uint64_t seed) {
  // Seeded, so the same length and seed always give the same text.
  std::mt19937_64 rng(seed);
  static const char* const kWords[] = {"входящее", "письмо", "договор", "акт",  "счёт",
                                       "letter",   "копия",  "приказ",  "N12/4"};
  std::string text;
  // Words are added until the byte length is reached, so the text is at least length bytes, often
  // more, and empty for 0.
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[rng() % std::size(kWords)];
  }
  return text;
}

constexpr int kSeeded = 40;

// 40 records whose memos are empty, short, middling and long in turn (record % 4).
TTableState SeedRegister(const TempDir& dir) {
  // Fixed seed: every run starts from the same register.
  std::mt19937_64 rng(4040);
  CreateRegister(dir);
  auto dataset = OpenRegister(dir);
  // Tags exist before the appends, so each seeded record is indexed as it is added.
  MakeTags(*dataset);
  TTableState state;
  // Chosen by i % 4: record 4 gets an empty memo, 1 gets 60 bytes, 2 gets 600, 3 gets 1500.
  const size_t lengths[] = {0, 60, 600, 1500};
  for (int i = 1; i <= kSeeded; ++i) {
    Document d = RandomDocument(rng, 1, "seed");
    d.kod = "I" + std::to_string(i);
    d.memo = MemoText(lengths[i % 4], static_cast<uint64_t>(i));
    dataset->Append();
    PutDocument(*dataset, d);
    dataset->Post();
    // Keyed by the number the engine assigned, which is what the cut checks read back.
    state.docs[dataset->PhysicalRecNo()] = d;
  }
  state.count = kSeeded;
  return state;
}

// xdbf run in this process, as a user runs it: what it prints goes, line by line, through
// report_line into the reports, at the moment it is printed.
struct TPrinted {
  // Turns one printed line into a report's text; null for stderr, whose text is only kept for the
  // error message.
  std::function<std::string(const std::string&)> report_line;
  // Bytes printed after the last newline, waiting for the rest of their line.
  std::string pending;
};

ssize_t PrintedWrite(void* cookie, const char* bytes, size_t size) {
  auto* printed = static_cast<TPrinted*>(cookie);
  printed->pending.append(bytes, size);
  // Without report_line the bytes only accumulate, which is how errors collects stderr.
  if (!printed->report_line) return static_cast<ssize_t>(size);
  for (size_t end; (end = printed->pending.find('\n')) != std::string::npos;) {
    // Each complete line is reported the moment it is printed, so its report follows in the call
    // log the writes the tool made before printing it.
    Report(printed->report_line(printed->pending.substr(0, end)));
    printed->pending.erase(0, end + 1);
  }
  // Returning the whole size tells stdio every byte was taken.
  return static_cast<ssize_t>(size);
}

void RunTool(const std::vector<std::string>& args, const std::string& input,
             const std::function<std::string(const std::string&)>& report_line) {
  TPrinted printed{report_line, ""}, errors{nullptr, ""};
  const cookie_io_functions_t io{nullptr, PrintedWrite, nullptr, nullptr};
  // fopencookie, a glibc extension, routes both streams through PrintedWrite.
  FILE* out = ::fopencookie(&printed, "w", io);
  FILE* err = ::fopencookie(&errors, "w", io);
  // Unbuffered, so each print reaches PrintedWrite at once rather than at fclose, after all the
  // tool's writes.
  std::setvbuf(out, nullptr, _IONBF, 0);
  std::setvbuf(err, nullptr, _IONBF, 0);
  std::vector<const char*> argv = {"xdbf"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::istringstream in(input);
  // The tool runs in this process, so its file calls are recorded like the test's own.
  const int status = tool::Run(static_cast<int>(argv.size()), argv.data(), in, out, err);
  std::fclose(out);
  std::fclose(err);
  // A nonzero status throws with the tool's stderr, which ends the recorded run.
  if (status != 0) {
    throw std::runtime_error("xdbf " + args[0] + " ended with " + std::to_string(status) + ": " +
                             errors.pending);
  }
}

// Builds the line the bulk append reads for one document: DATA as YYYY-MM-DD, SUMMA from cents
// (123456 becomes 1234.56), and CHK the document's checksum so the cut checks can tell whole
// records.
std::string JsonLine(const Document& d) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(d.days, year, month, day);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
  nlohmann::json object = {{"KOD", d.kod},       {"NAME", d.name}, {"SUMMA", d.cents / 100.0},
                           {"DATA", date},       {"WHO", d.who},   {"VER", d.version},
                           {"CHK", Checksum(d)}, {"KUDA", d.memo}};
  return object.dump();
}

// Changes one record in place; version rises by one and who names it, so seeded version 1 becomes
// version 2 with who "edit2", making each version of a record a different document.
void Edit(TxDbf& dataset, int32_t record, const std::function<void(Document&)>& change) {
  dataset.GotoRecord(record);
  dataset.Edit();
  Document d = GetDocument(dataset);
  d.version += 1;
  d.who = "edit" + std::to_string(d.version);
  change(d);
  PutDocument(dataset, d);
  dataset.Post();
  // Reported only after Post, so the promise covers the posted record.
  Report("W " + std::to_string(record) + ' ' + ToLine(d));
}

struct TRunCase {
  const char* name;
  // Changes the seeded copy before the run, unrecorded.
  std::function<void(const TempDir&, TTableState&)> prepare;
  // The recorded run, in a child; it reports what it tells its user.
  std::function<void(const TempDir&)> run;
  // For a packing run the test works out the packed table the cuts may hold instead of the seeded
  // one.
  bool packs = false;
  bool splits_nodes = false;  // appends enough that the index file takes new nodes
};

void PrintTo(const TRunCase& run, std::ostream* out) {
  *out << run.name;
}

// Documents coded prefix0 to prefix(count-1); the same seed gives the same documents each time.
std::vector<Document> NewDocuments(const char* prefix, int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Document> docs;
  for (int i = 0; i < count; ++i) {
    Document d = RandomDocument(rng, 1, prefix);
    d.kod = prefix + std::to_string(i);
    // Every third memo longer than any before it: the memo file grows.
    if (i % 3 == 0) d.memo = MemoText(1600 + 100 * static_cast<size_t>(i), seed + i);
    // With i = 0, 3, ..., 27 the memos run 1600, 1900, ..., 4300 bytes, all past the seeded 1500.
    docs.push_back(d);
  }
  return docs;
}

const std::vector<TRunCase>& RunCases() {
  // Static, so ValuesIn and the test share one list built once.
  static const std::vector<TRunCase> cases = {
      {"Append", nullptr,
       [](const TempDir& dir) {
         auto dataset = OpenRegister(dir);
         for (const Document& d : NewDocuments("P", 30, 31)) {
           dataset->Append();
           PutDocument(*dataset, d);
           dataset->Post();
           // Reported with the number the engine gave the record after Post: 41 to 70 on the 40
           // seeded records.
           Report("A " + std::to_string(dataset->PhysicalRecNo()) + ' ' + ToLine(d));
         }
       },
       false, true},
      {"Edit", nullptr,
       [](const TempDir& dir) {
         // Records 5, 7 and 10 were seeded, by record % 4, with 60, 1500 and 600 byte memos.
         auto dataset = OpenRegister(dir);
         Edit(*dataset, 5, [](Document& d) {  // every key moves; a short memo grows
           d.kod = "E5";
           d.name = "Яковлев Я.Я. 5";
           d.cents += 7777777;
           d.days += 400;
           d.memo = MemoText(1700, 5);
         });
         Edit(*dataset, 7, [](Document& d) {  // a long memo shrinks
           d.name = "Абрамов А.А. 7";
           d.memo = "короткая запись";
         });
         Edit(*dataset, 10, [](Document& d) {  // the memo goes, the distinct key moves
           d.kod = "E10";
           d.memo.clear();
         });
         Edit(*dataset, 5, [](Document& d) {  // the same record again, longer still
           d.cents = 1;
           d.memo = MemoText(2600, 55);
         });
       }},
      {"Delete", nullptr,
       [](const TempDir& dir) {
         auto dataset = OpenRegister(dir);
         // Each delete is reported right after it is made, so a cut between two reports must keep
         // only the earlier deletes.
         for (int32_t record : {4, 11, 29}) {
           dataset->GotoRecord(record);
           dataset->Delete();
           Report("D " + std::to_string(record));
         }
       }},
      {"TagBuild", nullptr,
       [](const TempDir& dir) {
         // Builds the UNAME tag on UPPER(NAME) through the tool; nothing it prints is reported.
         RunTool({"index", dir.File(kTable), "UNAME", "UPPER(NAME)"}, "", nullptr);
         // Reported after the tool ends, so only cuts after it require the tag.
         Report("T UNAME");
       }},
      {"Pack",
       [](const TempDir& dir, TTableState& state) {
         // Unrecorded: these deletes are in the folder before the recording starts.
         auto dataset = OpenRegister(dir);
         dataset->SetShowDeleted(true);
         for (int32_t record : {2, 6, 13, 21, 22, 35}) {
           dataset->GotoRecord(record);
           dataset->Delete();
           // Six of forty records marked, so the packed table holds 34.
           state.deleted.insert(record);
         }
       },
       [](const TempDir& dir) {
         // Each line the pack prints is reported as P too, so the pack counts as reported from its
         // first printed line.
         RunTool({"pack", dir.File(kTable)}, "", [](const std::string&) { return "P"; });
         Report("P");
       },
       true},
      {"Reindex", nullptr,
       [](const TempDir& dir) {
         // Reports "reindexed", which ChangesOf ignores, so its cuts answer only to the general
         // checks and the seeded tags.
         RunTool({"reindex", dir.File(kTable)}, "", nullptr);
         Report("reindexed");
       }},
      {"BulkAppend", nullptr,
       [](const TempDir& dir) {
         const std::vector<Document> docs = NewDocuments("B", 30, 32);
         std::string input;
         for (const Document& d : docs) input += JsonLine(d) + '\n';
         size_t printed = 0;
         RunTool({"append", dir.File(kTable)}, input, [&](const std::string& line) {
           // Printed lines match the input documents in order; each line goes where the record
           // number goes, read by atoi in ChangesOf, and at() throws if the tool prints more lines
           // than documents.
           const Document& d = docs.at(printed++);
           return "A " + line + ' ' + ToLine(d);
         });
       },
       false, true},
  };
  return cases;
}

struct TFigures {
  size_t states = 0;
  // Failing cuts whose folder had every write on the disk: a killed process leaves the same.
  size_t failed_whole = 0;
  // Per kind, the number of cuts with at least one finding of it.
  std::array<size_t, kFailureKinds> failed{};
  // The first finding of each kind, with the cut's description.
  std::array<std::string, kFailureKinds> example;
};

class PowerCut : public ::testing::TestWithParam<TRunCase> {};

TEST_P(PowerCut, EveryReportedChangeSurvivesTheNextOpen) {
  const TRunCase& run = GetParam();
  const uint64_t seed = static_cast<uint64_t>(EnvInt("XDBF_POWER_CUT_SEED", 1975));
  const power_cut::TCutPlan plan = power_cut::PlanFromEnvironment();
  SCOPED_TRACE("XDBF_POWER_CUT_SEED=" + std::to_string(seed));
  if (!std::filesystem::exists(CbTool()))
    std::cout << "cb_tool not found at " << CbTool() << ": its check is skipped\n";

  TempDir folder;
  TExpectation expect;
  expect.before = SeedRegister(folder);
  // prepare edits expect.before too, so the pack's unrecorded deletes are expected.
  if (run.prepare) run.prepare(folder, expect.before);
  if (run.packs) {
    TTableState packed;
    // Kept records renumbered from 1 in old order: with 2 and 6 deleted, old 3 becomes 2 and old 7
    // becomes 5.
    for (const auto& [record, d] : expect.before.docs)
      if (!expect.before.deleted.contains(record)) packed.docs[++packed.count] = d;
    expect.packed = packed;
  }
  // The run's reports and file calls come back as one call list with the folder's starting image.
  const TRecording recording = Record(folder.Path(), [&] { run.run(folder); });
  ASSERT_EQ(recording.problem, "");
  expect.changes = ChangesOf(recording.calls);
  const TDiskModel model(recording.before, recording.calls);
  // With every call applied the index file must be larger than before, so the run reaches node
  // splits.
  if (run.splits_nodes) {
    std::mt19937_64 unused;
    const auto after =
        model.StateAt(recording.calls.size(), power_cut::TCutVariant::kEverything, unused);
    EXPECT_GT(after.at(kIndex)->size(), recording.before.image.at(kIndex)->size())
        << "the run should make the index take new nodes";
  }

  size_t syncs = 0, folder_syncs = 0, reports = 0;
  const bool list_calls = std::getenv("XDBF_POWER_CUT_CALLS") != nullptr;
  for (const TCall& call : recording.calls) {
    if (list_calls)
      std::cout << "  " << &call - recording.calls.data() << ": " << DescribeCall(call) << "\n";
    // File and folder syncs are counted apart for the summary.
    if (call.kind == TCallKind::kSync) ++(call.is_folder ? folder_syncs : syncs);
    reports += call.kind == TCallKind::kReport;
  }
  // A run with no report promises nothing, so its cuts would test nothing.
  ASSERT_GT(reports, 0u);

  const char* keep = std::getenv("XDBF_POWER_CUT_KEEP");
  TempDir findings;
  TFigures figures;
  figures.states = power_cut::ForEachCutState(model, plan, seed, [&](const TCutState& state) {
    // Each cut state gets a fresh folder, so no cut sees another's repairs.
    TempDir dir;
    power_cut::WriteFolder(state.image, dir.Path());
    std::array<bool, kFailureKinds> failed{};
    const TFindings found = CheckCutInChild(dir, expect, state.cut, findings.File("f"));
    // kEverything keeps every write; a failure there also follows a killed process.
    if (!found.empty() && state.variant == power_cut::TCutVariant::kEverything)
      ++figures.failed_whole;
    for (const auto& [kind, text] : found) {
      // failed is per cut: one cut counts once per kind however many findings it has.
      if (failed[kind]) continue;
      failed[kind] = true;
      // Only a kind's first failing cut gives the example and the kept folder.
      if (figures.failed[kind]++ > 0) continue;
      figures.example[kind] = text + " [" + state.description + "]";
      if (keep != nullptr) {
        // Kept as KEEP/<run>-<kind number>.
        const std::string kept = std::string(keep) + "/" + run.name + "-" + std::to_string(kind);
        std::filesystem::create_directories(kept);
        power_cut::WriteFolder(state.image, kept);
      }
    }
  });

  std::cout << run.name << ": " << recording.calls.size() - reports << " calls (" << syncs
            << " file syncs, " << folder_syncs << " folder syncs), " << reports << " reports; "
            << figures.states << " cut states checked (" << power_cut::DescribePlan(plan) << ")\n";
  for (int kind = 0; kind < kFailureKinds; ++kind) {
    std::cout << "  " << kFailureNames[kind] << ": " << figures.failed[kind] << "\n";
    if (figures.failed[kind] > 0) std::cout << "    e.g. " << figures.example[kind] << "\n";
  }
  std::cout << "  failing cuts with every write on the disk (as after a killed process): "
            << figures.failed_whole << "\n";
  // Every kind must have no failing cut; the summary above prints first, so the counts show even
  // when these fail.
  for (int kind = 0; kind < kFailureKinds; ++kind) {
    EXPECT_EQ(figures.failed[kind], 0u)
        << kFailureNames[kind] << " after " << figures.failed[kind] << " of " << figures.states
        << " cuts, e.g. " << figures.example[kind];
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut, ::testing::ValuesIn(RunCases()),
                         [](const ::testing::TestParamInfo<TRunCase>& info) {
                           // Run names become test names, so they must stay alphanumeric.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace xdbf::stress
