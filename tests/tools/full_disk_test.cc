// Writes that fail as on a full disk (a file size limit: every write at or past it fails) and
// index files damaged elsewhere: the commands say so and leave every file as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "tools/xdbf/cli.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

constexpr int kRecords = 300;
const std::string kWriteError = "xdbf: Error while writing occurred. (Disk full?)\n";

class FullDiskTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    mdx_ = Path("t.mdx");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:40", "N:N:6:0"});
    std::string input;
    for (int i = 0; i < kRecords; ++i)
      input += json{{"name", "Запись " + std::to_string(kRecords - i)}, {"n", i}}.dump() + "\n";
    Ok({"append", table_}, input);
  }

  // The file size limit that lets nothing grow past the index file's end.
  uint64_t LimitAtIndexEnd() const { return std::filesystem::file_size(mdx_) / 512 * 512; }

  std::string table_;
  std::string mdx_;
};

TEST_F(FullDiskTest, IndexFailsWithTheWriteErrorAndLeavesTheIndexAsItWas) {
  // No room for a new production file: none is left behind, and the table announces none.
  Result result = Run({"index", table_, "NAME", "name"}, "", 1024);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kWriteError);
  EXPECT_FALSE(std::filesystem::exists(mdx_));
  EXPECT_EQ(Ok({"check", table_}), table_ + ": no production index\n");

  Ok({"index", table_, "N", "n"});
  const std::string before = ReadFileBytes(mdx_);
  const std::vector<std::vector<std::string>> builds = {
      {"index", table_, "NAME", "name"},         // a new tag
      {"index", table_, "N", "str(n) + name"},   // an existing tag re-created
      {"index", table_, "--unique", "N", "n"}};  // the same key, another option
  for (const std::vector<std::string>& build : builds) {
    SCOPED_TRACE(build[2] + " " + build[3]);
    result = Run(build, "", LimitAtIndexEnd());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kWriteError);
    // No tag header or node past the end, no tag lost: the file is as it was.
    EXPECT_TRUE(ReadFileBytes(mdx_) == before);
    EXPECT_EQ(Ok({"check", table_}), "N ok " + std::to_string(kRecords) + " keys\n");
  }
  // With room, the same builds go through.
  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "N", "str(n) + name"});
  // A re-created tag comes last.
  const std::string keys = " ok " + std::to_string(kRecords) + " keys\n";
  EXPECT_EQ(Ok({"check", table_}), "NAME" + keys + "N" + keys);
}

// Reindex copies the index file beside the table before rebuilding it: a disk with room for the
// table's copy but not the index's fails with the write error and leaves every file as it was.
TEST_F(FullDiskTest, ReindexOnAFullDiskFailsWithTheWriteErrorAndLeavesTheFiles) {
  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "N", "str(n) + name"});
  const std::string table = ReadFileBytes(table_);
  const std::string index = ReadFileBytes(mdx_);
  const uint64_t limit = (table.size() / 512 + 1) * 512;
  ASSERT_GT(index.size(), limit);
  const Result result = Run({"reindex", table_}, "", limit);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kWriteError);
  EXPECT_TRUE(ReadFileBytes(table_) == table);
  EXPECT_TRUE(ReadFileBytes(mdx_) == index);
  EXPECT_FALSE(std::filesystem::exists(table_ + ".xdbf-work"));
  Ok({"reindex", table_});
}

// A key expression that does not compile leaves the tag it would have replaced.
TEST_F(FullDiskTest, ARefusedExpressionKeepsTheOldTag) {
  Ok({"index", table_, "NAME", "name"});
  const std::string before = ReadFileBytes(mdx_);
  const Result result = Run({"index", table_, "NAME", "upper(name"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "xdbf: Unequal brackets\n");
  EXPECT_TRUE(ReadFileBytes(mdx_) == before);
  EXPECT_EQ(Ok({"check", table_}), "NAME ok " + std::to_string(kRecords) + " keys\n");
}

// Damage met in one tag stops the maintenance of the damaged trees, not the filling of a tag
// built anew: rebuilding a sound tag (or the damaged one) fills it.
TEST_F(FullDiskTest, RebuildingATagBesideADamagedOneFillsIt) {
  Ok({"index", table_, "N", "n"});
  Ok({"index", table_, "NAME", "name"});
  const std::string good = ReadFileBytes(mdx_);
  constexpr size_t kFirstDescriptor = 512 + 32;  // N's: its tag header page comes first
  const uint32_t header_page = GetLE(good, kFirstDescriptor, 4);
  const uint32_t root_page = GetLE(good, header_page * 512, 4);
  struct Damage {
    const char* what;
    size_t at;
    std::string bytes;
  };
  std::string header_outside(4, '\0');
  PutLE(header_outside, 0, 9999, 4);
  const std::vector<Damage> damages = {
      {"N's tag header outside the file", kFirstDescriptor, header_outside},
      {"N's root node overwritten", root_page * 512, std::string(1024, '\xFF')},
  };
  const std::string sound = " ok " + std::to_string(kRecords) + " keys\n";
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string damaged = good;
    damaged.replace(damage.at, damage.bytes.size(), damage.bytes);
    WriteFileBytes(mdx_, damaged);
    Ok({"index", table_, "NAME", "name"});
    Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("N BROKEN: "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("NAME" + sound), std::string::npos) << check.out;
    // Re-creating the damaged tag repairs it.
    Ok({"index", table_, "N", "n"});
    EXPECT_EQ(Ok({"check", table_}), "NAME" + sound + "N" + sound);
  }
}

// A table whose header or memo file could not be written is not left behind, nor is either file.
TEST_F(XdbfTest, CreateOnAFullDiskLeavesNoFiles) {
  std::vector<std::string> many_fields;
  for (int i = 0; i < 30; ++i) many_fields.push_back("F" + std::to_string(i) + ":C:5");
  many_fields.push_back("NOTE:M");
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> fields;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {"the memo file's header", "memo", {"A:C:5", "NOTE:M"}, 200},
      {"the table's descriptors", "wide", many_fields, 512},
      {"the level-7 memo file", "seven", {"A:C:5", "NOTE:M"}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string table = Path(c.name + ".dbf");
    std::vector<std::string> args = {"xdbf", "create"};
    if (c.name == "seven") args.insert(args.end(), {"--level", "7"});
    args.push_back(table);
    args.insert(args.end(), c.fields.begin(), c.fields.end());
    const pid_t child = testing::StartChild([&] {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = c.limit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
      std::vector<const char*> argv;
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      std::istringstream in;
      return xdbf::tool::Run(static_cast<int>(argv.size()), argv.data(), in, stdout, stderr);
    });
    EXPECT_EQ(testing::WaitChild(child), 1);
    EXPECT_FALSE(std::filesystem::exists(table));
    EXPECT_FALSE(std::filesystem::exists(Path(c.name + ".dbt")));
    // With room it is made.
    Ok({"create", table, "A:C:5", "NOTE:M"});
  }
}

}  // namespace
}  // namespace xdbf::tool
