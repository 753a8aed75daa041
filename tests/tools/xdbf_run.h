// Runs the xdbf program as a user runs it: arguments, standard input, output, exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace xdbf::tool {

using xdbf::testing::GetLE;
using xdbf::testing::PutLE;
using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the program with standard input from in_path and its output going to files; the
// locale is fixed, since it chooses the default code page. A file size limit (bytes, a
// multiple of 512; 0: none) makes every write at or past it fail, in every file, as on a
// full disk: the program runs under a shell that sets `ulimit -f` first.
inline pid_t Start(const std::vector<std::string>& args, const std::string& in_path,
                   const std::string& out_path, const std::string& err_path,
                   uint64_t file_size_limit = 0) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LC_") || entry.starts_with("LANG=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // XDBF_TEST_BINARY runs another build of the program, e.g. a copy kept apart from a rebuild.
  const char* chosen = std::getenv("XDBF_TEST_BINARY");
  const std::string binary = chosen != nullptr ? chosen : XDBF_BINARY;
  std::string program = binary;
  std::vector<std::string> argv_strings = {program};
  if (file_size_limit > 0) {
    program = "/bin/sh";
    argv_strings = {program, "-c",
                    "ulimit -f " + std::to_string(file_size_limit / 512) + " && exec \"$0\" \"$@\"",
                    binary};
  }
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

// The exit status, or -1 when the program did not exit by itself (a crash).
inline int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XdbfTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  Result Run(const std::vector<std::string>& args, const std::string& input = "",
             uint64_t file_size_limit = 0) {
    const std::string id = std::to_string(runs_++);
    WriteFileBytes(Path("in" + id), input);
    const pid_t pid =
        Start(args, Path("in" + id), Path("out" + id), Path("err" + id), file_size_limit);
    Result result;
    result.status = Wait(pid);
    result.out = ReadFileBytes(Path("out" + id));
    result.err = ReadFileBytes(Path("err" + id));
    return result;
  }

  // Runs a command that must succeed and answers its output.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    Result result = Run(args, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  nlohmann::json Info(const std::string& table) {
    return nlohmann::json::parse(Ok({"info", table}));
  }

  xdbf::testing::TempDir dir_;
  int runs_ = 0;
};

}  // namespace xdbf::tool
