// The power-cut model checked on small operations whose outcome is known: one that syncs
// everything it reports must survive every cut, one that leaves out a sync must not, and the
// recording must see every change a run makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "stress/power_cut/cut_states.h"
#include "stress/power_cut/disk_model.h"
#include "stress/power_cut/recorder.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::stress::power_cut {
namespace {

using xdbf::testing::TempDir;

constexpr TCutPlan kEveryCut = {true, 0, 30, 12};

// In a recorded child a failed call ends the operation, which the recording then reports.
void Require(bool done, const char* what) {
  if (!done) throw std::runtime_error(std::string(what) + " failed");
}

void WriteAll(int fd, const std::string& bytes, off_t offset) {
  Require(::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size()),
          "pwrite");
}

std::string Pages(char letter, size_t pages) {
  return std::string(pages * kPageSize, letter);
}

// What a cut state must hold, given the reports made before the cut; empty when it holds it.
using TStateCheck = std::function<std::string(const TFolderImage&, size_t reports)>;

struct TFakeCase {
  const char* name;
  TFolderImage before;
  std::function<void(const TempDir&)> operation;  // in the recorded child
  TStateCheck check;
  bool must_survive;  // syncs all it reports: no cut may fail the check
};

// Three rounds rewrite a three-page file with the round's letter, in two writes that split a
// page; with `sync`, each is synced before it is reported.
TFakeCase Rewrites(bool sync) {
  return {sync ? "rewrites synced before each report" : "rewrites reported unsynced",
          {{"data", Pages('a', 3)}},
          [sync](const TempDir& dir) {
            for (char round = 1; round <= 3; ++round) {
              const int fd = ::open(dir.File("data").c_str(), O_RDWR | O_CLOEXEC);
              const std::string bytes = Pages(static_cast<char>('a' + round), 3);
              WriteAll(fd, bytes.substr(0, 5000), 0);
              WriteAll(fd, bytes.substr(5000), 5000);
              if (sync) ::fsync(fd);
              ::close(fd);
              Report(std::to_string(round));
            }
          },
          [](const TFolderImage& image, size_t reports) -> std::string {
            const std::string& data = image.at("data").value();
            if (data.size() != 3 * kPageSize) return "length " + std::to_string(data.size());
            // A page may be half written by the round under way, never older than the report.
            for (size_t at = 0; at < data.size(); ++at) {
              if (data[at] < static_cast<char>('a' + reports))
                return "byte " + std::to_string(at) + " lost round " + std::to_string(reports);
            }
            return "";
          },
          sync};
}

// The file grows by two pages, then is cut to one page and ten bytes; each length reported.
TFakeCase Lengths(bool sync) {
  return {sync ? "growth and truncation synced" : "growth and truncation unsynced",
          {{"data", Pages('a', 3)}},
          [sync](const TempDir& dir) {
            const int fd = ::open(dir.File("data").c_str(), O_RDWR | O_CLOEXEC);
            WriteAll(fd, Pages('b', 2), 3 * kPageSize);
            if (sync) ::fdatasync(fd);
            Report("5 pages");
            Require(::ftruncate(fd, kPageSize + 10) == 0, "ftruncate");
            if (sync) ::fsync(fd);
            Report("1 page and 10 bytes");
            ::close(fd);
          },
          [](const TFolderImage& image, size_t reports) -> std::string {
            const size_t size = image.at("data")->size();
            const std::vector<size_t> lengths = {3 * kPageSize, 5 * kPageSize, kPageSize + 10};
            // Before a report the length may be the reported one or a later one.
            for (size_t i = reports; i < lengths.size(); ++i)
              if (size == lengths[i]) return "";
            return "length " + std::to_string(size) + " after " + std::to_string(reports) +
                   " reports";
          },
          sync};
}

enum class TReplaceStep { kAll, kNoFileSync, kNoFolderSync };

// A new version written beside the file and renamed over it: with both syncs the file is
// always one version or the other, whole, and the new one once reported.
TFakeCase Replace(TReplaceStep leave_out) {
  const char* names[] = {"replace by rename, synced", "replace by rename, new file not synced",
                         "replace by rename, folder not synced"};
  return {names[static_cast<int>(leave_out)],
          {{"target", Pages('o', 2) + "old"}},
          [leave_out](const TempDir& dir) {
            const int fd = ::open(dir.File("target.new").c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            WriteAll(fd, Pages('n', 2) + "new", 0);
            if (leave_out != TReplaceStep::kNoFileSync) ::fsync(fd);
            ::close(fd);
            Require(std::rename(dir.File("target.new").c_str(), dir.File("target").c_str()) == 0,
                    "rename");
            if (leave_out != TReplaceStep::kNoFolderSync) {
              const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_CLOEXEC);
              ::fsync(folder);
              ::close(folder);
            }
            Report("replaced");
          },
          [](const TFolderImage& image, size_t reports) -> std::string {
            auto it = image.find("target");
            if (it == image.end() || !it->second) return "target is missing";
            const std::string& target = *it->second;
            if (target == Pages('n', 2) + "new") return "";
            if (target == Pages('o', 2) + "old")
              return reports > 0 ? "the reported replacement is lost" : "";
            return "target is neither version: " + std::to_string(target.size()) + " bytes";
          },
          leave_out == TReplaceStep::kAll};
}

// A new file, its contents synced; without the folder's sync its name may not survive.
TFakeCase NewFile(bool sync_folder) {
  return {sync_folder ? "new file, folder synced" : "new file, folder not synced",
          {{"other", "x"}},
          [sync_folder](const TempDir& dir) {
            const int fd =
                ::open(dir.File("fresh").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            WriteAll(fd, "fresh contents", 0);
            ::fsync(fd);
            ::close(fd);
            if (sync_folder) {
              const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_CLOEXEC);
              ::fsync(folder);
              ::close(folder);
            }
            Report("created");
          },
          [](const TFolderImage& image, size_t reports) -> std::string {
            auto it = image.find("fresh");
            if (it == image.end()) return reports > 0 ? "the reported file is missing" : "";
            if (reports > 0 && *it->second != "fresh contents") return "the reported file is torn";
            return "";
          },
          sync_folder};
}

void PrintTo(const TFakeCase& fake, std::ostream* out) {
  *out << fake.name;
}

class PowerCutModel : public ::testing::TestWithParam<TFakeCase> {};

TEST_P(PowerCutModel, FailsExactlyWhenASyncIsLeftOut) {
  const TFakeCase& fake = GetParam();
  TempDir dir;
  WriteFolder(fake.before, dir.Path());
  const TRecording recording = Record(dir.Path(), [&] { fake.operation(dir); });
  ASSERT_EQ(recording.problem, "");
  const TDiskModel model(recording.before, recording.calls);
  int failures = 0;
  std::string example;
  const size_t states = ForEachCutState(model, kEveryCut, 77, [&](const TCutState& state) {
    const std::string problem = fake.check(state.image, state.reports);
    if (problem.empty()) return;
    if (failures++ == 0) example = problem + " (" + state.description + ")";
  });
  EXPECT_GE(states, 3u);
  if (fake.must_survive) {
    EXPECT_EQ(failures, 0) << example;
  } else {
    EXPECT_GT(failures, 0) << "no cut of " << states << " lost anything";
  }
}

INSTANTIATE_TEST_SUITE_P(Fakes, PowerCutModel,
                         ::testing::Values(Rewrites(true), Rewrites(false), Lengths(true),
                                           Lengths(false), Replace(TReplaceStep::kAll),
                                           Replace(TReplaceStep::kNoFileSync),
                                           Replace(TReplaceStep::kNoFolderSync), NewFile(true),
                                           NewFile(false)),
                         [](const ::testing::TestParamInfo<TFakeCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Unsynced writes tear only at page boundaries, and every combination of old and new pages
// comes up: the model neither invents tears inside a page nor keeps whole writes together.
TEST(PowerCutModelPages, AnUnsyncedWriteTearsAtPagesOnly) {
  TFolderScan before;
  before.ids[""] = {1, 1};
  before.ids["f"] = {1, 2};
  before.image["f"] = Pages('a', 3);
  TCall write{TCallKind::kWrite, 1, 2, false, 100, "f", std::string(3 * kPageSize - 200, 'b')};
  const TDiskModel model(before, {write});
  std::set<std::string> seen;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::string f = model.StateAt(1, TCutVariant::kRandom, rng).at("f").value();
    ASSERT_EQ(f.size(), 3 * kPageSize);
    std::string pattern;
    for (size_t page = 0; page < 3; ++page) {
      const std::string old_page = Pages('a', 1);
      std::string new_page = Pages('b', 1);
      if (page == 0) new_page.replace(0, 100, 100, 'a');
      if (page == 2) new_page.replace(kPageSize - 100, 100, 100, 'a');
      const std::string got = f.substr(page * kPageSize, kPageSize);
      ASSERT_TRUE(got == old_page || got == new_page) << "page " << page << " torn inside";
      pattern += got == old_page ? 'o' : 'n';
    }
    seen.insert(pattern);
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(model.StateAt(1, TCutVariant::kOnlySynced, rng).at("f"), Pages('a', 3));
  EXPECT_EQ(model.StateAt(0, TCutVariant::kEverything, rng).at("f"), Pages('a', 3));
}

// A change made through calls this program does not replace (stdio opens and writes inside
// the C library) is not in the log: the recording must say so rather than model another run.
TEST(PowerCutRecorder, ChangesThatEscapeTheLogAreFound) {
  struct TWay {
    const char* name;
    std::function<void(const std::string&)> write;
    bool escapes;
  };
  const std::vector<TWay> ways = {
      {"open and write",
       [](const std::string& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         Require(::write(fd, "text", 4) == 4, "write");
         ::close(fd);
       },
       false},
      {"stdio",
       [](const std::string& path) {
         FILE* file = std::fopen(path.c_str(), "w");
         std::fputs("text", file);
         std::fclose(file);
       },
       true},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    WriteFolder({{"a", "1"}}, dir.Path());
    const TRecording recording = Record(dir.Path(), [&] { way.write(dir.File("b")); });
    if (way.escapes) {
      EXPECT_NE(recording.problem.find("escaped the log"), std::string::npos) << recording.problem;
    } else {
      EXPECT_EQ(recording.problem, "");
    }
  }
}

}  // namespace
}  // namespace xdbf::stress::power_cut
