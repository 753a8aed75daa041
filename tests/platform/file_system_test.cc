// Asking what is at a name, making folders and whole files: the calls the register, the tool and
// the table switch make instead of reaching the system themselves.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::platform {
namespace {

using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

namespace fs = std::filesystem;

// Links are followed. A link to a folder counts as an existing folder, while a link whose target
// is gone counts as not existing at all.
TEST(FileSystemTest, ExistenceAndFoldersFollowLinks) {
  xdbf::testing::TempDir dir;
  WriteFileBytes(dir.File("file"), "x");
  fs::create_directory(dir.File("folder"));
  fs::create_directory_symlink(dir.File("folder"), dir.File("link"));
  fs::create_symlink(dir.File("gone"), dir.File("dangling"));
  struct Case {
    const char* name;
    bool exists, folder;
  };
  const Case cases[] = {{"file", true, false},
                        {"folder", true, true},
                        {"link", true, true},
                        {"dangling", false, false},
                        {"missing", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(PathExists(dir.File(c.name)), c.exists) << c.name;
    EXPECT_EQ(IsDirectory(dir.File(c.name)), c.folder) << c.name;
  }
}

TEST(FileSystemTest, FoldersOfNamesAndNamesInFolders) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // A name with no folder gives ".", and a file at the root gives "/" rather than an empty string.
  const Case cases[] = {
      {"dir/sub/name.dbf", "dir/sub"}, {"/name.dbf", "/"}, {"name.dbf", "."}, {"/a/b", "/a"}};
  for (const Case& c : cases) EXPECT_EQ(ContainingFolder(c.path), c.folder) << c.path;
  // JoinPath adds a slash only when the folder does not already end in one, and an empty folder
  // gives the name alone.
  EXPECT_EQ(JoinPath("dir", "name"), "dir/name");
  EXPECT_EQ(JoinPath("dir/", "name"), "dir/name");
  EXPECT_EQ(JoinPath("/", "name"), "/name");
  EXPECT_EQ(JoinPath(".", "name"), "./name");
  EXPECT_EQ(JoinPath("", "name"), "name");
}

TEST(FileSystemTest, ANewFileNeverReplacesOne) {
  xdbf::testing::TempDir dir;
  std::error_code error;
  // CreateNewFile makes an empty file and reports failure through the error code instead of
  // throwing.
  ASSERT_TRUE(CreateNewFile(dir.File("new"), error)) << error.message();
  EXPECT_FALSE(error);
  EXPECT_EQ(fs::file_size(dir.File("new")), 0u);

  WriteFileBytes(dir.File("kept"), "data");
  // An existing file is refused with file_exists, and its content is not truncated.
  EXPECT_FALSE(CreateNewFile(dir.File("kept"), error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), "data");

  EXPECT_FALSE(CreateNewFile(dir.File("no/such"), error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileSystemTest, NewFoldersAndTheirFailures) {
  xdbf::testing::TempDir dir;
  std::error_code error;
  ASSERT_TRUE(CreateNewDirectory(dir.File("a"), error)) << error.message();
  EXPECT_TRUE(IsDirectory(dir.File("a")));
  // CreateNewDirectory refuses any existing name, whether folder or file, with file_exists.
  EXPECT_FALSE(CreateNewDirectory(dir.File("a"), error));
  EXPECT_EQ(error, std::errc::file_exists);
  WriteFileBytes(dir.File("file"), "x");
  EXPECT_FALSE(CreateNewDirectory(dir.File("file"), error));
  EXPECT_EQ(error, std::errc::file_exists);

  // CreateDirectory returns false for an existing folder, but throws std::system_error naming the
  // path when the parent is missing.
  EXPECT_TRUE(CreateDirectory(dir.File("b")));
  EXPECT_FALSE(CreateDirectory(dir.File("b"))) << "an existing folder is no failure";
  try {
    CreateDirectory(dir.File("no/such"));
    FAIL() << "a folder was made under a missing one";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("no/such")), std::string::npos) << e.what();
  }

  // CreateDirectories makes every missing level and returns false when all of them exist. A
  // blocked path, such as one under a plain file, also returns false rather than throwing.
  EXPECT_TRUE(CreateDirectories(dir.File("c/d/e")));
  EXPECT_TRUE(IsDirectory(dir.File("c/d/e")));
  EXPECT_FALSE(CreateDirectories(dir.File("c/d/e")));
  EXPECT_FALSE(CreateDirectories(dir.File("file/sub"))) << "failures are not raised";
}

TEST(FileSystemTest, RemovingAFolderRemovesWhatItHolds) {
  xdbf::testing::TempDir dir;
  fs::create_directories(dir.File("work/inner"));
  WriteFileBytes(dir.File("work/inner/file"), "x");
  WriteFileBytes(dir.File("work/COMMIT"), "x");
  std::error_code error;
  // Removes the folder and everything under it; a second call on the now missing path leaves the
  // error code clear.
  RemoveAll(dir.File("work"), error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(PathExists(dir.File("work")));
  RemoveAll(dir.File("work"), error);
  EXPECT_FALSE(error) << "nothing there is no failure";
}

TEST(FileSystemTest, WholeFilesAreWrittenAndReadExactly) {
  xdbf::testing::TempDir dir;
  // Given with an explicit length so the embedded NUL does not end the string; the CR LF pair and
  // the high byte check that nothing is translated on the way.
  const std::string bytes("line\r\n\0\xFF end", 13);
  std::error_code error;
  ASSERT_TRUE(WriteWholeFile(dir.File("f"), bytes, error)) << error.message();
  EXPECT_EQ(ReadFileBytes(dir.File("f")), bytes);
  EXPECT_EQ(ReadWholeFile(dir.File("f")), bytes);

  // A shorter text replaces all of a longer one.
  ASSERT_TRUE(WriteWholeFile(dir.File("f"), "ab", error));
  EXPECT_EQ(ReadWholeFile(dir.File("f")), "ab");
  ASSERT_TRUE(WriteWholeFile(dir.File("f"), "", error));
  EXPECT_EQ(ReadWholeFile(dir.File("f")), "");

  EXPECT_FALSE(WriteWholeFile(dir.File("no/such"), "x", error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // ReadWholeFile returns nullopt, not an empty string, for a missing path or a folder.
  EXPECT_EQ(ReadWholeFile(dir.File("missing")), std::nullopt);
  EXPECT_EQ(ReadWholeFile(dir.Path()), std::nullopt) << "a folder is not a file";
}

TEST(FileSystemTest, AFolderTakesNewFilesOnlyWhenOneCanBeMade) {
  xdbf::testing::TempDir dir;
  // The check makes a trial file and removes it again, so the folder stays empty afterwards.
  EXPECT_TRUE(FolderTakesNewFiles(dir.Path()));
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "the trial file is removed";
  EXPECT_FALSE(FolderTakesNewFiles(dir.File("missing")));
  // Refused even to the superuser, whom permission bits would not stop.
  EXPECT_FALSE(FolderTakesNewFiles("/proc"));
}

// The error-code overload answers false on every failure here: a missing source, a missing target
// folder, copying a file onto itself (which keeps its content) and copying a folder.
TEST(FileSystemTest, CopiesAnsweringFalseReplaceTheTargetAndNeverThrow) {
  xdbf::testing::TempDir dir;
  const std::string from = dir.File("from.bin");
  const std::string to = dir.File("to.bin");
  const std::string content("short\0bytes\xFF", 12);
  std::error_code error;
  WriteFileBytes(from, content);
  EXPECT_TRUE(CopyFileReplacing(from, to, error));
  EXPECT_EQ(ReadFileBytes(to), content);
  // A longer target is overwritten wholly, leaving no tail of the old 1000 bytes.
  WriteFileBytes(to, std::string(1000, 'z'));
  EXPECT_TRUE(CopyFileReplacing(from, to, error));
  EXPECT_EQ(ReadFileBytes(to), content);
  EXPECT_EQ(ReadFileBytes(from), content);

  EXPECT_FALSE(CopyFileReplacing(dir.File("missing"), dir.File("new"), error));
  EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
  EXPECT_FALSE(CopyFileReplacing(from, dir.File("no/such/folder/x"), error));
  EXPECT_FALSE(CopyFileReplacing(from, from, error));
  EXPECT_EQ(ReadFileBytes(from), content);
  EXPECT_FALSE(CopyFileReplacing(dir.Path(), dir.File("folder-copy"), error));
}

TEST(FileSystemTest, CopiesReplaceTheTargetAndFailuresNameTheFile) {
  xdbf::testing::TempDir dir;
  WriteFileBytes(dir.File("from"), "new contents");
  WriteFileBytes(dir.File("to"), "old contents, longer");
  // The throwing overload raises std::system_error naming the source on failure, and the existing
  // target keeps its previous content.
  CopyFileReplacing(dir.File("from"), dir.File("to"));
  EXPECT_EQ(ReadFileBytes(dir.File("to")), "new contents");
  try {
    CopyFileReplacing(dir.File("missing"), dir.File("to"));
    FAIL() << "a missing file was copied";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.File("missing")), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(dir.File("to")), "new contents");
}

}  // namespace
}  // namespace xdbf::platform
