// Sharing an indexed table: two processes appending and editing records at the same time, and
// a walk that keeps to the order another handle leaves after each of its changes.

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "index_fixture.h"
#include "support/child_process.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// Appends and edits from a fresh handle; answers 0 when everything it asked for was done.
int Worker(const std::string& path, uint32_t seed, Pipe& start) {
  start.Receive();
  auto table = OpenTable(path, Mode::ReadWriteOpen);
  TIndexFile* file = ProductionIndexFile(*table);
  if (!file) return 2;
  std::mt19937 random(seed);
  int appended = 0;
  for (int i = 0; i < 250; ++i) {
    const std::string name = "w" + std::to_string(seed) + "_" + std::to_string(random() % 500);
    const double num = static_cast<double>(random() % 1000) - 500;
    if (i % 3 != 2) {
      Record(*table)
          .Text("NAME", name)
          .Text("CODE", std::to_string(random() % 50))
          .Number("NUM", num)
          .Append();
      ++appended;
      continue;
    }
    const int64_t count = table->RecordCount();
    const int64_t record = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(count));
    Record image(*table);
    try {
      table->LockRecordForEdit(record, image.Image());
    } catch (const dbf::EDbfError&) {
      continue;  // the other process is editing it
    }
    image.Text("NAME", name).Number("NUM", num);
    table->WriteEditedRecord(record, image.Image());
    if (i % 20 == 0) {
      // A walk while the other process changes the tag must end (records whose keys move
      // ahead may be met twice, so the count is not exact).
      file->UseTag("NAME");
      file->MoveFirst();
      while (file->MoveNext()) {
      }
    }
  }
  return appended > 0 ? 0 : 4;
}

TEST(SharedIndex, TwoProcessesKeepEveryTagConsistent) {
  TempDir dir;
  const std::string path = dir.File("SHARED.dbf");
  CreateTable(path, {{"NAME", 'C', 30}, {"CODE", 'C', 4}, {"NUM", 'N', 8}},
              dbf::TXBaseVersion::xBaseIV, 201);
  {
    auto table = OpenTable(path, Mode::ExclusiveOpen);
    for (int i = 0; i < 50; ++i) Record(*table).Text("NAME", "seed" + std::to_string(i)).Append();
    OpenIndexFile(*table, "NAME", "NAME", true, {});
    OpenIndexFile(*table, "NUM", "NUM", true, {TIndexOption::ixDescending});
    OpenIndexFile(*table, "CODE", "CODE+NAME", true, {});
  }
  Pipe start;
  pid_t first = StartChild([&] { return Worker(path, 1, start); });
  pid_t second = StartChild([&] { return Worker(path, 2, start); });
  start.Send();
  start.Send();
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);

  auto table = OpenTable(path, Mode::ExclusiveOpen);
  TIndexFile* file = ProductionIndexFile(*table);
  ASSERT_NE(file, nullptr);
  EXPECT_GT(table->RecordCount(), 250);
  TIndexCheck check = CheckIndexFile(*table, file->FileName());
  EXPECT_TRUE(check.ok()) << Describe(check);
  for (const char* tag : {"NAME", "NUM", "CODE"})
    EXPECT_EQ(static_cast<int64_t>(Walk(*file, tag).size()), table->RecordCount()) << tag;
}

// The order a normal tag keeps: by key, equal keys in the order they went in.
class OrderModel {
 public:
  void Put(int64_t record, const std::string& key) {
    auto old = where_.find(record);
    if (old != where_.end()) order_.erase(old->second);
    const Position at{key, next_stamp_++};
    order_[at] = record;
    where_[record] = at;
  }
  const std::string& KeyOf(int64_t record) const { return where_.at(record).first; }
  // The record next to this one in the given direction, or -1 at the end.
  int64_t Neighbour(int64_t record, int direction) const {
    auto it = order_.find(where_.at(record));
    if (direction > 0) return ++it == order_.end() ? -1 : it->second;
    return it == order_.begin() ? -1 : (--it)->second;
  }
  int64_t End(int direction) const {
    return direction > 0 ? order_.begin()->second : order_.rbegin()->second;
  }

 private:
  using Position = std::pair<std::string, int64_t>;
  std::map<Position, int64_t> order_;
  std::map<int64_t, Position> where_;
  int64_t next_stamp_ = 0;
};

std::string RandomKey(std::mt19937& random) {
  // Few values, so equal keys run across leaves.
  const unsigned n = random() % 24;
  return std::string("k") + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

struct ReaderCase {
  const char* what;
  Mode reader_mode;
  bool single_index;
};

// Between the reader's steps a writer (a separate open of the same files) appends records and
// moves keys, the reader's own among them. Long keys make small nodes, so the changes split
// leaves and branches, grow new roots and empty and unlink nodes next to the reader's path.
TEST(SharedIndex, WalkSeesEveryChangeOfAnotherHandle) {
  const ReaderCase cases[] = {
      {"read-only reader, production tag", Mode::ReadOnly, false},
      {"shared writer as reader, production tag", Mode::ReadWriteOpen, false},
      {"read-only reader, single-index file", Mode::ReadOnly, true},
      {"shared writer as reader, single-index file", Mode::ReadWriteOpen, true},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("WALK.dbf");
    const std::string ndx = dir.File("names.ndx");
    const std::string tag = c.single_index ? ndx : "NAME";
    CreateTable(path, {{"NAME", 'C', 100}, {"NUM", 'N', 6}});
    std::mt19937 random(c.single_index ? 11 : 7);
    OrderModel model;
    {
      auto table = OpenTable(path, Mode::ExclusiveOpen);
      for (int64_t r = 1; r <= 150; ++r) {
        const std::string key = RandomKey(random);
        Record(*table).Text("NAME", key).Append();
        model.Put(r, key);
      }
      ASSERT_NE(OpenIndexFile(*table, tag, "NAME", true, {}), nullptr);
    }
    auto writer = OpenTable(path, Mode::ReadWriteOpen);
    auto reader = OpenTable(path, c.reader_mode);
    if (c.single_index) {
      ASSERT_NE(OpenIndexFile(*writer, ndx, "", false, {}), nullptr);
      ASSERT_NE(OpenIndexFile(*reader, ndx, "", false, {}), nullptr);
    }
    TIndexFile* file = IndexFileByName(*reader, tag);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->IsSharedAccess());
    file->UseTag(tag);
    file->MoveFirst();
    ASSERT_TRUE(file->MoveNext());
    ASSERT_EQ(file->RecordNumber(), model.End(1));

    int64_t appended = 150;
    for (int step = 0; step < 1500; ++step) {
      const int64_t at = file->RecordNumber();
      const int changes = static_cast<int>(random() % 3);
      for (int i = 0; i < changes; ++i) {
        const std::string key = RandomKey(random);
        if (random() % 2 == 0) {
          Record(*writer).Text("NAME", key).Append();
          model.Put(++appended, key);
          continue;
        }
        const int64_t record =
            random() % 4 == 0 ? at : 1 + static_cast<int64_t>(random() % appended);
        Edit(*writer, record, [&](Record& r) { r.Text("NAME", key); });
        if (key != model.KeyOf(record)) model.Put(record, key);
      }
      const int direction = random() % 3 == 0 ? -1 : 1;
      const int64_t expected = model.Neighbour(at, direction);
      const bool moved = direction > 0 ? file->MoveNext() : file->MovePrior();
      ASSERT_EQ(moved, expected != -1) << "step " << step << " from record " << at;
      if (!moved) {
        // Past an end: start again from it.
        direction > 0 ? file->MoveLast() : file->MoveFirst();
        ASSERT_TRUE(direction > 0 ? file->MovePrior() : file->MoveNext());
        ASSERT_EQ(file->RecordNumber(), model.End(-direction)) << "step " << step;
        continue;
      }
      ASSERT_EQ(file->RecordNumber(), expected) << "step " << step << " from record " << at;
    }
    TIndexFile* written = IndexFileByName(*writer, tag);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(CheckIndexFile(*writer, written->FileName()).ok())
        << Describe(CheckIndexFile(*writer, written->FileName()));
  }
}

// The reader stands on the entry next to the edge of its leaf; the writer then splits the
// neighbouring leaf, which changes the parent the reader's step climbs through.
TEST(SharedIndex, StepOffTheEdgeOfALeafSeesTheNeighbourSplit) {
  struct Case {
    const char* what;
    bool single_index;
    int direction;
  };
  const Case cases[] = {
      {"production tag, forward", false, 1},
      {"production tag, back", false, -1},
      {"single-index file, forward", true, 1},
      {"single-index file, back", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("EDGE.dbf");
    const std::string ndx = dir.File("names.ndx");
    const std::string tag = c.single_index ? ndx : "NAME";
    CreateTable(path, {{"NAME", 'C', 100}});
    OrderModel model;
    int64_t records = 0;
    {
      auto table = OpenTable(path, Mode::ExclusiveOpen);
      for (int i = 0; i < 120; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "k%03d", i);
        Record(*table).Text("NAME", key).Append();
        model.Put(++records, key);
      }
      ASSERT_NE(OpenIndexFile(*table, tag, "NAME", true, {}), nullptr);
    }
    auto writer = OpenTable(path, Mode::ReadWriteOpen);
    auto reader = OpenTable(path, Mode::ReadOnly);
    if (c.single_index) {
      ASSERT_NE(OpenIndexFile(*writer, ndx, "", false, {}), nullptr);
      ASSERT_NE(OpenIndexFile(*reader, ndx, "", false, {}), nullptr);
    }
    TIndexFile* file = IndexFileByName(*reader, tag);
    ASSERT_NE(file, nullptr);
    file->UseTag(tag);
    const bool forward = c.direction > 0;
    auto step = [&] { return forward ? file->MoveNext() : file->MovePrior(); };
    forward ? file->MoveFirst() : file->MoveLast();
    // Some way in, on the entry of a leaf whose next step climbs to a parent that goes on.
    int steps = 0;
    for (;;) {
      ASSERT_TRUE(step());
      const TIndexPage* leaf = file->Leaf();
      const TIndexPage* parent = leaf->Upper();
      ASSERT_NE(parent, nullptr);
      const bool edge = forward ? leaf->EntryNo() == leaf->HighestAllowed()
                                : leaf->EntryNo() == leaf->LowestAllowed();
      const bool parent_goes_on = forward ? parent->EntryNo() < parent->HighestAllowed()
                                          : parent->EntryNo() > parent->LowestAllowed();
      if (++steps > 20 && edge && parent_goes_on) break;
    }
    const int64_t at = file->RecordNumber();
    // Keys that sort into the neighbouring leaf: after its first key when walking forward,
    // after the key before its last one when walking back.
    int64_t anchor = model.Neighbour(at, c.direction);
    if (!forward) anchor = model.Neighbour(anchor, -1);
    const std::string base = model.KeyOf(anchor);
    for (char suffix = 'a'; suffix < 'a' + 12; ++suffix) {
      const std::string key = base + "_" + suffix;
      Record(*writer).Text("NAME", key).Append();
      model.Put(++records, key);
    }
    std::vector<int64_t> expected, walked;
    for (int64_t r = model.Neighbour(at, c.direction); r != -1; r = model.Neighbour(r, c.direction))
      expected.push_back(r);
    while (step()) walked.push_back(file->RecordNumber());
    EXPECT_EQ(walked, expected);
  }
}

}  // namespace
}  // namespace xdbf::index::testing

namespace xdbf::index::testing {
namespace {

// A listing holds other writers off; its walk then trusts its blocks, and after the release a
// walk sees what the writer did meanwhile.
TEST(SharedIndex, HeldWritersWaitAndTheWalkAfterTheReleaseSeesTheirChange) {
  TempDir dir;
  const std::string path = dir.File("HELD.dbf");
  CreateTable(path, {{"NAME", 'C', 20}});
  // Keys k000..k299 in a scrambled record order; expected: the record numbers in key order.
  std::vector<int64_t> expected(300);
  {
    auto table = OpenTable(path, Mode::ExclusiveOpen);
    for (int i = 0; i < 300; ++i) {
      char key[8];
      const int k = (i * 7) % 300;
      std::snprintf(key, sizeof key, "k%03d", k);
      Record(*table).Text("NAME", key).Append();
      expected[static_cast<size_t>(k)] = i + 1;
    }
    ASSERT_NE(OpenIndexFile(*table, "NAME", "NAME", true, {}), nullptr);
  }
  auto reader = OpenTable(path, Mode::ReadOnly);
  TIndexFile* file = ProductionIndexFile(*reader);
  ASSERT_NE(file, nullptr);

  pid_t writer;
  {
    THeldWriters held(file);
    writer = StartChild([&] {
      auto table = OpenTable(path, Mode::ReadWriteOpen);
      Record(*table).Text("NAME", "k000_new").Append();
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Walk(*file, "NAME"), expected) << "the tag changed while writers were held";
  }
  EXPECT_EQ(WaitChild(writer), 0);
  expected.insert(expected.begin() + 1, 301);  // "k000_new" sorts after "k000"
  EXPECT_EQ(Walk(*file, "NAME"), expected);
}

}  // namespace
}  // namespace xdbf::index::testing
