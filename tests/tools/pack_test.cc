// xdbf pack and xdbf reindex: deleted records and unused memo blocks gone, every tag rebuilt,
// the table kept for the command alone, and a kill at any step leaving a usable table.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/file.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// The output of a shell command and its exit status.
std::pair<int, std::string> Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class PackTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:12", "N:N:6:0", "NOTE:M"});
    std::string input;
    for (int i = 0; i < 30; ++i) {
      json record = {{"name", "ИМЯ" + std::to_string((i * 7) % 30)}, {"n", i}};
      // Memos of one to three blocks; some records have none.
      if (i % 4 != 0) record["note"] = "Заметка " + std::to_string(i) + std::string(i * 37, 'x');
      input += record.dump() + "\n";
    }
    Ok({"append", table_}, input);
    Ok({"index", table_, "NAME", "name"});
    Ok({"index", "--descending", table_, "NN", "str(n,6)+name"});
    for (int record : {2, 3, 9, 10, 17, 30}) Ok({"delete", table_, std::to_string(record)});
    // A memo replaced by a longer one leaves its old blocks unused.
    Ok({"set", table_, "5", "NOTE=" + std::string(2000, 'y')});
  }

  // The live records without their record numbers, in file order.
  std::vector<json> Live() {
    std::vector<json> records;
    for (const std::string& line : Lines(Ok({"dump", table_}))) {
      json record = json::parse(line);
      record.erase("_recno");
      records.push_back(record);
    }
    return records;
  }

  std::string table_;
};

// A tag header whose text key length was damaged: check names it, and reindex and pack lay
// the tag out again from its expression instead of cutting every key to the damaged length.
TEST_F(PackTest, AKeyLengthTheTagHeaderLostIsMadeRightByReindexAndPack) {
  const std::string by_name = Ok({"dump", "--index", "NAME", table_});
  const std::string good = ReadFileBytes(Path("t.mdx"));
  // The first tag (NAME) is described at 544; its header page holds the key length at 12.
  const size_t tag_header = GetLE(good, 544, 4) * 512ull;
  for (const uint32_t length : {0u, 1u, 11u}) {
    for (const char* command : {"reindex", "pack"}) {
      SCOPED_TRACE(std::string(command) + " over key length " + std::to_string(length));
      std::string damaged = good;
      PutLE(damaged, tag_header + 12, length, 2);
      WriteFileBytes(Path("t.mdx"), damaged);
      const Result check = Run({"check", table_});
      EXPECT_NE(check.status, 0);
      EXPECT_NE((check.out + check.err).find("is not the length 12 of the key expression"),
                std::string::npos)
          << check.out << check.err;
      if (std::string(command) == "pack") {
        Ok({"pack", table_});
      } else {
        Ok({"reindex", table_});
      }
      EXPECT_EQ(Run({"check", table_}).status, 0);
      std::vector<std::string> names, expected;
      for (const std::string& line : Lines(Ok({"dump", "--index", "NAME", table_})))
        names.push_back(json::parse(line)["NAME"]);
      for (const std::string& line : Lines(by_name)) expected.push_back(json::parse(line)["NAME"]);
      EXPECT_EQ(names, expected);
    }
  }
}

TEST_F(PackTest, RemovesDeletedRecordsKeepsLiveValuesAndShrinksTheMemoFile) {
  const std::vector<json> live = Live();
  ASSERT_EQ(live.size(), 24u);
  const auto memo_before = std::filesystem::file_size(Path("t.dbt"));

  EXPECT_EQ(Ok({"pack", table_}), "24 records kept, 6 deleted records removed\n");

  EXPECT_TRUE(Live() == live) << "live records changed";
  EXPECT_EQ(Ok({"count", "--deleted", table_}), "24\n");
  EXPECT_LT(std::filesystem::file_size(Path("t.dbt")), memo_before);
  EXPECT_EQ(std::filesystem::file_size(Path("t.dbf")),
            Info(table_)["header_length"].get<uint64_t>() +
                24 * Info(table_)["record_length"].get<uint64_t>() + 1);
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "NAME ok 24 keys\nNN ok 24 keys\n");
  // Tags keep their keys and options: the descending tag walks from the greatest key down.
  std::vector<int> order;
  for (const std::string& line : Lines(Ok({"dump", "--index", "NN", table_})))
    order.push_back(json::parse(line)["N"].get<int>());
  ASSERT_EQ(order.size(), 24u);
  EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend()));
  EXPECT_FALSE(std::filesystem::exists(table_ + ".xdbf-work"));

  // A second pack finds nothing to remove and changes no value.
  EXPECT_EQ(Ok({"pack", table_}), "24 records kept, 0 deleted records removed\n");
  EXPECT_TRUE(Live() == live) << "live records changed";
}

// Another dBase reader finds every live record with its values in the packed table.
TEST_F(PackTest, PackedFilesReadInOtherDbaseProgramsAlike) {
  const std::vector<json> live = Live();
  Ok({"pack", table_});
  const std::string script =
      "import dbfread,json,sys\n"
      "t=dbfread.DBF(sys.argv[1],encoding='cp1251')\n"
      "print(json.dumps([[r['NAME'],int(r['N']),r['NOTE'] or ''] for r in t]))\n";
  WriteFileBytes(Path("read.py"), script);
  const auto [read_status, read] =
      Shell("/usr/bin/python3 " + Path("read.py") + " " + table_ + " 2>&1");
  if (read_status != 0) {
    std::printf("dbfread is not usable here, its part is skipped: %s\n", read.c_str());
  } else {
    const json rows = json::parse(read);
    ASSERT_EQ(rows.size(), live.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      EXPECT_EQ(rows[i][0], live[i]["NAME"]);
      EXPECT_EQ(rows[i][1], live[i]["N"]);
      // dbfread takes a dBase IV memo's length word without its 8-byte block header, so it
      // reads up to 8 bytes past the text (the unpacked table reads the same way).
      const std::string note = live[i]["NOTE"].is_null() ? "" : live[i]["NOTE"].get<std::string>();
      const std::string got = rows[i][2].get<std::string>();
      EXPECT_TRUE(got.starts_with(note) && got.size() <= note.size() + (note.empty() ? 0 : 8))
          << got.substr(0, 40) << "... is not " << note.substr(0, 40) << "...";
    }
  }
  if (!std::filesystem::exists(XDBF_CB_TOOL))
    GTEST_SKIP() << "cb_tool is not here: " << XDBF_CB_TOOL;
  const auto [status, output] = Shell(std::string(XDBF_CB_TOOL) + " check " + table_ + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

TEST_F(PackTest, PackKeepsTheForConditionOfATagAnotherProgramMade) {
  if (!std::filesystem::exists(XDBF_CB_TOOL))
    GTEST_SKIP() << "cb_tool is not here: " << XDBF_CB_TOOL;
  const auto [made, made_output] =
      Shell(std::string(XDBF_CB_TOOL) + " index " + table_ + " SMALL N --for \"N<10\" 2>&1");
  ASSERT_EQ(made, 0) << made_output;
  Ok({"pack", table_});
  const json info = Info(table_);
  std::string filter;
  for (const json& tag : info["tags"])
    if (tag["name"] == "SMALL" && tag["filter"].is_string())
      filter = tag["filter"].get<std::string>();
  EXPECT_EQ(filter, "N<10") << info["tags"].dump();
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  const auto [status, output] = Shell(std::string(XDBF_CB_TOOL) + " check " + table_ + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

TEST_F(PackTest, PackAndReindexRefuseATableOpenElsewhere) {
  const std::string before = ReadFileBytes(table_);
  const std::string index_before = ReadFileBytes(Path("t.mdx"));
  dbf::TDbfFile other;
  other.SetFileName(table_);
  other.SetMode(dbf::TPagedFileMode::ReadWriteOpen);
  other.Open();
  for (const char* command : {"pack", "reindex"}) {
    const Result result = Run({command, table_});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.err, "xdbf: " + table_ + " is open in another program; " + command +
                              " needs the table for itself\n");
  }
  other.Close();
  EXPECT_EQ(ReadFileBytes(table_), before);
  EXPECT_EQ(ReadFileBytes(Path("t.mdx")), index_before);
  Ok({"pack", table_});
}

TEST_F(PackTest, ReindexRepairsATagThatNoLongerMatchesTheRecords) {
  // Another program changed a name behind the index's back: record 1's bytes in the file.
  std::string bytes = ReadFileBytes(table_);
  const uint64_t header = Info(table_)["header_length"].get<uint64_t>();
  bytes.replace(header + 1, 5, "AAAAA");
  WriteFileBytes(table_, bytes);
  ASSERT_EQ(Run({"check", table_}).status, 1);

  EXPECT_EQ(Ok({"reindex", table_}), "");
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "NAME ok 30 keys\nNN ok 30 keys\n");
  // Reindex keeps every record, deleted ones too, byte for byte.
  EXPECT_EQ(ReadFileBytes(table_), bytes);
  const std::vector<std::string> first = Lines(Ok({"dump", "--index", "NAME", table_}));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(json::parse(first[0])["NAME"], "AAAAA");
}

TEST_F(PackTest, ReindexRepairsTagsWhosePagesAreOverwritten) {
  std::string index = ReadFileBytes(Path("t.mdx"));
  ASSERT_GT(index.size(), 2048u);
  index.replace(index.size() - 1024, 1024, std::string(1024, '\x07'));
  WriteFileBytes(Path("t.mdx"), index);
  ASSERT_EQ(Run({"check", table_}).status, 1);

  Ok({"reindex", table_});
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "NAME ok 30 keys\nNN ok 30 keys\n");
}

// A write that fails (a full disk) stops the pack with the old files untouched and nothing
// left beside them.
TEST_F(PackTest, AFailedWriteLeavesTheTableAsItWas) {
  const std::string table = ReadFileBytes(table_);
  const std::string memo = ReadFileBytes(Path("t.dbt"));
  const std::string index = ReadFileBytes(Path("t.mdx"));
  ASSERT_GT(memo.size(), 4096u);
  const Result full = Run({"pack", table_}, "", 2048);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "xdbf: Error while writing occurred. (Disk full?)\n");
  EXPECT_EQ(ReadFileBytes(table_), table);
  EXPECT_EQ(ReadFileBytes(Path("t.dbt")), memo);
  EXPECT_EQ(ReadFileBytes(Path("t.mdx")), index);
  EXPECT_FALSE(std::filesystem::exists(table_ + ".xdbf-work"));
}

TEST_F(PackTest, ReindexOfATableWithoutIndexSaysSo) {
  const std::string plain = Path("plain.dbf");
  Ok({"create", plain, "A:C:3"});
  EXPECT_EQ(Ok({"reindex", plain}), plain + ": no production index\n");
}

// A pack killed at each of its steps in turn: the next reindex finishes or undoes it, and the
// table then holds every live record with its values, and consistent tags. Before the commit
// mark the old table is untouched.
TEST_F(PackTest, AKillAtAnyStepLeavesAUsableTable) {
  const std::vector<json> live = Live();
  const std::string original = ReadFileBytes(table_);
  const std::string original_memo = ReadFileBytes(Path("t.dbt"));
  const std::string original_index = ReadFileBytes(Path("t.mdx"));
  bool finished = false;
  bool saw_uncommitted = false;    // killed with the work folder not yet committed
  bool saw_half_switched = false;  // killed with some new files in place and the old table
  for (int step = 1; step < 20 && !finished; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    WriteFileBytes(table_, original);
    WriteFileBytes(Path("t.dbt"), original_memo);
    WriteFileBytes(Path("t.mdx"), original_index);
    std::filesystem::remove_all(table_ + ".xdbf-work");
    setenv("XDBF_TEST_KILL_AT", std::to_string(step).c_str(), 1);
    const Result killed = Run({"pack", table_});
    unsetenv("XDBF_TEST_KILL_AT");
    finished = killed.status == 0;
    if (!finished) {
      ASSERT_EQ(killed.status, -1) << killed.err;
      ASSERT_TRUE(std::filesystem::exists(table_));
    }
    // Before the commit mark the old files are whole and untouched; from it on, or once the
    // work folder is gone, the packed table wins.
    const bool work = std::filesystem::exists(table_ + ".xdbf-work");
    const bool committed = std::filesystem::exists(table_ + ".xdbf-work/COMMIT");
    const bool switched = finished || committed || !work;
    saw_uncommitted = saw_uncommitted || (work && !committed);
    saw_half_switched = saw_half_switched || (committed && ReadFileBytes(table_) == original &&
                                              ReadFileBytes(Path("t.mdx")) != original_index);
    if (committed && !finished) {
      // Until the switch is finished, check says what to do instead of judging a mix of files.
      const Result unfinished = Run({"check", table_});
      EXPECT_EQ(unfinished.status, 1);
      EXPECT_EQ(unfinished.err, "xdbf: " + table_ +
                                    ": a pack or reindex was cut short while replacing its "
                                    "files; run \"xdbf reindex\" on the table to finish it\n");
    }
    if (!switched) {
      EXPECT_EQ(ReadFileBytes(table_), original);
      EXPECT_EQ(ReadFileBytes(Path("t.dbt")), original_memo);
      EXPECT_EQ(ReadFileBytes(Path("t.mdx")), original_index);
    }
    Ok({"reindex", table_});
    EXPECT_FALSE(std::filesystem::exists(table_ + ".xdbf-work"));
    EXPECT_TRUE(Live() == live) << "live records changed";
    const Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const uint64_t records = std::stoull(Ok({"count", "--deleted", table_}));
    EXPECT_EQ(records, switched ? 24u : 30u);
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(saw_uncommitted);
  EXPECT_TRUE(saw_half_switched);
}

// Killed between its renames, pack leaves the new index beside the old table and memo. The
// engine's ordinary open (the register's, through the dataset) finishes the switch when it
// can have the table alone, and otherwise refuses and says what to run.
TEST_F(PackTest, AnOpenFinishesASwitchLeftHalfDone) {
  const std::vector<json> live = Live();
  const std::string original = ReadFileBytes(table_);
  const std::string original_memo = ReadFileBytes(Path("t.dbt"));
  const std::string original_index = ReadFileBytes(Path("t.mdx"));
  const std::string work = table_ + ".xdbf-work";
  bool half_switched = false;
  for (int step = 1; step < 20 && !half_switched; ++step) {
    WriteFileBytes(table_, original);
    WriteFileBytes(Path("t.dbt"), original_memo);
    WriteFileBytes(Path("t.mdx"), original_index);
    std::filesystem::remove_all(work);
    setenv("XDBF_TEST_KILL_AT", std::to_string(step).c_str(), 1);
    const Result killed = Run({"pack", table_});
    unsetenv("XDBF_TEST_KILL_AT");
    ASSERT_EQ(killed.status, -1) << "pack ran to its end before a half-done switch was seen";
    half_switched = std::filesystem::exists(work + "/COMMIT") &&
                    ReadFileBytes(table_) == original &&
                    ReadFileBytes(Path("t.mdx")) != original_index;
  }
  ASSERT_TRUE(half_switched);

  {
    // Another program has the table open: the switch cannot be finished under it.
    auto other = platform::TFileStream::Open(table_, platform::FileSharing::kShared);
    dbf::TDbfFile table;
    table.SetFileName(table_);
    table.SetMode(dbf::TPagedFileMode::ReadWriteOpen);
    try {
      table.Open();
      ADD_FAILURE() << "a half-switched table opened";
    } catch (const dbf::EDbfError& e) {
      EXPECT_EQ(std::string(e.what()),
                table_ + ": a pack or reindex was cut short while replacing its files (" + work +
                    " holds the new ones); another program has the table open; run \"xdbf "
                    "reindex\" on the table to finish it.");
    }
    EXPECT_TRUE(std::filesystem::exists(work + "/COMMIT"));
  }
  {
    dataset::TxDbf dataset;
    dataset.SetFilePath(dir_.Path());
    dataset.SetTableName("t.dbf");
    dataset.Open();
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_EQ(dataset.DbfFile()->RecordCount(), 24);
    // The new index walks the new table: NAME order, every record once.
    dataset.SetIndexName("NAME");
    std::vector<std::string> names;
    for (dataset.First(); !dataset.Eof(); dataset.Next())
      names.push_back(dataset.FieldByName("NAME").AsString());
    EXPECT_EQ(names.size(), 24u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
  EXPECT_TRUE(Live() == live) << "live records changed";
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "NAME ok 24 keys\nNN ok 24 keys\n");
}

// Tables whose sizes do not fit together, or whose memos cannot be read whole: pack, reindex
// and every write refuse them with a message naming the file and the fault, and change no byte
// of any file. (Pack would otherwise rewrite shifted records, revive deleted ones, or lose
// memos for good.)
TEST_F(PackTest, ATableWhoseGeometryIsInconsistentIsRefusedAndLeftAlone) {
  constexpr size_t kHeader = 32 + 3 * 32 + 1;
  constexpr size_t kRecord = 1 + 12 + 6 + 10;
  constexpr size_t kNoteType = 32 + 2 * 32 + 11;
  const std::string good_table = ReadFileBytes(table_);
  const std::string good_memo = ReadFileBytes(Path("t.dbt"));
  const std::string good_index = ReadFileBytes(Path("t.mdx"));
  ASSERT_EQ(GetLE(good_table, 8, 2), kHeader);
  ASSERT_EQ(GetLE(good_table, 10, 2), kRecord);
  // Record 2 (deleted) and record 4 (live) have memos.
  const size_t memo_pointer_of_4 = kHeader + 3 * kRecord + 1 + 12 + 6;
  ASSERT_NE(good_table.substr(memo_pointer_of_4, 10), std::string(10, ' '));
  const uint64_t block_of_4 = std::stoull(good_table.substr(memo_pointer_of_4, 10));

  struct Damage {
    const char* what;
    std::function<void(std::string& table, std::string& memo)> apply;
    const char* fault;
    bool reindex_too;  // reindex reads no memo
  };
  auto pointer = [=](std::string& table, uint64_t block) {
    const std::string digits = std::to_string(block);
    table.replace(memo_pointer_of_4, 10, std::string(10 - digits.size(), ' ') + digits);
  };
  const std::vector<Damage> damages = {
      {"header length one too large",
       [](std::string& t, std::string&) { PutLE(t, 8, kHeader + 1, 2); }, "header length (130)",
       true},
      {"record length one too large",
       [](std::string& t, std::string&) { PutLE(t, 10, kRecord + 1, 2); },
       "record length in the header (30)", true},
      {"cut inside the last record", [](std::string& t, std::string&) { t.resize(t.size() - 9); },
       "cut in the middle of record 30", true},
      {"memo block length 513", [](std::string&, std::string& m) { PutLE(m, 20, 513, 2); },
       "t.dbt has a block length of 513", true},
      {"memo block length 65535", [](std::string&, std::string& m) { PutLE(m, 20, 65535, 2); },
       "t.dbt has a block length of 65535", true},
      {"memo block length 1", [](std::string&, std::string& m) { PutLE(m, 20, 1, 2); },
       "t.dbt has a block length of 1,", true},
      {"memo field typed C", [](std::string& t, std::string&) { t[kNoteType] = 'C'; },
       "announces the memo file t.dbt, which is there, but no field is a memo", true},
      {"memo pointer past the end",
       [=](std::string& t, std::string& m) { pointer(t, m.size() / 512 + 3); },
       "record 4 names memo block", false},
      {"memo file cut inside a memo",
       [=](std::string&, std::string& m) { m.resize(block_of_4 * 512 + 20); },
       "the memo of record 4 runs past the end of t.dbt", false},
      {"memo length shorter than its block header",
       [=](std::string&, std::string& m) { PutLE(m, block_of_4 * 512 + 4, 3, 4); },
       "the memo of record 4 in t.dbt has a length shorter than its block header", false},
      {"memo block header overwritten",
       [=](std::string&, std::string& m) { m.replace(block_of_4 * 512, 8, "Zapiska "); },
       "the memo of record 4 has no block header in t.dbt", false},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"pack"},        {"reindex"}, {"set", "1", "NAME=x"},
      {"delete", "1"}, {"append"},  {"index", "NEW", "upper(name)"}};
  for (const Damage& damage : damages) {
    for (const std::vector<std::string>& command : commands) {
      if (!damage.reindex_too && command[0] != "pack") continue;
      SCOPED_TRACE(std::string(damage.what) + ", " + command[0]);
      std::string table = good_table, memo = good_memo;
      damage.apply(table, memo);
      WriteFileBytes(table_, table);
      WriteFileBytes(Path("t.dbt"), memo);
      WriteFileBytes(Path("t.mdx"), good_index);
      std::vector<std::string> args = {command[0], table_};
      args.insert(args.end(), command.begin() + 1, command.end());
      const Result result = Run(args, command[0] == "append" ? "{\"name\":\"new\"}\n" : "");
      EXPECT_EQ(result.status, 1) << result.out;
      EXPECT_TRUE(result.err.starts_with("xdbf: " + table_ + ": ")) << result.err;
      EXPECT_NE(result.err.find(damage.fault), std::string::npos) << result.err;
      EXPECT_TRUE(ReadFileBytes(table_) == table);
      EXPECT_TRUE(ReadFileBytes(Path("t.dbt")) == memo);
      EXPECT_TRUE(ReadFileBytes(Path("t.mdx")) == good_index);
      EXPECT_FALSE(std::filesystem::exists(table_ + ".xdbf-work"));
    }
  }
}

// A tag made for such a table would be built but never announced in its header: the build
// is refused and no index file is left beside it.
TEST_F(PackTest, NoTagIsMadeForATableWhoseGeometryIsInconsistent) {
  std::string good_table = ReadFileBytes(table_);
  good_table[28] = 0;  // no production index announced
  std::filesystem::remove(Path("t.mdx"));
  const std::string good_memo = ReadFileBytes(Path("t.dbt"));
  struct Damage {
    const char* what;
    std::function<void(std::string& table, std::string& memo)> apply;
  };
  const std::vector<Damage> damages = {
      {"cut inside the last record", [](std::string& t, std::string&) { t.resize(t.size() - 9); }},
      {"memo block length 513", [](std::string&, std::string& m) { PutLE(m, 20, 513, 2); }},
      {"memo field typed C", [](std::string& t, std::string&) { t[32 + 2 * 32 + 11] = 'C'; }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string table = good_table, memo = good_memo;
    damage.apply(table, memo);
    WriteFileBytes(table_, table);
    WriteFileBytes(Path("t.dbt"), memo);
    const Result result = Run({"index", table_, "NAME", "name"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_FALSE(std::filesystem::exists(Path("t.mdx")));
    EXPECT_TRUE(ReadFileBytes(table_) == table);
    EXPECT_TRUE(ReadFileBytes(Path("t.dbt")) == memo);
    std::filesystem::remove(Path("t.mdx"));
  }
}

TEST_F(PackTest, HelpAndUsage) {
  for (const char* command : {"pack", "reindex"}) {
    EXPECT_TRUE(Ok({command, "--help"}).starts_with(std::string("Usage: xdbf ") + command));
    EXPECT_EQ(Run({command}).status, 2);
    EXPECT_EQ(Run({command, table_, "extra"}).status, 2);
    EXPECT_EQ(Run({command, "--fast", table_}).status, 2);
    const Result missing = Run({command, Path("none.dbf")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with("xdbf: ")) << missing.err;
  }
}

}  // namespace
}  // namespace xdbf::tool
