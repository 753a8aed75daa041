// `xdbf index` killed at any point of a tag build: the index file keeps the tags it had (or
// has the new one whole), never a tag half made. Checked with xdbf check and, where it is
// installed, with the independent dBase IV library's check (cb_tool).
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "index/index_engine.h"
#include "support/child_process.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

std::string CbTool() {
  const char* given = std::getenv("XDBF_CB_TOOL");
  return given ? given : "/work/shared/oracles/codebase/cb_tool";
}

class KilledIndexTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:60", "N:N:8:0"});
    std::string input;
    for (int i = 0; i < kRecords; ++i) {
      input +=
          json{{"name", "Запись " + std::to_string(i * 7919 % kRecords)}, {"n", i}}.dump() + "\n";
    }
    Ok({"append", table_}, input);
    Ok({"index", table_, "N", "n"});
    Ok({"index", table_, "NAME", "name"});
  }

  static constexpr int kRecords = 20000;
  std::string table_;
};

TEST_F(KilledIndexTest, AKilledBuildLeavesEveryTagWhole) {
  const std::vector<std::string> build = {"index", table_, "NAME", "upper(name)"};
  // How long a whole build takes here, so the kills spread over it.
  const auto start = std::chrono::steady_clock::now();
  Ok(build);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  const bool have_cb_tool = std::filesystem::exists(CbTool());
  std::mt19937 rng(16);
  const int kills = 12;
  int killed_in_build = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> args = {"index", table_, round % 2 ? "NAME" : "N",
                                           round % 2 ? "name" : "n"};
    WriteFileBytes(Path("kill.in"), "");
    const pid_t pid = Start(args, Path("kill.in"), Path("kill.out"), Path("kill.err"));
    const long delay = static_cast<long>(rng() % static_cast<uint64_t>(whole + 1));
    const timespec pause{delay / 1000000, (delay % 1000000) * 1000};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    if (Wait(pid) == -1) ++killed_in_build;
    const Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("N ok " + std::to_string(kRecords) + " keys"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("NAME ok " + std::to_string(kRecords) + " keys"), std::string::npos)
        << check.out;
    if (have_cb_tool) {
      const std::string command =
          CbTool() + " check " + table_ + " --allow-leaked-blocks > " + Path("cb.out") + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("cb.out"));
    }
  }
  // Most kills land inside a build; the figure goes to the log.
  std::printf("%d of %d kills inside a build of about %ld ms\n", killed_in_build, kills,
              static_cast<long>(whole / 1000));
  EXPECT_GT(killed_in_build, 0);
}

// The register keeps its table open for shared use all day: a build started meanwhile must
// not take the table from it, and killed at any point it leaves every tag whole, for the
// sharing process's writes as much as for the next reader.
TEST_F(KilledIndexTest, AKilledBuildBesideASharedUserLeavesEveryTagWhole) {
  using xdbf::testing::Pipe;
  Pipe orders, answers;
  const pid_t user = xdbf::testing::StartChild([&] {
    index::RegisterIndexEngine();
    dataset::TxDbf table;
    table.SetFilePath(dir_.Path());
    table.SetTableName("t.dbf");
    table.Open();
    answers.Send();
    for (int n = kRecords; orders.Receive() == 'a'; ++n) {
      table.Append();
      table.FieldByName("NAME").SetAsString("Общая запись " + std::to_string(n));
      table.FieldByName("N").SetAsInteger(n);
      table.Post();
      answers.Send();
    }
    return 0;
  });
  answers.Receive();
  const bool have_cb_tool = std::filesystem::exists(CbTool());
  std::mt19937 rng(1616);
  int records = kRecords, refused = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteFileBytes(Path("kill.in"), "");
    const pid_t pid = Start({"index", table_, round % 2 ? "NAME" : "N", round % 2 ? "name" : "n"},
                            Path("kill.in"), Path("kill.out"), Path("kill.err"));
    const long delay = static_cast<long>(rng() % 200000);
    const timespec pause{0, delay * 1000};
    nanosleep(&pause, nullptr);
    kill(pid, SIGKILL);
    if (Wait(pid) == 1) {
      ++refused;
      EXPECT_NE(ReadFileBytes(Path("kill.err")).find("xdbf: "), std::string::npos);
    }
    // The sharing process writes through every tag, then a reader and cb_tool look.
    orders.Send('a');
    ASSERT_EQ(answers.Receive(), '!');
    ++records;
    const Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("N ok " + std::to_string(records) + " keys"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("NAME ok " + std::to_string(records) + " keys"), std::string::npos)
        << check.out;
    if (have_cb_tool) {
      const std::string command =
          CbTool() + " check " + table_ + " --allow-leaked-blocks > " + Path("cb.out") + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("cb.out"));
    }
  }
  orders.Send('q');
  EXPECT_EQ(xdbf::testing::WaitChild(user), 0);
  std::printf("%d of 8 builds beside the sharing process refused before they were killed\n",
              refused);
}

}  // namespace
}  // namespace xdbf::tool
