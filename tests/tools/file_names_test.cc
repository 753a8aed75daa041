// Tables copied from Windows: the table and its memo and index files found whatever the
// letter case of their names, and new companion files named after the table.

#include <filesystem>

#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

class FileNamesTest : public XdbfTest {
 protected:
  // Makes data1.dbf with a memo and a tag at the given level, then renames the table and its
  // companions to upper case.
  void MakeUpperCaseTable(const std::string& level, const std::string& memo_extension) {
    Ok({"create", "--level", level, Path("data1.dbf"), "NAME:C:10", "NOTE:M"});
    Ok({"append", Path("data1.dbf")}, R"({"NAME":"b","NOTE":"second memo"})"
                                      "\n"
                                      R"({"NAME":"a","NOTE":"first memo"})"
                                      "\n");
    std::filesystem::rename(Path("data1.dbf"), Path("DATA1.DBF"));
    std::filesystem::rename(Path("data1" + memo_extension), Path("DATA1" + Upper(memo_extension)));
  }

  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  std::vector<json> Dump(const std::vector<std::string>& args) {
    std::vector<json> records;
    for (const std::string& line : Lines(Ok(args))) records.push_back(json::parse(line));
    return records;
  }
};

TEST_F(FileNamesTest, UpperCaseMemoAndIndexFilesAreFound) {
  struct Case {
    std::string level, memo_extension;
  };
  for (const Case& c : {Case{"4", ".dbt"}, Case{"25", ".fpt"}}) {
    SCOPED_TRACE(c.level);
    MakeUpperCaseTable(c.level, c.memo_extension);
    // The tag is made on the upper-case table: the new index takes its extension's case.
    Ok({"index", Path("DATA1.DBF"), "NAMES", "NAME"});
    if (c.level == "4") {
      ASSERT_TRUE(std::filesystem::exists(Path("DATA1.MDX")));
      EXPECT_FALSE(std::filesystem::exists(Path("DATA1.mdx")));
    }
    for (const char* name : {"DATA1.DBF", "data1.dbf", "Data1.Dbf"}) {
      const json info = Info(Path(name));
      EXPECT_EQ(info["memo"]["file"], Path("DATA1" + Upper(c.memo_extension))) << info.dump();
      EXPECT_EQ(info["memo"]["exists"], true) << info.dump();
      const std::vector<json> records = Dump({"dump", Path(name)});
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[0]["NOTE"], "second memo");
      EXPECT_EQ(records[1]["NOTE"], "first memo");
    }
    if (c.level == "4") {
      const std::vector<json> ordered = Dump({"dump", "--index", "NAMES", Path("data1.dbf")});
      ASSERT_EQ(ordered.size(), 2u);
      EXPECT_EQ(ordered[0]["NAME"], "a");
      Ok({"append", Path("data1.dbf")}, R"({"NAME":"0","NOTE":"third"})"
                                        "\n");
      EXPECT_EQ(Run({"check", Path("data1.dbf")}).status, 0);
      EXPECT_EQ(Dump({"dump", "--index", "NAMES", Path("DATA1.DBF")})[0]["NAME"], "0");
      EXPECT_FALSE(std::filesystem::exists(Path("data1.mdx")));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (Upper(entry.path().filename().string()).starts_with("DATA1."))
        std::filesystem::remove(entry.path());
  }
}

TEST_F(FileNamesTest, TwoNamesDifferingInCaseAreRefusedByName) {
  Ok({"create", Path("t.dbf"), "NAME:C:10"});
  std::filesystem::copy_file(Path("t.dbf"), Path("T.DBF"));
  const Result result = Run({"info", Path("t.Dbf")});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("t.dbf"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("T.DBF"), std::string::npos) << result.err;
  // The exact name is still taken as it is.
  EXPECT_EQ(Run({"info", Path("T.DBF")}).status, 0);
}

}  // namespace
}  // namespace xdbf::tool
