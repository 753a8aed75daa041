// Locks another dBase program holds on a table, its memo file and its index: xdbf append and
// set wait a bounded time, then fail with "Record locked." and leave every file as it was; a
// lock let go during the wait lets the command finish. And a header count a dead appender left
// one ahead is put right by the next change of a process that had the table open.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dataset/table_dataset.h"
#include "support/foreign_lock.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using xdbf::testing::TForeignLock;

const std::string kLongNote(700, 'x');  // more than the one block a note has: a new run

struct LockPlace {
  const char* name;
  const char* file;  // the extension of the locked file
  uint64_t offset;
};
// With three records: the number an append takes next, the table header, the index writers'
// lock and the memo file's header.
const LockPlace kPlaces[] = {
    {"next record", ".dbf", 0xEFFFFFFE - 4},
    {"table header", ".dbf", 0xEFFFFFFE},
    {"index writers", ".mdx", 0xFFFFFFE0},
    {"memo header", ".dbt", 0},
};

struct Command {
  const char* name;
  std::vector<std::string> args;  // after the table
  std::string input;
};

class ForeignLockTest : public XdbfTest {
 protected:
  // A table of three records with notes and three tags, in its own folder.
  std::string MakeTable(const std::string& folder) {
    std::filesystem::create_directory(Path(folder));
    const std::string table = Path(folder + "/t.dbf");
    Ok({"create", table, "NAME:C:20", "N:N:6:0", "NOTE:M"});
    Ok({"append", table},
       "{\"name\":\"Anna\",\"n\":1,\"note\":\"a\"}\n{\"name\":\"Boris\",\"n\":2,\"note\":\"b\"}\n"
       "{\"name\":\"Clara\",\"n\":3,\"note\":\"c\"}\n");
    Ok({"index", table, "NAME", "name"});
    Ok({"index", table, "N", "n"});
    Ok({"index", table, "UNAME", "upper(name)"});
    return table;
  }

  static std::string Companion(const std::string& table, const char* extension) {
    return table.substr(0, table.size() - 4) + extension;
  }

  std::vector<std::string> Files(const std::string& table) {
    std::vector<std::string> bytes;
    for (const char* extension : {".dbf", ".dbt", ".mdx"})
      bytes.push_back(ReadFileBytes(Companion(table, extension)));
    return bytes;
  }

  // Starts the command on the table; Finish waits for it.
  pid_t Begin(const Command& command, const std::string& table) {
    const std::string id = std::to_string(runs_++);
    WriteFileBytes(Path("in" + id), command.input);
    std::vector<std::string> args = {command.name, table};
    args.insert(args.end(), command.args.begin(), command.args.end());
    ids_[table] = id;
    return Start(args, Path("in" + id), Path("out" + id), Path("err" + id));
  }
  Result Finish(pid_t pid, const std::string& table) {
    Result result;
    result.status = Wait(pid);
    result.out = ReadFileBytes(Path("out" + ids_[table]));
    result.err = ReadFileBytes(Path("err" + ids_[table]));
    return result;
  }

  std::map<std::string, std::string> ids_;
};

// Every command writes the memo file past its end and changes a key.
const Command kAppend = {
    "append", {}, "{\"name\":\"Dora\",\"n\":4,\"note\":\"" + kLongNote + "\"}\n"};
const Command kSet = {"set", {"1", "name=Zed", "note=" + kLongNote}, ""};

// Each command is refused by every lock it needs; the cases run side by side, as their waits
// are long.
TEST_F(ForeignLockTest, ACommandMeetingAnotherProgramsLockIsRefusedAndChangesNoFile) {
  struct Case {
    const LockPlace& place;
    const Command& command;
    bool refused;
  };
  const Case cases[] = {
      {kPlaces[0], kAppend, true}, {kPlaces[1], kAppend, true}, {kPlaces[2], kAppend, true},
      {kPlaces[3], kAppend, true}, {kPlaces[0], kSet, false},   {kPlaces[1], kSet, true},
      {kPlaces[2], kSet, true},    {kPlaces[3], kSet, true},
  };
  struct Running {
    std::string table;
    std::vector<std::string> before;
    std::string records;
    std::unique_ptr<TForeignLock> lock;
    pid_t pid = 0;
  };
  std::vector<Running> running;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Running r;
    r.table = MakeTable("c" + std::to_string(i));
    r.before = Files(r.table);
    r.records = Ok({"dump", r.table});
    r.lock = std::make_unique<TForeignLock>(Companion(r.table, cases[i].place.file),
                                            cases[i].place.offset);
    ASSERT_TRUE(r.lock->Held()) << cases[i].place.name;
    r.pid = Begin(cases[i].command, r.table);
    running.push_back(std::move(r));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Running& r = running[i];
    SCOPED_TRACE(std::string(c.command.name) + " under a lock on the " + c.place.name);
    const Result result = Finish(r.pid, r.table);
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "xdbf: Record locked.\n");
      EXPECT_EQ(result.out, "");
      const std::vector<std::string> after = Files(r.table);
      EXPECT_TRUE(after[0] == r.before[0]) << "the table changed";
      EXPECT_TRUE(after[1] == r.before[1]) << "the memo changed";
      EXPECT_TRUE(after[2] == r.before[2]) << "the index changed";
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
    }
    r.lock->Release();
    if (c.refused) {
      EXPECT_EQ(Ok({"dump", r.table}), r.records);
    }
    const Result check = Run({"check", r.table});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST_F(ForeignLockTest, ALockLetGoDuringTheWaitLetsTheCommandFinish) {
  struct Running {
    std::string table;
    std::unique_ptr<TForeignLock> lock;
    pid_t pid = 0;
    const Command* command = nullptr;
    const char* place = nullptr;
  };
  std::vector<Running> running;
  for (const Command* command : {&kAppend, &kSet}) {
    for (const LockPlace& place : kPlaces) {
      Running r;
      r.table = MakeTable("r" + std::to_string(running.size()));
      r.lock = std::make_unique<TForeignLock>(Companion(r.table, place.file), place.offset);
      ASSERT_TRUE(r.lock->Held()) << place.name;
      r.pid = Begin(*command, r.table);
      r.command = command;
      r.place = place.name;
      running.push_back(std::move(r));
    }
  }
  // The other program lets go while the commands wait (the moment is not what is tested).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (Running& r : running) r.lock->Release();
  for (Running& r : running) {
    SCOPED_TRACE(std::string(r.command->name) + " under a lock on the " + r.place);
    const Result result = Finish(r.pid, r.table);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(Ok({"dump", r.table}));
    ASSERT_EQ(lines.size(), r.command == &kAppend ? 4u : 3u);
    const nlohmann::json changed =
        nlohmann::json::parse(r.command == &kAppend ? lines[3] : lines[0]);
    EXPECT_EQ(changed["NAME"], r.command == &kAppend ? "Dora" : "Zed");
    EXPECT_EQ(changed["NOTE"], kLongNote);
    const Result check = Run({"check", r.table});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

// Readers write nothing, so another program's header lock does not keep them out.
TEST_F(ForeignLockTest, ReadsAreNotKeptOutByAnotherProgramsHeaderLock) {
  const std::string table = MakeTable("reads");
  const std::string records = Ok({"dump", table});
  TForeignLock header(table, kPlaces[1].offset);
  ASSERT_TRUE(header.Held());
  EXPECT_EQ(Ok({"dump", table}), records);
  EXPECT_EQ(Ok({"count", table}), "3\n");
}

// A lock met half way through the index writes (another program holds the tags' nodes): the
// change stops, the table and memo go back to what they held, and the tags the change had
// begun are rebuilt by the next writer.
TEST_F(ForeignLockTest, ALockOnTheIndexNodesStopsTheChangeAndTheNextWriterRebuildsTheTags) {
  const std::string table = MakeTable("nodes");
  const std::vector<std::string> before = Files(table);
  {
    TForeignLock nodes(Companion(table, ".mdx"), 2048, 1 << 20);
    ASSERT_TRUE(nodes.Held());
    const Result refused = Run({"append", table}, kAppend.input);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "xdbf: Record locked.\n");
    EXPECT_EQ(refused.out, "");
    const std::vector<std::string> after = Files(table);
    EXPECT_TRUE(after[0] == before[0]) << "the table changed";
    EXPECT_TRUE(after[1] == before[1]) << "the memo changed";
  }
  const Result next = Run({"append", table}, "{\"name\":\"Abel\",\"n\":0}\n");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "4\n");
  const Result check = Run({"check", table});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::vector<std::string> names;
  for (const std::string& line : Lines(Ok({"dump", "--index", "NAME", table})))
    names.push_back(nlohmann::json::parse(line)["NAME"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Abel", "Anna", "Boris", "Clara"}));
}

// A process that stays open after such a refusal (the window) holds none of the node locks it
// had taken, asks for them again at its next change, and that change goes through once they
// are free.
TEST_F(ForeignLockTest, AChangeStoppedAtAnIndexNodeLeavesNoLockBehind) {
  const std::string table = MakeTable("stays");
  dataset::TxDbf handle;
  handle.SetTableName(table);
  handle.Open();
  {
    TForeignLock nodes(Companion(table, ".mdx"), 2048, 1 << 20);
    ASSERT_TRUE(nodes.Held());
    // Twice: the refused lock is not counted as held, so the second change asks for it again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      handle.Append();
      handle.FieldByName("NAME").SetAsString("Abel");
      EXPECT_THROW(handle.Post(), std::exception) << attempt;
      handle.Cancel();
    }
  }
  TForeignLock after(Companion(table, ".mdx"), 2048, 1 << 20);
  EXPECT_TRUE(after.Held()) << "a node lock was kept";
  after.Release();
  handle.Append();
  handle.FieldByName("NAME").SetAsString("Abel");
  handle.Post();
  handle.Close();
  const Result check = Run({"check", table});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(Lines(Ok({"dump", table})).size(), 4u);
}

// A writer that died after the header's count and before its record (and its tags' mark still
// set): a process that had the table open puts both right at its next change.
TEST_F(ForeignLockTest, ACountLeftOneAheadIsPutRightByTheNextChangeOfAnOpenHandle) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "edit");
    const std::string table = MakeTable(append ? "append" : "edit");
    dataset::TxDbf handle;
    handle.SetTableName(table);
    handle.Open();
    {
      const int fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const uint8_t four[4] = {4, 0, 0, 0};
      EXPECT_EQ(::pwrite(fd, four, sizeof four, 4), 4);
      ::close(fd);
      const int index = ::open(Companion(table, ".mdx").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(index, 0);
      const uint8_t mark = 1;
      EXPECT_EQ(::pwrite(index, &mark, 1, 496), 1);
      ::close(index);
    }
    if (append) {
      handle.Append();
      handle.FieldByName("NAME").SetAsString("Dora");
      handle.Post();
    } else {
      handle.First();
      handle.Edit();
      handle.FieldByName("NAME").SetAsString("Zed");
      handle.Post();
    }
    handle.Close();
    const Result check = Run({"check", table});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(GetLE(ReadFileBytes(table), 4, 4), append ? 4u : 3u);
    EXPECT_EQ(Lines(Ok({"dump", table})).size(), append ? 4u : 3u);
  }
}

}  // namespace
}  // namespace xdbf::tool
