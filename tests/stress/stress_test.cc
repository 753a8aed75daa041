// Several processes append, edit, delete and read one shared register at once, each through
// its own TxDbf, and the table, its memo file and its index must come out as the writers say
// they left them.
//
// Sizes are small enough for every CI run; XDBF_STRESS_PROCS, XDBF_STRESS_OPS and
// XDBF_STRESS_SEED make larger or other runs by hand.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/index_check.h"
#include "register_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace xdbf::stress {
namespace {

using db::TDataSetState;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// These records are appended before any worker starts. Their codes are "I0" to "I11", so no
// worker's random code can collide with them.
constexpr int kInitialRecords = 12;
// Edits aim at these first records half the time, so that processes meet on them.
constexpr int kHotRecords = 6;
// A record found locked by another process is queued again until it has been tried this many
// times. After that it is dropped.
constexpr int kRetryLimit = 20;

// The locked message must match exactly, while the other two only have to match at the start. That
// is because the key-violation and not-found messages can carry more text after the prefix.
bool IsRecordLocked(const std::exception& e) {
  return std::string_view(e.what()) == dbf::kMsgRecordLocked;
}
bool IsKeyViolation(const std::exception& e) {
  return std::string_view(e.what()).starts_with("Key violation. (Key already present in file).");
}
bool IsRecordNotFound(const std::exception& e) {
  return std::string_view(e.what()).starts_with("Record not found");
}

// These are one process's tallies. Line writes nine numbers in a fixed order and Add reads them
// back in that same order, so the parent can sum every child's last line.
struct Counters {
  int appends = 0, edits = 0, deletes = 0, reads = 0, walks = 0;
  int record_locked = 0, key_violations = 0, gone = 0, retried = 0;

  std::string Line() const {
    return "C " + std::to_string(appends) + ' ' + std::to_string(edits) + ' ' +
           std::to_string(deletes) + ' ' + std::to_string(reads) + ' ' + std::to_string(walks) +
           ' ' + std::to_string(record_locked) + ' ' + std::to_string(key_violations) + ' ' +
           std::to_string(gone) + ' ' + std::to_string(retried);
  }
  // A line that does not yield all nine integers is skipped and leaves the totals unchanged.
  void Add(const std::string& line) {
    int v[9] = {};
    if (std::sscanf(line.c_str(), "C %d %d %d %d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6], &v[7], &v[8]) != 9)
      return;
    appends += v[0], edits += v[1], deletes += v[2], reads += v[3], walks += v[4];
    record_locked += v[5], key_violations += v[6], gone += v[7], retried += v[8];
  }
};

// One process's share of the work. Report lines: "A rec doc" for an append, "W rec doc" for an
// edit, "D rec" for a delete, all written after the change was posted; "E ..." for an error
// nobody expects, then the counters. Answers 0 when nothing unexpected happened.
class Worker {
 public:
  Worker(const TempDir& dir, int process, int kod_space, uint64_t seed)
      : dir_(dir),
        process_(process),
        kod_space_(kod_space),
        rng_(seed),
        report_(dir.File("report-" + std::to_string(process) + ".txt")) {}

  // The work is chosen from a roll of 0 to 99: 30% append, 32% edit, 8% delete, 14% locked read,
  // 8% read and 8% walk. A roll of 65, for example, deletes. An unexpected exception ends the run
  // at once with 1. Fail only marks the run and lets it go on.
  int Run(int operations) {
    dataset_ = OpenRegister(dir_);
    for (op_ = 0; op_ < operations; ++op_) {
      const uint64_t dice = rng_() % 100;
      const char* what = dice < 30   ? "append"
                         : dice < 62 ? "edit"
                         : dice < 70 ? "delete"
                         : dice < 84 ? "locked read"
                         : dice < 92 ? "read"
                                     : "walk";
      try {
        if (dice < 30) {
          Append();
        } else if (dice < 62) {
          Edit(PickEditTarget());
        } else if (dice < 70) {
          Delete(PickRecord(false));
        } else if (dice < 84) {
          LockedRead(PickRecord(true));
        } else if (dice < 92) {
          Read(PickRecord(true));
        } else {
          Walk();
        }
      } catch (const std::exception& e) {
        report_.Line("E " + std::string(what) + ": " + e.what());
        report_.Line(counters_.Line());
        return 1;
      }
    }
    // Closes the dataset before the counters are written, so the last line is written after the
    // process has let go of the files.
    dataset_.reset();
    report_.Line(counters_.Line());
    return failed_ ? 1 : 0;
  }

 private:
  // Process 2 at operation 17 writes "p2o17" into its documents. The final check can then tell
  // which operation posted what the file holds.
  std::string Who() const { return "p" + std::to_string(process_) + "o" + std::to_string(op_); }

  // Deletes keep off the first records, which the others aim at to meet each other there.
  int32_t PickRecord(bool hot) {
    // With 4 records this picks any of 1 to 4, deletes included. With none it picks record 1,
    // which GoTo then treats as gone.
    const int64_t count = dataset_->DbfFile()->RecordCount();
    if (count <= kHotRecords) return static_cast<int32_t>(1 + rng_() % std::max<int64_t>(count, 1));
    // With 20 records, a hot pick lands on 1 to 6 two times in three. Any other pick lands on 7 to
    // 20.
    if (hot && rng_() % 3 != 0) return static_cast<int32_t>(1 + rng_() % kHotRecords);
    return static_cast<int32_t>(kHotRecords + 1 +
                                rng_() % static_cast<uint64_t>(count - kHotRecords));
  }

  // Half the time this takes the oldest queued retry when there is one. retry_attempts_ carries
  // that record's tries into Lock, which uses it to decide whether to queue the record again.
  int32_t PickEditTarget() {
    if (!retry_.empty() && rng_() % 2 == 0) {
      const auto [record, attempts] = retry_.front();
      retry_.pop_front();
      ++counters_.retried;
      retry_attempts_ = attempts;
      return record;
    }
    retry_attempts_ = 0;
    return PickRecord(true);
  }

  // Moves to the record; false when it is deleted (or was never there).
  bool GoTo(int32_t record) {
    try {
      // A failed move and a move that ends on a different physical record both count as gone.
      // Edit, Delete and the reads then skip the record.
      dataset_->GotoRecord(record);
    } catch (const std::exception& e) {
      if (!IsRecordNotFound(e)) throw;
      ++counters_.gone;
      return false;
    }
    if (dataset_->PhysicalRecNo() != record) {
      ++counters_.gone;
      return false;
    }
    return true;
  }

  // Edit, telling a record another process holds (false) from one it deleted meanwhile.
  bool Lock(int32_t record, bool retry_later) {
    try {
      dataset_->Edit();
    } catch (const std::exception& e) {
      // Another process holds the record. The dataset must be back in browse state, and only edits
      // queue the record for a later try.
      if (!IsRecordLocked(e)) throw;
      ++counters_.record_locked;
      if (dataset_->State() != TDataSetState::dsBrowse)
        Fail("Record locked. left the dataset editing");
      if (retry_later && retry_attempts_ < kRetryLimit)
        retry_.emplace_back(record, retry_attempts_ + 1);
      return false;
    }
    // The record was marked deleted between GoTo and the lock. Cancel releases the lock without
    // writing.
    if (dataset_->CurrentRecordImage()[0] == '*') {
      dataset_->Cancel();
      ++counters_.gone;
      return false;
    }
    // While the lock is held no other process can be writing this record, so a bad checksum means
    // a torn record.
    if (!ChecksumHolds(*dataset_))
      Fail("record " + std::to_string(record) + " torn: " + ToLine(GetDocument(*dataset_)));
    return true;
  }

  void Append() {
    // Codes are drawn from kod_space values. Appends and edits can therefore collide in a unique
    // tag and get a key violation, which is counted rather than failed.
    Document d = RandomDocument(rng_, kod_space_, Who());
    dataset_->Append();
    PutDocument(*dataset_, d);
    try {
      dataset_->Post();
    } catch (const std::exception& e) {
      if (!IsKeyViolation(e)) throw;
      ++counters_.key_violations;
      // A refused post must leave the new record in insert state. Cancel then drops it.
      if (dataset_->State() != TDataSetState::dsInsert) Fail("key violation left insert state");
      dataset_->Cancel();
      return;
    }
    ++counters_.appends;
    // Not the position: another process may delete the new record before the post re-reads
    // it, and the dataset then stands on the next record.
    report_.Line("A " + std::to_string(dataset_->LastAppendedRecord()) + ' ' + ToLine(d));
  }

  void Edit(int32_t record) {
    if (!GoTo(record) || !Lock(record, true)) return;
    Document d = GetDocument(*dataset_);
    // Raising the version lets the parent order every posted state of a record. The highest
    // version reported must be what the file ends up holding.
    d.version += 1;
    d.who = Who();
    d.name = RandomName(rng_);
    d.cents = static_cast<int64_t>(rng_() % 100000000);
    if (rng_() % 2 == 0) d.days = 43000 + static_cast<int>(rng_() % 3000);
    if (rng_() % 3 == 0) d.kod = RandomKod(rng_, kod_space_);
    if (rng_() % 3 != 0) d.memo = RandomMemo(rng_);
    PutDocument(*dataset_, d);
    try {
      dataset_->Post();
    } catch (const std::exception& e) {
      if (!IsKeyViolation(e)) throw;
      ++counters_.key_violations;
      if (dataset_->State() != TDataSetState::dsEdit) Fail("key violation left edit state");
      dataset_->Cancel();
      return;
    }
    ++counters_.edits;
    report_.Line("W " + std::to_string(record) + ' ' + ToLine(d));
  }

  void Delete(int32_t record) {
    if (!GoTo(record)) return;
    try {
      dataset_->Delete();
    } catch (const std::exception& e) {
      // A record locked by another process is counted and left alone. Deletes are never retried.
      if (!IsRecordLocked(e)) throw;
      ++counters_.record_locked;
      return;
    }
    ++counters_.deletes;
    report_.Line("D " + std::to_string(record));
  }

  void LockedRead(int32_t record) {
    if (!GoTo(record) || !Lock(record, false)) return;
    // The lock and checksum check in Lock are the whole read. Cancel releases the record
    // unchanged.
    dataset_->Cancel();
    ++counters_.reads;
  }

  // Without a lock a record may be half-way through another process's write; it must read.
  void Read(int32_t record) {
    if (!GoTo(record)) return;
    GetDocument(*dataset_);
    ++counters_.reads;
  }

  void Walk() {
    // The walk reads up to 25 records in the order of a random tag. It then goes back to physical
    // order, which the other operations expect.
    dataset_->SetIndexName(kTags[rng_() % kTags.size()]);
    dataset_->First();
    for (int i = 0; i < 25 && !dataset_->Eof(); ++i) {
      GetDocument(*dataset_);
      dataset_->Next();
    }
    dataset_->SetIndexName("");
    ++counters_.walks;
  }

  // This reports a broken rule without stopping the run. Run still answers 1 at the end.
  void Fail(const std::string& text) {
    report_.Line("E " + text);
    failed_ = true;
  }

  const TempDir& dir_;
  const int process_;
  const int kod_space_;
  std::mt19937_64 rng_;
  ReportFile report_;
  std::unique_ptr<TxDbf> dataset_;
  // Each entry pairs a record with the number of tries it has had.
  std::deque<std::pair<int32_t, int>> retry_;
  int retry_attempts_ = 0;
  int op_ = 0;
  Counters counters_;
  bool failed_ = false;
};

// What the reports say a record must hold.
struct Expected {
  bool appended = false;
  bool deleted = false;
  Document last;  // the posted document with the highest version
  // Keeps one document per version. A second post of the same version with different content shows
  // two writers overlapped.
  std::map<int, Document> by_version;
};

TEST(StressTest, ProcessesShareOneRegister) {
  const int processes = EnvInt("XDBF_STRESS_PROCS", 4);
  const int operations = EnvInt("XDBF_STRESS_OPS", 400);
  const uint64_t seed = static_cast<uint64_t>(EnvInt("XDBF_STRESS_SEED", 20240611));
  // With 4 processes of 400 operations the codes span 4*400/3+20 = 553 values. That is few enough
  // for key violations to happen.
  const int kod_space = processes * operations / 3 + 20;
  // A failing run prints its seed, so the same run can be made again by hand.
  SCOPED_TRACE("XDBF_STRESS_SEED=" + std::to_string(seed));

  TempDir dir;
  CreateRegister(dir);
  std::map<int32_t, Expected> expected;
  {
    auto dataset = OpenRegister(dir);
    std::mt19937_64 rng(seed);
    MakeTags(*dataset);
    for (int i = 0; i < kInitialRecords; ++i) {
      Document d = RandomDocument(rng, 1, "init");
      d.kod = "I" + std::to_string(i);
      dataset->Append();
      PutDocument(*dataset, d);
      dataset->Post();
      // Keyed by physical record number, like the workers' reports. Each initial document is taken
      // as version 1.
      Expected& e = expected[dataset->PhysicalRecNo()];
      e.appended = true;
      e.last = d;
      e.by_version[1] = d;
    }
  }

  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    children.push_back(StartChild([&, p] {
      // Each child gets its own seed and its own TxDbf, and reports only through its report file.
      return Worker(dir, p, kod_space, seed * 1000003 + static_cast<uint64_t>(p)).Run(operations);
    }));
  }
  for (int p = 0; p < processes; ++p)
    EXPECT_EQ(WaitChild(children[static_cast<size_t>(p)]), 0) << "process " << p;

  Counters total;
  for (int p = 0; p < processes; ++p) {
    for (const std::string& line : ReadLines(dir.File("report-" + std::to_string(p) + ".txt"))) {
      // A line starting with "E " is a worker's failure. A line starting with "C " holds its
      // counters. Every other line is skipped unless it is A, W or D.
      if (line.starts_with("E ")) ADD_FAILURE() << "process " << p << ": " << line.substr(2);
      if (line.starts_with("C ")) total.Add(line);
      if (line.size() < 3 || (line[0] != 'A' && line[0] != 'W' && line[0] != 'D')) continue;
      // The record number follows the letter and its space. In "W 7 ...", for example, the
      // document starts after the second space.
      const int32_t record = std::atoi(line.c_str() + 2);
      Expected& e = expected[record];
      if (line[0] == 'D') {
        e.deleted = true;
        continue;
      }
      const Document d = FromLine(line.substr(line.find(' ', 2) + 1));
      if (line[0] == 'A') {
        // Two A lines for one record mean two appends were given the same record number.
        EXPECT_FALSE(e.appended) << "record " << record << " appended twice";
        e.appended = true;
      }
      auto [it, fresh] = e.by_version.emplace(d.version, d);
      EXPECT_TRUE(fresh || it->second == d)
          << "record " << record << " version " << d.version << " posted twice:\n  "
          << ToLine(it->second) << "\n  " << ToLine(d);
      // The later line wins when versions tie, but equal versions were already required to be
      // equal documents.
      if (d.version >= e.last.version) e.last = d;
    }
  }
  std::cout << "processes " << processes << ", operations " << processes * operations
            << ": appends " << total.appends << ", edits " << total.edits << ", deletes "
            << total.deletes << ", reads " << total.reads << ", walks " << total.walks
            << "; Record locked " << total.record_locked << " (retried " << total.retried
            << "), key violations " << total.key_violations << ", gone " << total.gone << "\n";

  auto dataset = OpenRegister(dir);
  // Deleted records are shown so that every physical record is checked against the reports.
  dataset->SetShowDeleted(true);
  const int64_t records = dataset->DbfFile()->RecordCount();
  EXPECT_EQ(HeaderRecordCount(dir.File(kTable)), records);
  // Every record in the file must have been reported. No report may name a record that is not
  // there.
  EXPECT_EQ(records, static_cast<int64_t>(expected.size()));
  int64_t live = 0, seen = 0;
  for (dataset->First(); !dataset->Eof(); dataset->Next(), ++seen) {
    const int32_t record = dataset->PhysicalRecNo();
    const uint8_t flag = dataset->CurrentRecordImage()[0];
    const Document d = GetDocument(*dataset);
    auto it = expected.find(record);
    ASSERT_NE(it, expected.end()) << "record " << record << " nobody appended: " << ToLine(d);
    const Expected& e = it->second;
    EXPECT_TRUE(e.appended) << "record " << record;
    // The first byte of a record is '*' for deleted and ' ' for live.
    EXPECT_EQ(flag, e.deleted ? '*' : ' ') << "record " << record;
    EXPECT_EQ(d, e.last) << "record " << record << "\n  file:     " << ToLine(d)
                         << "\n  expected: " << ToLine(e.last);
    EXPECT_TRUE(ChecksumHolds(*dataset)) << "record " << record;
    if (flag == ' ') ++live;
  }
  EXPECT_EQ(seen, records);

  // The index is checked against the table's records after all the processes have finished.
  const index::TIndexCheck check = index::CheckIndexFile(*dataset->DbfFile(), dir.File(kIndex));
  for (const std::string& problem : check.problems) ADD_FAILURE() << "index: " << problem;
  ASSERT_EQ(check.tags.size(), kTags.size());
  for (const index::TTagCheck& tag : check.tags) {
    for (const std::string& problem : tag.problems) ADD_FAILURE() << tag.name << ": " << problem;
    // Records marked deleted keep their keys, except in the distinct tag.
    EXPECT_EQ(tag.keys, tag.name == "KOD" ? live : records) << tag.name;
  }
}

}  // namespace
}  // namespace xdbf::stress
