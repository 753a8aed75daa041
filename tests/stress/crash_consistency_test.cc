// Writers that die in the middle of appends, edits, deletes and tag builds: the next process to
// open the table must find every tag consistent with the records (the engine's own check and,
// where it is installed, the independent dBase IV library's), and every record holding what
// was reported written.
//
// Two ways to die: SIGKILL at a random moment, and a process whose file writes stop at the
// N-th (it kills itself there, so nothing after it reaches a file), for every N over one
// command. XDBF_CRASH_ROUNDS and XDBF_STRESS_SEED change the run by hand; XDBF_CB_TOOL names
// the independent checker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "cb_tool_check.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "register_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// Writes left before this process dies at the next one; -1: no limit.
std::atomic<long> g_writes_left{-1};
std::atomic<long> g_writes_made{0};

void CountWrite() {
  ++g_writes_made;
  const long left = g_writes_left.load();
  if (left < 0) return;
  if (left == 0) ::raise(SIGKILL);
  g_writes_left = left - 1;
}

}  // namespace

// Every file write of the engine goes through these: they take the place of the C library's in
// this program.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  CountWrite();
  return ::syscall(SYS_pwrite64, fd, buffer, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  CountWrite();
  return ::syscall(SYS_pwrite64, fd, buffer, size, offset);
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
  CountWrite();
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

namespace xdbf::stress {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// What the table must hold: each record's last reported document and whether it was deleted.
struct TExpected {
  std::map<int32_t, Document> docs;
  std::set<int32_t> deleted;
};

struct TFigures {
  int kills = 0;
  int inconsistent_tags = 0;
  // Kills after which at least one tag disagreed with the records.
  int kills_inconsistent = 0;
  int cb_failures = 0;
  int records_lost = 0;
  int unreported = 0;
  // Kills that left the index's change mark set: the writer died inside a record change.
  int mid_change = 0;
};

bool ChangeMarkSet(const std::string& index_path) {
  const std::string bytes = dataset::testing::ReadFileBytes(index_path);
  constexpr size_t kChangeMarkByte = 496;
  return bytes.size() > kChangeMarkByte && bytes[kChangeMarkByte] != 0;
}

// Opens the table as the next program would (which repairs the index), checks records and
// tags, and takes the change the dead writer may have made unreported into expected.
void CheckAfterCrash(const TempDir& dir, TExpected& expected, TFigures& figures,
                     const std::string& where) {
  SCOPED_TRACE(where);
  if (ChangeMarkSet(dir.File(kIndex))) ++figures.mid_change;
  {
    auto dataset = OpenRegister(dir);
    dataset->SetShowDeleted(true);
    const int64_t records = dataset->DbfFile()->RecordCount();
    int unreported = 0;
    for (dataset->First(); !dataset->Eof(); dataset->Next()) {
      const int32_t record = dataset->PhysicalRecNo();
      const bool deleted = dataset->CurrentRecordImage()[0] == '*';
      ASSERT_TRUE(ChecksumHolds(*dataset)) << "record " << record << " is torn";
      const Document d = GetDocument(*dataset);
      auto it = expected.docs.find(record);
      const bool reported_deleted = expected.deleted.contains(record);
      if (it != expected.docs.end() && it->second == d && deleted == reported_deleted) continue;
      // At most the one change the writer died in: one version ahead, a new record, or a
      // delete; never a reported change undone.
      const bool lost = (it != expected.docs.end() && d.version < it->second.version) ||
                        (reported_deleted && !deleted);
      if (lost) {
        ++figures.records_lost;
        ADD_FAILURE() << "record " << record << " lost its reported change: " << ToLine(d);
      }
      ++unreported;
      expected.docs[record] = d;
      if (deleted) expected.deleted.insert(record);
    }
    EXPECT_LE(unreported, 1);
    figures.unreported += unreported;
    for (const auto& [record, d] : expected.docs) {
      if (record > records) {
        ++figures.records_lost;
        ADD_FAILURE() << "reported record " << record << " is not in the file";
      }
    }
    const index::TIndexCheck check = index::CheckIndexFile(*dataset->DbfFile(), dir.File(kIndex));
    for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
    if (!check.ok()) ++figures.kills_inconsistent;
    for (const index::TTagCheck& tag : check.tags) {
      if (tag.ok()) continue;
      ++figures.inconsistent_tags;
      ADD_FAILURE() << "tag " << tag.name << ": " << tag.problems.front();
    }
  }
  if (!std::filesystem::exists(CbTool())) return;
  const std::string problems = CbToolProblems(dir, !expected.deleted.empty());
  if (!problems.empty()) {
    ++figures.cb_failures;
    ADD_FAILURE() << "cb_tool check:\n" << problems;
  }
}

void PrintCbToolNote() {
  if (!std::filesystem::exists(CbTool()))
    std::cout << "cb_tool not found at " << CbTool() << ": its check is skipped\n";
}

// --- Killed at random moments ---

// Appends, edits and deletes until killed, or (tag_builds) re-creates a tag; reports each
// change ("A rec doc", "W rec doc", "D rec", "T") and then sends a byte.
int Write(const TempDir& dir, int round, uint64_t seed, bool tag_builds, Pipe& progress) {
  ReportFile report(dir.File("writer-" + std::to_string(round) + ".txt"));
  try {
    std::mt19937_64 rng(seed);
    auto dataset = dataset::testing::Dataset(dir, kTable);
    dataset->SetExclusive(tag_builds);
    dataset->Open();
    dataset->SetShowDeleted(true);
    for (int op = 0; op < 1000000; ++op) {
      const std::string who = "w" + std::to_string(round) + "o" + std::to_string(op);
      if (tag_builds) {
        dataset->AddTag(op % 2 ? "NAME" : "SUMMA", op % 2 ? "NAME" : "SUMMA");
        report.Line("T");
        progress.Send();
        continue;
      }
      const int64_t count = dataset->DbfFile()->RecordCount();
      const uint64_t pick = rng() % 10;
      if (pick < 4 || count == 0) {
        Document d = RandomDocument(rng, 1, who);
        d.kod = who;
        dataset->Append();
        PutDocument(*dataset, d);
        dataset->Post();
        report.Line("A " + std::to_string(dataset->PhysicalRecNo()) + ' ' + ToLine(d));
      } else {
        const int32_t record = static_cast<int32_t>(1 + rng() % static_cast<uint64_t>(count));
        dataset->GotoRecord(record);
        if (dataset->CurrentRecordImage()[0] == '*') continue;
        if (pick < 9) {
          dataset->Edit();
          Document d = GetDocument(*dataset);
          d.version += 1;
          d.who = who;
          d.name = RandomName(rng);
          d.cents = static_cast<int64_t>(rng() % 100000000);
          d.days = 43000 + static_cast<int>(rng() % 3000);
          d.memo = RandomMemo(rng);
          PutDocument(*dataset, d);
          dataset->Post();
          report.Line("W " + std::to_string(record) + ' ' + ToLine(d));
        } else {
          dataset->Delete();
          report.Line("D " + std::to_string(record));
        }
      }
      progress.Send();
    }
    return 0;
  } catch (const std::exception& e) {
    report.Line(std::string("E ") + e.what());
  }
  progress.Send('x');
  return 1;
}

void SeedRegister(const TempDir& dir, std::mt19937_64& rng, TExpected& expected, int records) {
  CreateRegister(dir);
  auto dataset = OpenRegister(dir);
  MakeTags(*dataset);
  for (int i = 0; i < records; ++i) {
    Document d = RandomDocument(rng, 1, "init");
    d.kod = "I" + std::to_string(i);
    dataset->Append();
    PutDocument(*dataset, d);
    dataset->Post();
    expected.docs[dataset->PhysicalRecNo()] = d;
  }
}

TEST(CrashConsistency, WritersKilledAtRandomLeaveEveryTagConsistent) {
  const int rounds = EnvInt("XDBF_CRASH_ROUNDS", 24);
  const uint64_t seed = static_cast<uint64_t>(EnvInt("XDBF_STRESS_SEED", 16016));
  SCOPED_TRACE("XDBF_STRESS_SEED=" + std::to_string(seed));
  PrintCbToolNote();
  std::mt19937_64 rng(seed);
  TempDir dir;
  TExpected expected;
  SeedRegister(dir, rng, expected, 10);

  TFigures figures;
  int posts = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "round " + std::to_string(round);
    const bool tag_builds = round % 4 == 3;
    Pipe progress;
    const pid_t child = StartChild([&] { return Write(dir, round, rng(), tag_builds, progress); });
    const int wait_for = static_cast<int>(rng() % (tag_builds ? 3 : 30));
    for (int i = 0; i < wait_for; ++i) {
      if (progress.Receive() == '!') continue;
      ::kill(child, SIGKILL);
      WaitChild(child);
      const std::vector<std::string> lines =
          ReadLines(dir.File("writer-" + std::to_string(round) + ".txt"));
      FAIL() << where << ": the writer failed: " << (lines.empty() ? "" : lines.back());
    }
    ::usleep(static_cast<useconds_t>(rng() % (tag_builds ? 20000 : 2000)));
    ::kill(child, SIGKILL);
    ASSERT_EQ(WaitChild(child), -1);
    ++figures.kills;

    for (const std::string& line :
         ReadLines(dir.File("writer-" + std::to_string(round) + ".txt"))) {
      ASSERT_FALSE(line.starts_with("E ")) << line;
      if (line.size() < 3) continue;
      const int32_t record = std::atoi(line.c_str() + 2);
      if (line[0] == 'D') {
        expected.deleted.insert(record);
      } else {
        expected.docs[record] = FromLine(line.substr(line.find(' ', 2) + 1));
      }
      ++posts;
    }
    CheckAfterCrash(dir, expected, figures, where);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << figures.kills << " writers killed (every fourth in tag builds) after " << posts
            << " reported changes: " << figures.kills_inconsistent << " left tags ("
            << figures.inconsistent_tags << " in all) inconsistent after the next open, "
            << figures.cb_failures << " cb_tool check failures, " << figures.records_lost
            << " records lost, " << figures.unreported << " changes found made but not reported; "
            << figures.mid_change << " writers died inside a record change\n";
}

// --- Writes stopped after the N-th ---

enum class TCommand { kAppend, kEdit, kDelete };

// Runs the command in a child whose writes stop (it dies) after `budget` of them; -1 runs it
// whole and answers how many writes it made.
long RunCommand(const TempDir& dir, TCommand command, long budget) {
  const std::string report_path = dir.File("command.txt");
  std::filesystem::remove(report_path);
  const pid_t child = StartChild([&] {
    ReportFile report(report_path);
    auto dataset = OpenRegister(dir);
    g_writes_made = 0;
    g_writes_left = budget;
    switch (command) {
      case TCommand::kAppend: {
        Document d{"NEW", "Новиков Н.Н. 1", 123456, 44000, "stop", 1, "новый документ"};
        dataset->Append();
        PutDocument(*dataset, d);
        dataset->Post();
        report.Line("A " + std::to_string(dataset->PhysicalRecNo()) + ' ' + ToLine(d));
        break;
      }
      case TCommand::kEdit: {
        dataset->GotoRecord(3);
        dataset->Edit();
        Document d = GetDocument(*dataset);
        d.version += 1;
        d.who = "stop";
        d.name = "Яковлев Я.Я. 999";
        d.cents = 1;
        d.days = 45000;
        d.memo = std::string(700, 'x');
        PutDocument(*dataset, d);
        dataset->Post();
        report.Line("W 3 " + ToLine(d));
        break;
      }
      case TCommand::kDelete:
        dataset->GotoRecord(5);
        dataset->Delete();
        report.Line("D 5");
        break;
    }
    g_writes_left = -1;
    report.Line("writes " + std::to_string(g_writes_made.load()));
    return 0;
  });
  const int status = WaitChild(child);
  if (budget < 0) {
    EXPECT_EQ(status, 0);
    for (const std::string& line : ReadLines(report_path))
      if (line.starts_with("writes ")) return std::atol(line.c_str() + 7);
    ADD_FAILURE() << "the command did not finish";
  }
  return -1;
}

TEST(CrashConsistency, WritesStoppedAfterTheNthLeaveEveryTagConsistent) {
  PrintCbToolNote();
  std::mt19937_64 rng(1616);
  TempDir base;
  TExpected seeded;
  SeedRegister(base, rng, seeded, 40);
  TFigures figures;
  for (const TCommand command : {TCommand::kAppend, TCommand::kEdit, TCommand::kDelete}) {
    const char* name = command == TCommand::kAppend ? "append"
                       : command == TCommand::kEdit ? "edit"
                                                    : "delete";
    long writes = 0;
    {
      TempDir dir;
      for (const char* file : {kTable, kIndex, kMemo})
        std::filesystem::copy_file(base.File(file), dir.File(file));
      writes = RunCommand(dir, command, -1);
    }
    ASSERT_GT(writes, 0) << name;
    for (long n = 0; n <= writes; ++n) {
      TempDir dir;
      for (const char* file : {kTable, kIndex, kMemo})
        std::filesystem::copy_file(base.File(file), dir.File(file));
      RunCommand(dir, command, n);
      ++figures.kills;
      TExpected expected = seeded;
      for (const std::string& line : ReadLines(dir.File("command.txt"))) {
        if (line.starts_with("D ")) {
          expected.deleted.insert(std::atoi(line.c_str() + 2));
        } else if (line.starts_with("A ") || line.starts_with("W ")) {
          expected.docs[std::atoi(line.c_str() + 2)] = FromLine(line.substr(line.find(' ', 2) + 1));
        }
      }
      CheckAfterCrash(dir, expected, figures,
                      std::string(name) + " with " + std::to_string(n) + " of its " +
                          std::to_string(writes) + " writes made");
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::cout << name << ": " << writes << " writes\n";
  }
  std::cout << figures.kills << " commands stopped: " << figures.kills_inconsistent
            << " left tags (" << figures.inconsistent_tags
            << " in all) inconsistent after the next open, " << figures.cb_failures
            << " cb_tool check failures, " << figures.records_lost << " records lost; "
            << figures.mid_change << " stopped inside a record change\n";
}

// A process that had the table open for shared use before the writer died (the window of
// another user) keeps it open: the next opener cannot have the table to itself and repairs
// tag by tag; or that process's own next change finds the mark first and repairs.
TEST(CrashConsistency, ARepairWhileAnotherProcessSharesTheTable) {
  std::mt19937_64 rng(1617);
  TempDir base;
  TExpected seeded;
  SeedRegister(base, rng, seeded, 40);
  long writes = 0;
  {
    TempDir dir;
    for (const char* file : {kTable, kIndex, kMemo})
      std::filesystem::copy_file(base.File(file), dir.File(file));
    writes = RunCommand(dir, TCommand::kEdit, -1);
  }
  TFigures figures;
  int repaired_by_opener = 0, repaired_by_sharer = 0;
  for (long n = 0; n <= writes; ++n) {
    TempDir dir;
    for (const char* file : {kTable, kIndex, kMemo})
      std::filesystem::copy_file(base.File(file), dir.File(file));
    Pipe orders, answers;
    const pid_t sharer = StartChild([&] {
      ReportFile report(dir.File("sharer.txt"));
      auto dataset = OpenRegister(dir);
      answers.Send();
      if (orders.Receive() == 'e') {
        dataset->GotoRecord(10);
        dataset->Edit();
        Document d = GetDocument(*dataset);
        d.version += 1;
        d.who = "sharer";
        d.name = "Абрамов А.А. 1";
        PutDocument(*dataset, d);
        dataset->Post();
        report.Line("W 10 " + ToLine(d));
        answers.Send();
        orders.Receive();
      }
      return 0;
    });
    answers.Receive();
    RunCommand(dir, TCommand::kEdit, n);
    const bool mid_change = ChangeMarkSet(dir.File(kIndex));
    const bool sharer_first = n % 2 == 1;
    if (mid_change) ++(sharer_first ? repaired_by_sharer : repaired_by_opener);
    if (sharer_first) {
      orders.Send('e');
      EXPECT_EQ(answers.Receive(), '!');
      EXPECT_FALSE(ChangeMarkSet(dir.File(kIndex)));
    }
    TExpected expected = seeded;
    for (const char* report : {"command.txt", "sharer.txt"}) {
      for (const std::string& line : ReadLines(dir.File(report))) {
        if (line.starts_with("W "))
          expected.docs[std::atoi(line.c_str() + 2)] = FromLine(line.substr(line.find(' ', 2) + 1));
      }
    }
    CheckAfterCrash(dir, expected, figures,
                    std::string(sharer_first ? "the sharer's edit" : "the next opener") +
                        " after an edit with " + std::to_string(n) + " of its " +
                        std::to_string(writes) + " writes made");
    orders.Send('q');
    EXPECT_EQ(WaitChild(sharer), 0);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(repaired_by_opener, 0);
  EXPECT_GT(repaired_by_sharer, 0);
  std::cout << "beside a sharing process: " << repaired_by_opener
            << " repaired by the next opener, " << repaired_by_sharer
            << " by the sharer's next change; " << figures.kills_inconsistent
            << " left tags inconsistent, " << figures.cb_failures << " cb_tool check failures, "
            << figures.records_lost << " records lost\n";
}

}  // namespace
}  // namespace xdbf::stress
