// Memo files whose header lies about the next free block, and memo blocks two records share:
// new memos never land on used blocks, and xdbf check names both faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

struct Level {
  const char* level;
  const char* memo;  // the memo file's name
  bool big_endian;   // the header's words (FoxPro)
};

const Level kLevels[] = {{"4", "t.dbt", false}, {"25", "t.fpt", true}, {"3", "t.dbt", false}};

constexpr int kRecords = 15;
constexpr uint32_t kBlock = 512;

class MemoCheckTest : public XdbfTest {
 protected:
  // Records 1..15; record i has a memo of one to three blocks, except records 4 and 11.
  void Make(const Level& level) {
    level_ = level;
    table_ = Path("t.dbf");
    memo_ = Path(level.memo);
    std::remove(table_.c_str());
    std::remove(memo_.c_str());
    std::remove((table_ + "-journal").c_str());
    Ok({"create", "--level", level.level, table_, "N:N:4:0", "NOTE:M"});
    std::string input;
    for (int i = 1; i <= kRecords; ++i) {
      json record = {{"n", i}};
      if (i != 4 && i != 11) record["note"] = Text(i);
      input += record.dump() + "\n";
    }
    Ok({"append", table_}, input);
    ReadLayout();
  }

  // Where the records and their memo fields lie in the table file.
  void ReadLayout() {
    const json info = Info(table_);
    header_length_ = info["header_length"].get<size_t>();
    record_length_ = info["record_length"].get<size_t>();
    field_width_ = info["fields"][1]["length"].get<size_t>();
  }

  static std::string Text(int record) {
    return "record " + std::to_string(record) + " " +
           std::string(static_cast<size_t>(record) * 90, static_cast<char>('a' + record));
  }

  // Record number -> memo text ("" for none), from the table as the tool reads it.
  std::map<int, std::string> Memos() {
    std::map<int, std::string> memos;
    for (const std::string& line : Lines(Ok({"dump", "--deleted", table_}))) {
      const json record = json::parse(line);
      memos[record["_recno"].get<int>()] =
          record["NOTE"].is_string() ? record["NOTE"].get<std::string>() : "";
    }
    return memos;
  }

  uint32_t NextFree() {
    const std::string bytes = ReadFileBytes(memo_);
    if (!level_.big_endian) return GetLE(bytes, 0, 4);
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(0))) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(1))) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(2))) << 8 |
           static_cast<uint8_t>(bytes.at(3));
  }

  void SetNextFree(uint32_t block) {
    std::string bytes = ReadFileBytes(memo_);
    for (int i = 0; i < 4; ++i) {
      const int shift = level_.big_endian ? 24 - 8 * i : 8 * i;
      bytes.at(static_cast<size_t>(i)) = static_cast<char>(block >> shift);
    }
    WriteFileBytes(memo_, bytes);
  }

  uint32_t FileBlocks() {
    return static_cast<uint32_t>((ReadFileBytes(memo_).size() + kBlock - 1) / kBlock);
  }

  size_t FieldAt(int record) const {
    return header_length_ + static_cast<size_t>(record - 1) * record_length_ + 5;
  }

  // The first block record's memo field names.
  uint32_t MemoBlock(int record) {
    const std::string bytes = ReadFileBytes(table_);
    const std::string field = bytes.substr(FieldAt(record), field_width_);
    if (field_width_ == 4) return GetLE(field, 0, 4);
    return static_cast<uint32_t>(std::stoul(field));
  }

  // Points record's memo field at the block, as a damaged file might.
  void SetMemoBlock(int record, uint32_t block) {
    std::string bytes = ReadFileBytes(table_);
    std::string field(field_width_, ' ');
    if (field_width_ == 4) {
      PutLE(field, 0, block, 4);
    } else {
      const std::string digits = std::to_string(block);
      field.replace(field_width_ - digits.size(), digits.size(), digits);
    }
    bytes.replace(FieldAt(record), field_width_, field);
    WriteFileBytes(table_, bytes);
  }

  Level level_{};
  std::string table_;
  std::string memo_;
  size_t header_length_ = 0;
  size_t record_length_ = 0;
  size_t field_width_ = 0;
};

TEST_F(MemoCheckTest, NewMemosGoAfterTheLastBlockWhateverTheHeaderSays) {
  struct Case {
    const char* name;
    // The next free block to write, given the first block past the file's end.
    uint32_t (*next_free)(uint32_t end);
  };
  const Case cases[] = {
      {"0", [](uint32_t) { return 0u; }},
      {"1", [](uint32_t) { return 1u; }},
      {"2", [](uint32_t) { return 2u; }},
      {"inside the used blocks", [](uint32_t end) { return end - 4; }},
      {"the last used block", [](uint32_t end) { return end - 1; }},
      {"exactly the end", [](uint32_t end) { return end; }},
      {"far past the end", [](uint32_t) { return 0x7FFFFFF0u; }},
  };
  const std::string new_note = "new note " + std::string(1400, 'N');  // three blocks
  for (const Level& level : kLevels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("level ") + level.level + ", next free block " + c.name);
      Make(level);
      const std::map<int, std::string> before = Memos();
      const uint32_t end = FileBlocks();
      ASSERT_EQ(NextFree(), end);
      SetNextFree(c.next_free(end));

      Ok({"set", table_, "7", "NOTE=" + new_note});
      Ok({"append", table_}, json({{"n", 99}, {"note", "appended"}}).dump() + "\n");

      std::map<int, std::string> expected = before;
      expected[7] = new_note;
      expected[kRecords + 1] = "appended";
      EXPECT_EQ(Memos(), expected);
      // Three blocks and one, right after the old end: no hole, nothing overwritten.
      EXPECT_EQ(MemoBlock(7), end);
      EXPECT_EQ(MemoBlock(kRecords + 1), end + 3);
      EXPECT_EQ(FileBlocks(), end + 4);
      EXPECT_EQ(NextFree(), end + 4);
      const Result check = Run({"check", table_});
      EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
  }
}

TEST_F(MemoCheckTest, CheckNamesMemoBlocksTwoRecordsUse) {
  for (const Level& level : kLevels) {
    SCOPED_TRACE(std::string("level ") + level.level);
    Make(level);
    const Result clean = Run({"check", table_});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, table_ + ": no production index\n");

    // Record 12 names record 5's memo, then is deleted: its memo would come back with it.
    const uint32_t shared = MemoBlock(5);
    SetMemoBlock(12, shared);
    Ok({"delete", table_, "12"});
    const std::string problem = "memo block " + std::to_string(shared) +
                                " is used by record 5 (NOTE) and by record 12 (NOTE)";
    Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, table_ + ": " + problem + "\n" + table_ + ": no production index\n");
    EXPECT_EQ(check.err, "xdbf: " + table_ + ": " + problem + "\n");

    // Record 11 had no memo; it now starts in the middle of record 13's three blocks.
    const uint32_t middle = MemoBlock(13) + 1;
    SetMemoBlock(11, middle);
    check = Run({"check", table_});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(table_ + ": memo block " + std::to_string(middle) +
                             " is used by record 11 (NOTE) and by record 13 (NOTE)\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find(table_ + ": " + problem + "\n"), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("; and "), std::string::npos) << check.err;
  }
}

TEST_F(MemoCheckTest, CheckNamesANextFreeBlockInsideTheUsedBlocks) {
  struct Case {
    const char* name;
    uint32_t (*next_free)(uint32_t end);
    bool reported;
  };
  const Case cases[] = {
      {"0", [](uint32_t) { return 0u; }, true},
      {"2", [](uint32_t) { return 2u; }, true},
      {"the last used block", [](uint32_t end) { return end - 1; }, true},
      {"exactly the end", [](uint32_t end) { return end; }, false},
      {"far past the end", [](uint32_t) { return 0x7FFFFFF0u; }, false},
  };
  for (const Level& level : kLevels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("level ") + level.level + ", next free block " + c.name);
      Make(level);
      const uint32_t end = FileBlocks();
      const uint32_t next_free = c.next_free(end);
      SetNextFree(next_free);
      const Result check = Run({"check", table_});
      if (!c.reported) {
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, table_ + ": no production index\n");
        continue;
      }
      const std::string problem =
          "the memo file's next free block is " + std::to_string(next_free) +
          ", inside the blocks memos use, which end before block " + std::to_string(end);
      EXPECT_EQ(check.status, 1);
      EXPECT_EQ(check.out, table_ + ": " + problem + "\n" + table_ + ": no production index\n");
      EXPECT_EQ(check.err, "xdbf: " + table_ + ": " + problem + "\n");
    }
  }
}

// dBase IV writers keep freed runs of blocks on a chain from the header's next free block, so
// a next free block inside the used ones is sound there while the chain keeps off used blocks.
TEST_F(MemoCheckTest, CheckAcceptsAChainOfFreedBlocksThatKeepsOffUsedOnes) {
  struct Case {
    const char* name;
    int first_count_extra;  // added to the first run's block count
    bool second_link_used;  // the first run names record 8's memo as the next run
    bool loops;             // the second run names the first as the next run
    const char* reported;   // the start of the problem, or nullptr
  };
  const Case cases[] = {
      {"a sound chain", 0, false, false, nullptr},
      {"a chain that loops", 0, false, true, nullptr},
      {"a run reaching into the next memo", 1, false, false,
       "the memo file's chain of free blocks"},
      {"a link to a used block", 0, true, false, "the memo file's chain of free blocks"},
  };
  for (const Level& level : {kLevels[0], kLevels[2], kLevels[1]}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("level ") + level.level + ", " + c.name);
      Make(level);
      // Records 7 and 9 give up their memos; their runs go on the chain, the last run's link
      // naming the end of the file.
      const uint32_t seventh = MemoBlock(7), ninth = MemoBlock(9);
      const uint32_t seventh_count = MemoBlock(8) - seventh, ninth_count = MemoBlock(10) - ninth;
      Ok({"set", table_, "7", "NOTE="});
      Ok({"set", table_, "9", "NOTE="});
      const uint32_t end = FileBlocks();
      std::string bytes = ReadFileBytes(memo_);
      PutLE(bytes, size_t{seventh} * kBlock, c.second_link_used ? MemoBlock(8) : ninth, 4);
      PutLE(bytes, size_t{seventh} * kBlock + 4, seventh_count + c.first_count_extra, 4);
      PutLE(bytes, size_t{ninth} * kBlock, c.loops ? seventh : end, 4);
      PutLE(bytes, size_t{ninth} * kBlock + 4, ninth_count, 4);
      WriteFileBytes(memo_, bytes);
      SetNextFree(seventh);

      const Result check = Run({"check", table_});
      if (level.big_endian) {
        // FoxPro files have no such chain: a next free block among the used ones is wrong.
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(check.out.starts_with(table_ + ": the memo file's next free block is " +
                                          std::to_string(seventh) + ", inside"))
            << check.out;
      } else if (c.reported == nullptr) {
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out, table_ + ": no production index\n");
      } else {
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(check.out.starts_with(table_ + ": " + c.reported)) << check.out;
      }
    }
  }
}

// A dBase IV program that reuses freed blocks (the independent CodeBase library) leaves a chain
// from the header inside the used blocks; new memos of ours go past the end and overwrite none.
TEST_F(MemoCheckTest, AnotherProgramsChainOfFreedBlocksIsNeitherOverwrittenNorReported) {
  if (!std::filesystem::exists(XDBF_CB_TOOL))
    GTEST_SKIP() << "cb_tool is not here: " << XDBF_CB_TOOL;
  table_ = Path("cb.dbf");
  memo_ = Path("cb.dbt");
  const std::string cb = XDBF_CB_TOOL;
  const auto cb_run = [&](std::vector<std::string> args, const std::string& input = "") {
    const std::string id = std::to_string(runs_++);
    WriteFileBytes(Path("in" + id), input);
    std::string command = cb;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " <" + Path("in" + id) + " >" + Path("out" + id) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("out" + id));
  };
  cb_run({"create", table_, "N:N:4:0", "NOTE:M"});
  std::string input;
  for (int i = 1; i <= 10; ++i)
    input += json({{"N", i}, {"NOTE", std::string(static_cast<size_t>(i) * 150, 'a' + i)}}).dump() +
             "\n";
  cb_run({"append", table_}, input);
  // Longer memos move and free their old blocks, which the library chains from the header.
  for (int record : {2, 5, 8}) cb_run({"set", table_, std::to_string(record), "NOTE=" + Text(20)});
  ReadLayout();
  const uint32_t end = FileBlocks();
  ASSERT_LT(NextFree(), end) << "the library kept no chain of freed blocks";
  const std::map<int, std::string> before = Memos();
  Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  Ok({"set", table_, "1", "NOTE=" + Text(30)});
  Ok({"append", table_}, json({{"n", 11}, {"note", "appended"}}).dump() + "\n");
  std::map<int, std::string> expected = before;
  expected[1] = Text(30);
  expected[11] = "appended";
  EXPECT_EQ(Memos(), expected);
  EXPECT_GE(MemoBlock(1), end);
  check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A table with a production index still has its memo file looked at, and a broken tag does
// not hide what the memo check found.
TEST_F(MemoCheckTest, MemoProblemsShowBesideTheTags) {
  Make(kLevels[0]);
  Ok({"index", table_, "N", "n"});
  SetNextFree(1);
  Result check = Run({"check", table_});
  const std::string problem =
      table_ + ": the memo file's next free block is 1, inside the blocks memos use, which end " +
      "before block " + std::to_string(FileBlocks()) + "\n";
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, problem + "N ok 15 keys\n");

  // Another program changed record 1's number behind the index's back.
  std::string bytes = ReadFileBytes(table_);
  bytes.replace(header_length_ + 1, 4, "  77");
  WriteFileBytes(table_, bytes);
  check = Run({"check", table_});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(check.out.starts_with(problem + "N BROKEN: ")) << check.out;
}

}  // namespace
}  // namespace xdbf::tool
