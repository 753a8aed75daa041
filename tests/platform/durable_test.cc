// Forcing files to the disk and renaming over a file, as the maintenance commands rely on.
#include "platform/durable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::platform {
namespace {

using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

// Both files exist before the call, so this checks that the rename overwrites the target's content
// and leaves no file under the source name.
TEST(DurableTest, RenameReplacesTheTargetInOneStep) {
  xdbf::testing::TempDir dir;
  WriteFileBytes(dir.File("new"), "new");
  WriteFileBytes(dir.File("old"), "old");
  RenameReplacing(dir.File("new"), dir.File("old"));
  EXPECT_EQ(ReadFileBytes(dir.File("old")), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
}

// The failure is an EInOutError whose message holds the source path, so a caller's report names
// the file that was missing.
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

// SyncToDisk accepts a folder path as well as a file path, and flushing leaves the content
// unchanged.
TEST(DurableTest, SyncsFilesAndFolders) {
  xdbf::testing::TempDir dir;
  WriteFileBytes(dir.File("a"), "text");
  EXPECT_NO_THROW(SyncToDisk(dir.File("a")));
  EXPECT_NO_THROW(SyncToDisk(dir.Path()));
  EXPECT_EQ(ReadFileBytes(dir.File("a")), "text");
}

}  // namespace
}  // namespace xdbf::platform
