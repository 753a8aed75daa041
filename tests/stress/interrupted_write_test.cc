// A writer killed (SIGKILL) in the middle of its appends and edits. The next process must find
// a table that opens, whose complete records read back whole, and whose locks are free: it can
// lock the header and every record, append and edit.
//
// The index must agree with the records once the next process has opened the table (it
// rebuilds tags a writer left half changed), and the header's record count with the file;
// should a round find otherwise, the tags are rebuilt so the next round starts from a sound
// index. XDBF_KILL_ROUNDS and XDBF_STRESS_SEED change the run by hand.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "index/index_check.h"
#include "index/index_engine.h"
#include "register_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace xdbf::stress {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

constexpr int kInitialRecords = 10;

// Appends and edits until killed; reports each post ("A rec doc" / "W rec doc") and then
// sends a byte, so the parent knows how far it got. A failure sends another byte: the parent
// holds the pipe open too and would not see the writer die.
int Write(const TempDir& dir, int round, uint64_t seed, Pipe& progress);

int Writer(const TempDir& dir, int round, uint64_t seed, Pipe& progress) {
  try {
    return Write(dir, round, seed, progress);
  } catch (const std::exception& e) {
    ReportFile(dir.File("writer-" + std::to_string(round) + ".txt"))
        .Line(std::string("E ") + e.what());
  }
  progress.Send('x');
  return 1;
}

int Write(const TempDir& dir, int round, uint64_t seed, Pipe& progress) {
  ReportFile report(dir.File("writer-" + std::to_string(round) + ".txt"));
  std::mt19937_64 rng(seed);
  auto dataset = OpenRegister(dir);
  for (int op = 0; op < 1000000; ++op) {
    const std::string who = "w" + std::to_string(round) + "o" + std::to_string(op);
    const int64_t count = dataset->DbfFile()->RecordCount();
    if (rng() % 2 == 0 || count == 0) {
      Document d = RandomDocument(rng, 1, who);
      d.kod = who;
      dataset->Append();
      PutDocument(*dataset, d);
      dataset->Post();
      report.Line("A " + std::to_string(dataset->PhysicalRecNo()) + ' ' + ToLine(d));
    } else {
      const int32_t record = static_cast<int32_t>(1 + rng() % static_cast<uint64_t>(count));
      dataset->GotoRecord(record);
      dataset->Edit();
      Document d = GetDocument(*dataset);
      d.version += 1;
      d.who = who;
      d.name = RandomName(rng);
      d.cents = static_cast<int64_t>(rng() % 100000000);
      d.memo = RandomMemo(rng);
      PutDocument(*dataset, d);
      dataset->Post();
      report.Line("W " + std::to_string(record) + ' ' + ToLine(d));
    }
    progress.Send();
  }
  return 0;
}

TEST(InterruptedWrites, AKilledWriterLeavesATableTheNextProcessCanUse) {
  const int rounds = EnvInt("XDBF_KILL_ROUNDS", 12);
  const uint64_t seed = static_cast<uint64_t>(EnvInt("XDBF_STRESS_SEED", 20240611));
  SCOPED_TRACE("XDBF_STRESS_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  TempDir dir;
  CreateRegister(dir);
  // The last document each record was seen or reported to hold.
  std::map<int32_t, Document> last;
  {
    auto dataset = OpenRegister(dir);
    MakeTags(*dataset);
    for (int i = 0; i < kInitialRecords; ++i) {
      Document d = RandomDocument(rng, 1, "init");
      d.kod = "I" + std::to_string(i);
      dataset->Append();
      PutDocument(*dataset, d);
      dataset->Post();
      last[dataset->PhysicalRecNo()] = d;
    }
  }

  int ops_done = 0, index_rebuilt = 0;
  int64_t header_ahead = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Pipe progress;
    const pid_t child = StartChild([&] { return Writer(dir, round, rng(), progress); });
    const int posts = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < posts; ++i) {
      if (progress.Receive() == '!') continue;
      ::kill(child, SIGKILL);
      WaitChild(child);
      const std::vector<std::string> lines =
          ReadLines(dir.File("writer-" + std::to_string(round) + ".txt"));
      FAIL() << "the writer failed: " << (lines.empty() ? "" : lines.back());
    }
    ::usleep(static_cast<useconds_t>(rng() % 400));
    ::kill(child, SIGKILL);
    ASSERT_EQ(WaitChild(child), -1);

    for (const std::string& line :
         ReadLines(dir.File("writer-" + std::to_string(round) + ".txt"))) {
      ASSERT_FALSE(line.starts_with("E ")) << line;
      if (line.size() < 3) continue;
      last[std::atoi(line.c_str() + 2)] = FromLine(line.substr(line.find(' ', 2) + 1));
      ++ops_done;
    }

    // No handle of this process is open: any lock found is the dead writer's.
    for (const char* name : {kTable, kIndex, kMemo})
      EXPECT_FALSE(LockedByOther(dir.File(name), 0, 0)) << name << " still locked";

    auto dataset = OpenRegister(dir);
    dataset->SetShowDeleted(true);
    const int64_t records = dataset->DbfFile()->RecordCount();
    // A writer killed between its header and its record left the word one ahead; the open
    // brought it back to the records in the file.
    const int64_t ahead = HeaderRecordCount(dir.File(kTable)) - records;
    EXPECT_EQ(ahead, 0);
    header_ahead = std::max(header_ahead, ahead);
    // The post the writer was killed in may have reached the file unreported: one record, ahead
    // of the reports by one version, or appended.
    int unreported = 0, seen = 0;
    for (dataset->First(); !dataset->Eof(); dataset->Next(), ++seen) {
      const int32_t record = dataset->PhysicalRecNo();
      ASSERT_EQ(dataset->CurrentRecordImage()[0], ' ') << "record " << record;
      ASSERT_TRUE(ChecksumHolds(*dataset)) << "record " << record << " is torn";
      const Document d = GetDocument(*dataset);
      auto it = last.find(record);
      if (it != last.end() && it->second == d) continue;
      ++unreported;
      const bool next_version = it != last.end() && d.version == it->second.version + 1;
      EXPECT_TRUE(it == last.end() || next_version)
          << "record " << record << "\n  file:     " << ToLine(d)
          << "\n  reported: " << ToLine(it->second);
      EXPECT_TRUE(d.who.starts_with("w" + std::to_string(round) + "o")) << ToLine(d);
      last[record] = d;
    }
    EXPECT_EQ(seen, records);
    EXPECT_LE(unreported, 1);
    EXPECT_EQ(static_cast<int64_t>(last.size()), records);

    // The next process takes every lock there is to take, then appends and edits.
    dbf::TDbfFile& table = *dataset->DbfFile();
    EXPECT_TRUE(table.LockPage(0, false));
    table.UnlockPage(0);
    for (int32_t record = 1; record <= records; ++record) {
      ASSERT_TRUE(table.LockPage(record, false)) << "record " << record;
      table.UnlockPage(record);
    }
    dataset->SetShowDeleted(false);
    Document appended = RandomDocument(rng, 1, "next" + std::to_string(round));
    appended.kod = "N" + std::to_string(round);
    dataset->Append();
    PutDocument(*dataset, appended);
    dataset->Post();
    last[dataset->PhysicalRecNo()] = appended;
    const int32_t edited = static_cast<int32_t>(1 + rng() % static_cast<uint64_t>(records));
    dataset->GotoRecord(edited);
    dataset->Edit();
    Document d = GetDocument(*dataset);
    d.version += 1;
    d.who = "next" + std::to_string(round);
    PutDocument(*dataset, d);
    dataset->Post();
    last[edited] = d;

    const index::TIndexCheck check = index::CheckIndexFile(table, dir.File(kIndex));
    EXPECT_TRUE(check.ok());
    if (!check.ok()) {
      ++index_rebuilt;
      for (const index::TTagCheck& tag : check.tags) {
        if (!tag.ok())
          std::cout << "round " << round << ", " << tag.name << ": " << tag.problems[0] << "\n";
      }
      dataset.reset();
      auto exclusive = dataset::testing::Dataset(dir, kTable);
      exclusive->SetExclusive(true);
      exclusive->Open();
      index::RebuildTags(*exclusive->DbfFile(), *index::ProductionIndexFile(*exclusive->DbfFile()),
                         "");
    }
  }
  std::cout << rounds << " writers killed after " << ops_done << " reported posts; index rebuilt "
            << index_rebuilt << " times; the header counts " << header_ahead
            << " records more than the file holds\n";

  auto dataset = OpenRegister(dir);
  const index::TIndexCheck check = index::CheckIndexFile(*dataset->DbfFile(), dir.File(kIndex));
  EXPECT_TRUE(check.ok());
  for (int32_t record = 1; record <= static_cast<int32_t>(last.size()); ++record) {
    dataset->GotoRecord(record);
    EXPECT_EQ(GetDocument(*dataset), last[record]) << "record " << record;
  }
}

}  // namespace
}  // namespace xdbf::stress
