// Forcing files to the disk and renaming over a file, as the maintenance commands rely on.
#include "platform/durable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/exceptions.h"
#include "support/temp_dir.h"

namespace xdbf::platform {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DurableTest, RenameReplacesTheTargetInOneStep) {
  xdbf::testing::TempDir dir;
  Write(dir.File("new"), "new");
  Write(dir.File("old"), "old");
  RenameReplacing(dir.File("new"), dir.File("old"));
  EXPECT_EQ(Read(dir.File("old")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
}

TEST(DurableTest, FailuresNameTheFiles) {
  xdbf::testing::TempDir dir;
  try {
    RenameReplacing(dir.File("missing"), dir.File("old"));
    FAIL() << "a missing file was renamed";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("missing")), std::string::npos) << e.what();
  }
  EXPECT_THROW(SyncToDisk(dir.File("missing")), EInOutError);
}

TEST(DurableTest, SyncsFilesAndFolders) {
  xdbf::testing::TempDir dir;
  Write(dir.File("a"), "text");
  EXPECT_NO_THROW(SyncToDisk(dir.File("a")));
  EXPECT_NO_THROW(SyncToDisk(dir.Path()));
  EXPECT_EQ(Read(dir.File("a")), "text");
}

}  // namespace
}  // namespace xdbf::platform
