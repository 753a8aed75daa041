/*
 * Tests the path helpers: splitting and rebuilding names, lexical expansion against the current
 * folder, trailing slashes, the program's own folder, file existence and deletion, and finding
 * files whose letter case differs. The helpers work on strings of UTF-8 bytes, so Cyrillic names
 * are split and compared like any others. Several tests build real files in a temporary folder,
 * and one changes the process's current folder and puts it back.
 */
#include "platform/path.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/exceptions.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace xdbf::platform {
namespace {

using xdbf::testing::ReadFileBytes;
using xdbf::testing::WriteFileBytes;

TEST(PathTest, SplitsFileNames) {
  struct Case {
    std::string file_name, path, name, ext;
  };
  // The folder part keeps its trailing slash. The extension comes from the last dot of the name
  // part only, so ".hidden" is all extension and "name." ends in a bare dot.
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b/", "c.txt", ".txt"},
      {"c.txt", "", "c.txt", ".txt"},
      {"/a.d/b", "/a.d/", "b", ""},  // a dot in a folder name is no extension
      {"a/b.tar.gz", "a/", "b.tar.gz", ".gz"},
      {"/a/b/", "/a/b/", "", ""},
      {"name.", "", "name.", "."},
      {".hidden", "", ".hidden", ".hidden"},
      {"/Отчёты/Реестр.дбф", "/Отчёты/", "Реестр.дбф", ".дбф"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.file_name), c.path) << c.file_name;
    EXPECT_EQ(ExtractFileName(c.file_name), c.name) << c.file_name;
    EXPECT_EQ(ExtractFileExt(c.file_name), c.ext) << c.file_name;
  }
}

TEST(PathTest, ChangesExtensions) {
  struct Case {
    std::string file_name, ext, result;
  };
  // Only the last extension is replaced, and an empty extension removes it.
  const Case cases[] = {
      {"data/reestr.shd", ".mdx", "data/reestr.mdx"},
      {"a.d/b", ".x", "a.d/b.x"},
      {"b.dbf", "", "b"},
      {"b", ".dbf", "b.dbf"},
      {"b.tar.gz", ".zip", "b.tar.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeFileExt(c.file_name, c.ext), c.result);
}

TEST(PathTest, ExpandsAbsoluteNamesLexically) {
  // Expansion is lexical: repeated slashes merge, ".." cannot climb above the root, and a trailing
  // slash is kept.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/./b/../c", "/a/c"}, {"//a///b", "/a/b"}, {"/..", "/"},   {"/a/../..", "/"},
      {"/a/b/", "/a/b/"},      {"/", "/"},          {"/a/.", "/a"}, {"", ""},
  };
  for (const auto& [name, expanded] : cases) EXPECT_EQ(ExpandFileName(name), expanded) << name;
}

TEST(PathTest, ExpandsRelativeNamesFromTheCurrentFolder) {
  testing::TempDir dir;
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::create_directory(dir.File("sub"));
  // Switches the process's current folder; the checks use EXPECT, so the restore at the end is
  // always reached.
  std::filesystem::current_path(dir.File("sub"));
  const std::string here = std::filesystem::current_path().string();
  const std::string parent = std::filesystem::current_path().parent_path().string();
  EXPECT_EQ(ExpandFileName("x/y.dbf"), here + "/x/y.dbf");
  EXPECT_EQ(ExpandFileName("./x/../y.dbf"), here + "/y.dbf");
  EXPECT_EQ(ExpandFileName("../z"), parent + "/z");
  // "." expands to the folder itself with no trailing slash, while "files/" keeps its slash.
  EXPECT_EQ(ExpandFileName("."), here);
  EXPECT_EQ(ExpandFileName("files/"), here + "/files/");
  std::filesystem::current_path(saved);
}

TEST(PathTest, TrailingDelimiters) {
  // A slash is added only when missing, and an empty path becomes the root. The exclusion removes
  // just one slash, so "a//" keeps one and "/" becomes empty.
  const std::pair<std::string, std::string> include[] = {
      {"a", "a/"}, {"a/", "a/"}, {"", "/"}, {"/", "/"}};
  for (const auto& [path, result] : include) EXPECT_EQ(IncludeTrailingPathDelimiter(path), result);
  const std::pair<std::string, std::string> exclude[] = {
      {"a/", "a"}, {"a//", "a/"}, {"/", ""}, {"a", "a"}, {"", ""}};
  for (const auto& [path, result] : exclude) EXPECT_EQ(ExcludeTrailingPathDelimiter(path), result);
  EXPECT_TRUE(IsPathAbsolute("/x"));
  EXPECT_FALSE(IsPathAbsolute("x/y"));
  EXPECT_FALSE(IsPathAbsolute("./x"));
  EXPECT_FALSE(IsPathAbsolute(""));
}

TEST(PathTest, ProgramFolderHoldsTheRunningProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(IsPathAbsolute(folder));
  EXPECT_EQ(folder.back(), '/');
  // program_invocation_short_name is the glibc name the program was run under, so the folder must
  // hold a file of that name.
  EXPECT_TRUE(FileExists(folder + program_invocation_short_name)) << folder;
}

TEST(PathTest, FileExistsOnlyForRegularFiles) {
  testing::TempDir dir;
  const std::string file = dir.File("Реестр.shd");
  WriteFileBytes(file, "x");
  EXPECT_TRUE(FileExists(file));
  // Folders, missing names and the empty name all answer false.
  EXPECT_FALSE(FileExists(dir.Path()));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  EXPECT_FALSE(FileExists(""));
  // The UTF-8 bytes are the name on disk, unconverted.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.Path()) / "Реестр.shd"));
}

TEST(PathTest, DeleteFile) {
  testing::TempDir dir;
  const std::string file = dir.File("a.txt");
  WriteFileBytes(file, "x");
  // A second delete answers false, and a folder is refused and left in place.
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(DeleteFile(file));
  std::filesystem::create_directory(dir.File("folder"));
  EXPECT_FALSE(DeleteFile(dir.File("folder")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
}

TEST(PathTest, FindsAFileIgnoringLetterCase) {
  testing::TempDir dir;
  WriteFileBytes(dir.File("DATA1.DBF"), "t");
  WriteFileBytes(dir.File("Отчёт.MDX"), "i");
  std::filesystem::create_directory(dir.File("data1.dbt"));  // a folder is no candidate
  // An exact match is returned as it is. Otherwise the folder is searched ignoring case, including
  // Cyrillic letters such as Ё and ё, and a folder with a matching name is skipped.
  EXPECT_EQ(FindFileIgnoringCase(dir.File("DATA1.DBF")), dir.File("DATA1.DBF"));
  EXPECT_EQ(FindFileIgnoringCase(dir.File("data1.dbf")), dir.File("DATA1.DBF"));
  EXPECT_EQ(FindFileIgnoringCase(dir.File("ОТЧЁТ.mdx")), dir.File("Отчёт.MDX"));
  EXPECT_EQ(FindFileIgnoringCase(dir.File("data1.dbt")), std::nullopt);
  EXPECT_EQ(FindFileIgnoringCase(dir.File("data2.dbf")), std::nullopt);
  EXPECT_EQ(FindFileIgnoringCase(dir.File("missing/data1.dbf")), std::nullopt);

  // Two names that differ only in case: either may be meant, so neither is taken.
  WriteFileBytes(dir.File("Data1.dbf"), "u");
  // With two files that differ only in case, an exact match still wins, while a case-insensitive
  // request throws an Exception naming both candidates.
  EXPECT_EQ(FindFileIgnoringCase(dir.File("DATA1.DBF")), dir.File("DATA1.DBF"));
  try {
    FindFileIgnoringCase(dir.File("data1.dbf"));
    ADD_FAILURE() << "two candidates were not refused";
  } catch (const Exception& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("DATA1.DBF"), std::string::npos) << text;
    EXPECT_NE(text.find("Data1.dbf"), std::string::npos) << text;
  }
}

TEST(PathTest, CompanionFilesFollowTheTablesNameAndExtensionCase) {
  testing::TempDir dir;
  struct Case {
    std::string table, extension, expected;
  };
  // For a new companion the extension is upper-cased only when the table's whole extension is
  // upper case; a mixed-case extension such as ".Dbf", or no extension at all, keeps it as given.
  const Case fresh[] = {
      {"T1.dbf", ".mdx", "T1.mdx"},         {"DATA.DBF", ".mdx", "DATA.MDX"},
      {"Data.Dbf", ".fpt", "Data.fpt"},     {"reestr.shd", ".mdx", "reestr.mdx"},
      {"REESTR.SHD", ".dbt", "REESTR.DBT"}, {"noext", ".mdx", "noext.mdx"},
  };
  for (const Case& c : fresh)
    EXPECT_EQ(CompanionFileName(dir.File(c.table), c.extension), dir.File(c.expected)) << c.table;
  // An existing companion keeps the name it has.
  WriteFileBytes(dir.File("DATA1.FPT"), "m");
  WriteFileBytes(dir.File("t2.MDX"), "i");
  // An existing companion is found ignoring case, so either spelling of the table name gives
  // DATA1.FPT.
  EXPECT_EQ(CompanionFileName(dir.File("DATA1.DBF"), ".fpt"), dir.File("DATA1.FPT"));
  EXPECT_EQ(CompanionFileName(dir.File("data1.dbf"), ".fpt"), dir.File("DATA1.FPT"));
  EXPECT_EQ(CompanionFileName(dir.File("t2.dbf"), ".mdx"), dir.File("t2.MDX"));
}

}  // namespace
}  // namespace xdbf::platform
