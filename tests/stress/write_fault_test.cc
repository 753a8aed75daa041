// Writes that fail half-way through a post: the record, the header, the memo or an index block
// cannot be written. A file-size limit (RLIMIT_FSIZE) refuses every write at or past an offset
// in every file, like a disk that is full from there on; it is set in a forked child, so the
// test process keeps its own limit. A handle opened read-only is the other way a write fails.
//
// After the failure the record rules hold: the right EDbfWriteError, the post can be cancelled
// or made again, the indexes hold what the records hold, the header counts the records (one
// more when the header itself could not be written), and no record written before is changed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "index/index_check.h"
#include "index/index_engine.h"
#include "register_table.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace xdbf::stress {
namespace {

using db::TDataSetState;
using xdbf::testing::Pipe;
using xdbf::testing::StartChild;
using xdbf::testing::TempDir;
using xdbf::testing::WaitChild;

// "" when the bytes are equal, else where they first differ.
std::string Difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i);
}

uint64_t FileSize(const std::string& path) {
  return std::filesystem::file_size(path);
}

// The offset of a tag's root block in a multiple-tag file: descriptor i from byte 544 gives
// the tag header's page, whose first word is the root page (512-byte pages).
uint64_t TagRootOffset(const std::string& mdx, int tag) {
  const std::string bytes = dataset::testing::ReadFileBytes(mdx);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t header_page = dbf::GetLE32(p + 544 + 32 * tag);
  return uint64_t{dbf::GetLE32(p + header_page * 512)} * 512;
}

void SetFileSizeLimit(rlim_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

void LiftFileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// What the child saw, as key=value lines in a file the parent reads.
using Notes = std::map<std::string, std::string>;

void SaveNotes(const std::string& path, const Notes& notes) {
  std::string text;
  for (const auto& [key, value] : notes) {
    std::string escaped;
    for (char c : value)
      escaped += c == '\n' ? std::string("\\n") : c == '\r' ? "\\r" : std::string(1, c);
    text += key + '=' + escaped + '\n';
  }
  dataset::testing::WriteFileBytes(path, text);
}

Notes LoadNotes(const std::string& path) {
  Notes notes;
  for (const std::string& line : ReadLines(path)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) notes[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return notes;
}

std::string Get(const Notes& notes, const std::string& key) {
  auto it = notes.find(key);
  return it == notes.end() ? "(not noted)" : it->second;
}

// Runs a step and notes how it ended: "none", or the exception's class and message.
void NoteOutcome(Notes& notes, const std::string& key, const std::function<void()>& step) {
  try {
    step();
    notes[key] = "none";
  } catch (const dbf::EDbfWriteError& e) {
    notes[key] = std::string("EDbfWriteError: ") + e.what();
  } catch (const dbf::EDbfError& e) {
    notes[key] = std::string("EDbfError: ") + e.what();
  } catch (const std::exception& e) {
    notes[key] = std::string("other: ") + e.what();
  }
}

std::string StateName(TDataSetState state) {
  switch (state) {
    case TDataSetState::dsBrowse:
      return "browse";
    case TDataSetState::dsEdit:
      return "edit";
    case TDataSetState::dsInsert:
      return "insert";
    default:
      return "other";
  }
}

std::string Expect(std::string_view error_class, std::string_view message) {
  return std::string(error_class) + ": " + std::string(message);
}

// One faulting post in a child process, in three steps the parent watches:
//   prepare  the dataset is opened and put into insert or edit state with new values;
//   fault    the limit is set at the offset `limit` answers (asked after the open, which
//            itself writes), the post fails, the limit is lifted; then the parent looks;
//   follow   the post is made again (or cancelled), and the parent looks once more.
struct FaultRun {
  std::function<void(TxDbf&)> prepare;
  std::function<uint64_t()> limit;
  std::function<void(TxDbf&)> follow;
};

class WriteFaultTest : public ::testing::Test {
 protected:
  // records documents, with short memos so the memo file stays small.
  void Build(int pad, int records) {
    CreateRegister(dir_, pad);
    auto dataset = OpenRegister(dir_);
    MakeTags(*dataset);
    std::mt19937_64 rng(records * 7 + pad);
    for (int i = 0; i < records; ++i) {
      Document d = RandomDocument(rng, 1, "build");
      d.kod = "B" + std::to_string(i);
      d.memo = i % 3 == 0 ? "" : "memo " + std::to_string(i);
      dataset->Append();
      PutDocument(*dataset, d);
      dataset->Post();
      documents_.push_back(d);
    }
  }

  std::string Path(const char* name) const { return dir_.File(name); }

  // The bytes of records 1..n as the file holds them.
  std::string RecordBytes(int n) const {
    const std::string bytes = dataset::testing::ReadFileBytes(Path(kTable));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t header = dbf::GetLE16(p + 8), length = dbf::GetLE16(p + 10);
    return bytes.substr(header, length * static_cast<size_t>(n));
  }
  uint64_t RecordOffset(int record) const {
    const std::string bytes = dataset::testing::ReadFileBytes(Path(kTable));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    return dbf::GetLE16(p + 8) + uint64_t{dbf::GetLE16(p + 10)} * (record - 1);
  }
  uint64_t RecordLockByte(int record) const { return dbf::kVirtualLockBase - record; }

  // Starts the child, waits until the post has failed and answers what it noted. The child
  // always answers (the pipes stay open in both processes, so its death would not show).
  Notes Fault(const FaultRun& run) {
    child_ = StartChild([this, run] {
      Notes notes;
      std::unique_ptr<TxDbf> dataset;
      NoteOutcome(notes, "prepare", [&] {
        dataset = OpenRegister(dir_);
        run.prepare(*dataset);
      });
      if (Get(notes, "prepare") == "none") {
        NoteOutcome(notes, "post", [&] {
          const uint64_t limit = run.limit();
          notes["sizes"] = "limit " + std::to_string(limit) + ", table " +
                           std::to_string(FileSize(dir_.File(kTable))) + ", index " +
                           std::to_string(FileSize(dir_.File(kIndex))) + ", memo " +
                           std::to_string(FileSize(dir_.File(kMemo)));
          SetFileSizeLimit(limit);
          dataset->Post();
        });
        LiftFileSizeLimit();
        notes["state"] = StateName(dataset->State());
      }
      SaveNotes(dir_.File("fault.txt"), notes);
      to_parent_.Send();
      to_child_.Receive();
      if (!dataset) return 1;
      notes.clear();
      NoteOutcome(notes, "follow", [&] { run.follow(*dataset); });
      notes["state"] = StateName(dataset->State());
      notes["record"] = std::to_string(dataset->PhysicalRecNo());
      SaveNotes(dir_.File("follow.txt"), notes);
      return 0;
    });
    to_parent_.Receive();
    const Notes notes = LoadNotes(dir_.File("fault.txt"));
    EXPECT_EQ(Get(notes, "prepare"), "none");
    return notes;
  }

  Notes Follow() {
    to_child_.Send();
    EXPECT_EQ(WaitChild(std::exchange(child_, -1)), 0);
    return LoadNotes(dir_.File("follow.txt"));
  }

  // A test that stopped early must not leave its child waiting.
  void TearDown() override {
    if (child_ < 0) return;
    to_child_.Send();
    WaitChild(child_);
  }

  // The file holds `records` records and the header counts them, each of the
  // first documents_.size() as built (or as `changed` says), and every tag passes the check
  // with a key for each. Answers the check.
  index::TIndexCheck ExpectTable(int records, const std::map<int, Document>& changed = {}) {
    auto dataset = OpenRegister(dir_);
    EXPECT_EQ(dataset->DbfFile()->RecordCount(), records);
    EXPECT_EQ(HeaderRecordCount(Path(kTable)), records);
    for (int r = 1; r <= records; ++r) {
      dataset->GotoRecord(r);
      auto it = changed.find(r);
      if (it != changed.end()) {
        EXPECT_EQ(GetDocument(*dataset), it->second) << "record " << r;
      } else if (r <= static_cast<int>(documents_.size())) {
        EXPECT_EQ(GetDocument(*dataset), documents_[static_cast<size_t>(r - 1)]) << "record " << r;
      }
      EXPECT_TRUE(ChecksumHolds(*dataset)) << "record " << r;
    }
    const index::TIndexCheck check = index::CheckIndexFile(*dataset->DbfFile(), Path(kIndex));
    for (const std::string& problem : check.problems) ADD_FAILURE() << "index: " << problem;
    for (const index::TTagCheck& tag : check.tags) {
      for (const std::string& problem : tag.problems) ADD_FAILURE() << tag.name << ": " << problem;
      EXPECT_EQ(tag.keys, records) << tag.name;
    }
    return check;
  }

  // Holds the index file at its size and appends documents until one needs a new block for a
  // split and fails. NAME's nodes hold the fewest keys (23), so that tag splits first;
  // name_depth is its number of levels then. The parent looks at the files (nothing rebuilt),
  // then the child posts the refused document again with the limit lifted.
  void AppendUntilTheIndexCannotGrow(int built, int name_depth) {
    Build(0, built);
    const uint64_t limit = FileSize(Path(kIndex));
    child_ = StartChild([&] {
      Notes notes;
      std::unique_ptr<TxDbf> dataset;
      NoteOutcome(notes, "open", [&] { dataset = OpenRegister(dir_); });
      std::mt19937_64 rng(5);
      SetFileSizeLimit(limit);
      for (int i = 0; dataset && i < 200 && notes.count("post") == 0; ++i) {
        Document d = RandomDocument(rng, 1, "grow");
        d.kod = "G" + std::to_string(i);
        d.memo = "";
        NoteOutcome(notes, "post", [&] {
          dataset->Append();
          PutDocument(*dataset, d);
          dataset->Post();
        });
        if (Get(notes, "post") == "none") {
          notes.erase("post");
          ReportFile(dir_.File("grown.txt")).Line(ToLine(d));
        } else {
          notes["state"] = StateName(dataset->State());
          notes["refused"] = ToLine(d);
        }
      }
      LiftFileSizeLimit();
      SaveNotes(dir_.File("fault.txt"), notes);
      to_parent_.Send();
      to_child_.Receive();
      if (!dataset) return 1;
      notes.clear();
      NoteOutcome(notes, "follow", [&] { dataset->Post(); });
      notes["state"] = StateName(dataset->State());
      notes["record"] = std::to_string(dataset->PhysicalRecNo());
      SaveNotes(dir_.File("follow.txt"), notes);
      return 0;
    });
    to_parent_.Receive();
    const Notes fault = LoadNotes(dir_.File("fault.txt"));
    EXPECT_EQ(Get(fault, "open"), "none");
    ASSERT_EQ(Get(fault, "post"), Expect("EDbfWriteError", dbf::kMsgWriteIndexError));
    EXPECT_EQ(Get(fault, "state"), "insert");
    for (const std::string& line : ReadLines(dir_.File("grown.txt")))
      documents_.push_back(FromLine(line));
    const int records = static_cast<int>(documents_.size());
    ASSERT_GT(records, built);
    const index::TIndexCheck check = ExpectTable(records);
    ASSERT_FALSE(check.tags.empty());
    EXPECT_EQ(check.tags[0].name, "NAME");
    EXPECT_EQ(check.tags[0].depth, name_depth);

    const Document refused = FromLine(Get(fault, "refused"));
    const Notes follow = Follow();
    EXPECT_EQ(Get(follow, "follow"), "none");
    EXPECT_EQ(Get(follow, "state"), "browse");
    EXPECT_EQ(Get(follow, "record"), std::to_string(records + 1));
    ExpectTable(records + 1, {{records + 1, refused}});
  }

  TempDir dir_;
  std::vector<Document> documents_;
  Pipe to_child_, to_parent_;
  pid_t child_ = -1;
};

// A new document whose keys all differ from the built ones.
Document NewDocument(std::string memo = "") {
  std::mt19937_64 rng(99);
  Document d = RandomDocument(rng, 1, "new");
  d.kod = "NEW";
  d.name = "Яблоков " + std::to_string(d.cents % 1000);
  d.memo = std::move(memo);
  return d;
}

// --- Appends ---

struct AppendCase {
  const char* what;
  int pad;  // a wide table outgrows its index and memo files, a narrow one does not
  int records;
  size_t memo;  // length of the new document's memo
  // Where writes start to fail, from the test's view of the files after the child's open.
  std::function<uint64_t(const WriteFaultTest&)> limit;
  std::string_view message;
};

void PrintTo(const AppendCase& c, std::ostream* out) {
  *out << c.what;
}

class AppendFaultTest : public WriteFaultTest, public ::testing::WithParamInterface<AppendCase> {
 public:
  uint64_t Size(const char* name) const { return FileSize(Path(name)); }
  uint64_t KodRoot() const { return TagRootOffset(Path(kIndex), 3); }
};

TEST_P(AppendFaultTest, TheFailedAppendLeavesNoTraceAndCanBeMadeAgain) {
  const AppendCase& c = GetParam();
  Build(c.pad, c.records);
  const std::string before = RecordBytes(c.records);
  const Document d = NewDocument(std::string(c.memo, 'm'));

  const Notes fault =
      Fault({[&](TxDbf& dataset) {
               dataset.Append();
               PutDocument(dataset, d);
             },
             [&] { return c.limit(*this); }, [](TxDbf& dataset) { dataset.Post(); }});
  EXPECT_EQ(Get(fault, "post"), Expect("EDbfWriteError", c.message)) << Get(fault, "sizes");
  EXPECT_EQ(Get(fault, "state"), "insert");
  EXPECT_EQ(Difference(RecordBytes(c.records), before), "");
  ExpectTable(c.records);

  const Notes follow = Follow();
  EXPECT_EQ(Get(follow, "follow"), "none");
  EXPECT_EQ(Get(follow, "state"), "browse");
  EXPECT_EQ(Get(follow, "record"), std::to_string(c.records + 1));
  ExpectTable(c.records + 1, {{c.records + 1, d}});
}

INSTANTIATE_TEST_SUITE_P(
    WriteFaults, AppendFaultTest,
    ::testing::Values(
        // One byte of the record fits before the limit: a short write.
        AppendCase{"Record", 200, 60, 0,
                   [](const WriteFaultTest& t) {
                     return static_cast<const AppendFaultTest&>(t).Size(kTable);
                   },
                   dbf::kMsgWriteError},
        // The end-of-file marker written with the header lies at the limit.
        AppendCase{"Header", 200, 60, 0,
                   [](const WriteFaultTest& t) {
                     return static_cast<const AppendFaultTest&>(t).Size(kTable) - 1;
                   },
                   dbf::kMsgWriteError},
        // The memo needs new blocks at the end of the memo file.
        AppendCase{"Memo", 200, 60, 1500,
                   [](const WriteFaultTest& t) {
                     return static_cast<const AppendFaultTest&>(t).Size(kMemo);
                   },
                   dbf::kMsgWriteError},
        // The last tag's leaf (the file's last block) cannot be written; the other tags'
        // leaves can.
        AppendCase{"IndexBlock", 0, 10, 0,
                   [](const WriteFaultTest& t) {
                     return static_cast<const AppendFaultTest&>(t).KodRoot();
                   },
                   dbf::kMsgWriteIndexError}),
    [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.what); });

// A full disk while a tag's node splits: the new block cannot be added to the index file. The
// post reports the index write and the table keeps its records and count. The tag whose node
// could not split stays as it was, and the keys the other tags took are removed, so every tag
// holds a key per record with no rebuild; once there is room, the same post goes through.
TEST_F(WriteFaultTest, AnIndexFileThatCannotGrow) {
  // NAME's root is still a leaf: the split needs a new root as well.
  AppendUntilTheIndexCannotGrow(10, 1);
}

TEST_F(WriteFaultTest, ALeafUnderABranchThatCannotSplit) {
  // NAME has a root branch over its leaves: only the leaf's new sibling is needed.
  AppendUntilTheIndexCannotGrow(30, 2);
}

// --- Edits ---

class EditFaultTest : public WriteFaultTest {
 protected:
  // Edits record `record` to carry `d` (memo untouched unless d's differs).
  FaultRun EditTo(int record, const Document& d, std::function<uint64_t()> limit,
                  std::function<void(TxDbf&)> follow) {
    return {[record, d](TxDbf& dataset) {
              dataset.GotoRecord(record);
              dataset.Edit();
              PutDocument(dataset, d);
            },
            std::move(limit), std::move(follow)};
  }
  Document Changed(int record, std::string memo) const {
    Document d = NewDocument();
    d.version = documents_[static_cast<size_t>(record - 1)].version + 1;
    d.memo = std::move(memo);
    return d;
  }
};

// The record's own write fails, wholly or after its first bytes (the parameter): the record
// stays as it was, the keys go back, the record stays locked, and a second post writes it.
class RecordWriteFaultTest : public EditFaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(RecordWriteFaultTest, TheRecordStaysAsItWasAndLocked) {
  Build(200, 60);
  const int record = 60;
  const Document d = Changed(record, documents_[record - 1].memo);
  const uint64_t at = RecordOffset(record) + static_cast<uint64_t>(GetParam());
  const std::string before = RecordBytes(60);
  const Notes fault = Fault(EditTo(
      record, d, [at] { return at; }, [](TxDbf& ds) { ds.Post(); }));
  EXPECT_EQ(Get(fault, "post"), Expect("EDbfWriteError", dbf::kMsgWriteError))
      << Get(fault, "sizes");
  EXPECT_EQ(Get(fault, "state"), "edit");
  EXPECT_TRUE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
  EXPECT_EQ(Difference(RecordBytes(60), before), "");
  ExpectTable(60);

  const Notes follow = Follow();
  EXPECT_EQ(Get(follow, "follow"), "none");
  EXPECT_EQ(Get(follow, "state"), "browse");
  ExpectTable(60, {{record, d}});
  EXPECT_FALSE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, RecordWriteFaultTest, ::testing::Values(0, 20),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Whole") : std::string("Torn");
                         });

// A longer memo needs new blocks the memo file cannot get: nothing is written, the record
// keeps its memo and its lock, and a second post writes both.
TEST_F(EditFaultTest, AMemoThatCannotGrow) {
  Build(200, 60);
  const int record = 2;
  const Document d = Changed(record, std::string(1500, 'z'));
  const std::string before = RecordBytes(60);
  const std::string memo = Path(kMemo);
  const Notes fault = Fault(EditTo(
      record, d, [memo] { return FileSize(memo); }, [](TxDbf& ds) { ds.Post(); }));
  EXPECT_EQ(Get(fault, "post"), Expect("EDbfWriteError", dbf::kMsgWriteError))
      << Get(fault, "sizes");
  EXPECT_EQ(Get(fault, "state"), "edit");
  EXPECT_TRUE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
  EXPECT_EQ(Difference(RecordBytes(60), before), "");
  ExpectTable(60);

  EXPECT_EQ(Get(Follow(), "follow"), "none");
  ExpectTable(60, {{record, d}});
}

// One tag's block cannot be written while the others' can: the post reports the index write,
// writes no record, keeps the lock; after a cancel the record and its lock are as before, and
// the failure does not stay behind to fail the process's next append.
TEST_F(EditFaultTest, AnIndexBlockThatCannotBeWritten) {
  Build(0, 10);
  const int record = 3;
  const Document d = Changed(record, documents_[record - 1].memo);
  const std::string before = RecordBytes(10);
  const uint64_t at = TagRootOffset(Path(kIndex), 3);
  ASSERT_EQ(FileSize(Path(kIndex)), at + 1024) << "the KOD tag's leaf is the file's last block";
  const Document next = NewDocument();
  const Notes fault = Fault(EditTo(
      record, d, [at] { return at; },
      [next](TxDbf& ds) {
        ds.Cancel();
        ds.Append();
        PutDocument(ds, next);
        ds.Post();
      }));
  EXPECT_EQ(Get(fault, "post"), Expect("EDbfWriteError", dbf::kMsgWriteIndexError))
      << Get(fault, "sizes");
  EXPECT_EQ(Get(fault, "state"), "edit");
  EXPECT_TRUE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
  EXPECT_EQ(Difference(RecordBytes(10), before), "");

  const Notes follow = Follow();
  EXPECT_EQ(Get(follow, "follow"), "none");
  EXPECT_EQ(Get(follow, "record"), "11");
  EXPECT_EQ(Difference(RecordBytes(10), before), "");
  EXPECT_FALSE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
}

// A full disk while an edit moves keys: edits (new names, sums and dates) are made with the
// index file held at its size until one needs a node split that cannot get its block. The
// post reports the index write and writes no record; every tag has the record's old keys
// back, with no rebuild; once there is room, the same post goes through.
TEST_F(EditFaultTest, AnEditWhoseKeyNeedsASplitOnAFullDisk) {
  Build(0, 40);
  const uint64_t limit = FileSize(Path(kIndex));
  child_ = StartChild([&] {
    Notes notes;
    std::unique_ptr<TxDbf> dataset;
    NoteOutcome(notes, "open", [&] { dataset = OpenRegister(dir_); });
    std::vector<Document> current = documents_;
    std::mt19937_64 rng(11);
    SetFileSizeLimit(limit);
    for (int i = 0; dataset && i < 400 && notes.count("post") == 0; ++i) {
      const int record = static_cast<int>(rng() % current.size()) + 1;
      Document d = RandomDocument(rng, 1, "edit");
      const Document& old = current[static_cast<size_t>(record - 1)];
      d.kod = old.kod;  // the distinct tag keeps one key per code
      d.memo = old.memo;
      d.version = old.version + 1;
      NoteOutcome(notes, "post", [&] {
        dataset->GotoRecord(record);
        dataset->Edit();
        PutDocument(*dataset, d);
        dataset->Post();
      });
      if (Get(notes, "post") == "none") {
        notes.erase("post");
        current[static_cast<size_t>(record - 1)] = d;
        ReportFile(dir_.File("edited.txt")).Line(std::to_string(record) + "\t" + ToLine(d));
      } else {
        notes["state"] = StateName(dataset->State());
        notes["record"] = std::to_string(record);
        notes["refused"] = ToLine(d);
      }
    }
    LiftFileSizeLimit();
    SaveNotes(dir_.File("fault.txt"), notes);
    to_parent_.Send();
    to_child_.Receive();
    if (!dataset) return 1;
    notes.clear();
    NoteOutcome(notes, "follow", [&] { dataset->Post(); });
    notes["state"] = StateName(dataset->State());
    SaveNotes(dir_.File("follow.txt"), notes);
    return 0;
  });
  to_parent_.Receive();
  const Notes fault = LoadNotes(dir_.File("fault.txt"));
  EXPECT_EQ(Get(fault, "open"), "none");
  ASSERT_EQ(Get(fault, "post"), Expect("EDbfWriteError", dbf::kMsgWriteIndexError));
  EXPECT_EQ(Get(fault, "state"), "edit");
  std::map<int, Document> changed;
  for (const std::string& line : ReadLines(dir_.File("edited.txt"))) {
    const size_t tab = line.find('\t');
    changed[std::stoi(line.substr(0, tab))] = FromLine(line.substr(tab + 1));
  }
  const int record = std::stoi(Get(fault, "record"));
  EXPECT_TRUE(LockedByOther(Path(kTable), RecordLockByte(record), 1));
  ExpectTable(40, changed);

  const Notes follow = Follow();
  EXPECT_EQ(Get(follow, "follow"), "none");
  EXPECT_EQ(Get(follow, "state"), "browse");
  changed[record] = FromLine(Get(fault, "refused"));
  ExpectTable(40, changed);
}

// Deleting takes the key out of the distinct tag; when that block cannot be written the record
// is not marked deleted, so record and tag still agree.
TEST_F(EditFaultTest, ADeleteWhoseDistinctKeyCannotBeRemoved) {
  Build(0, 10);
  const int record = 4;
  const std::string before = RecordBytes(10);
  const uint64_t at = TagRootOffset(Path(kIndex), 3);
  ASSERT_EQ(FileSize(Path(kIndex)), at + 1024);
  child_ = StartChild([&] {
    Notes notes;
    auto dataset = OpenRegister(dir_);
    dataset->GotoRecord(record);
    SetFileSizeLimit(at);
    NoteOutcome(notes, "delete", [&] { dataset->Delete(); });
    LiftFileSizeLimit();
    notes["state"] = StateName(dataset->State());
    SaveNotes(dir_.File("fault.txt"), notes);
    return 0;
  });
  ASSERT_EQ(WaitChild(std::exchange(child_, -1)), 0);
  const Notes fault = LoadNotes(dir_.File("fault.txt"));
  EXPECT_EQ(Get(fault, "delete"), Expect("EDbfWriteError", dbf::kMsgWriteIndexError));
  EXPECT_EQ(Get(fault, "state"), "browse");
  EXPECT_EQ(Difference(RecordBytes(10), before), "");
  ExpectTable(10);
}

// --- A handle that cannot write ---

// A table file opened read-only (its index and memo files follow it) refuses every write: an
// append and an edit fail with the index write, and not one byte of any file changes.
TEST_F(WriteFaultTest, AReadOnlyHandleChangesNothing) {
  Build(0, 10);
  const std::string table = dataset::testing::ReadFileBytes(Path(kTable));
  const std::string mdx = dataset::testing::ReadFileBytes(Path(kIndex));
  const std::string memo = dataset::testing::ReadFileBytes(Path(kMemo));
  index::RegisterIndexEngine();
  dbf::TDbfFile file;
  file.SetFileName(Path(kTable));
  file.SetMode(dbf::TPagedFileMode::ReadOnly);
  file.Open();
  std::vector<uint8_t> image(file.RecordSize());
  file.ReadRecord(5, image.data());
  std::copy_n("NEWKOD  ", 8, image.begin() + 1);
  try {
    file.AppendRecord(image.data());
    ADD_FAILURE() << "the append went through";
  } catch (const dbf::EDbfWriteError& e) {
    EXPECT_EQ(std::string(e.what()), dbf::kMsgWriteIndexError);
  }
  file.LockRecordForEdit(5, image.data());
  std::copy_n("NEWKOD  ", 8, image.begin() + 1);
  try {
    file.WriteEditedRecord(5, image.data());
    ADD_FAILURE() << "the edit went through";
  } catch (const dbf::EDbfWriteError& e) {
    EXPECT_EQ(std::string(e.what()), dbf::kMsgWriteIndexError);
  }
  file.UnlockRecord(5);
  file.Close();
  EXPECT_EQ(Difference(dataset::testing::ReadFileBytes(Path(kTable)), table), "");
  EXPECT_EQ(Difference(dataset::testing::ReadFileBytes(Path(kIndex)), mdx), "");
  EXPECT_EQ(Difference(dataset::testing::ReadFileBytes(Path(kMemo)), memo), "");
}

}  // namespace
}  // namespace xdbf::stress
