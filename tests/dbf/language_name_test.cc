// Level-7 tables name their language driver in the header (byte 32, 31 bytes, zero-padded).
// A damaged or foreign header may hold any name there; the table still opens, taking the
// code page the name stands for, or none.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "dbf/dbf_file.h"
#include "support/temp_dir.h"

namespace xdbf::dbf {
namespace {

// The language name starts at byte 32 of the table header and takes 31 bytes, so the file must be
// longer than 63 bytes before the helper below writes to it.
constexpr size_t kLanguageNameOffset = 32;
constexpr size_t kLanguageNameLength = 31;

// Reads the whole table, clears the name area to zeros and copies the name in, so a name shorter
// than the creator's leaves none of the old bytes behind; an empty name leaves the area all zeros.
void WriteLanguageName(const std::string& path, const std::string& name) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // ASSERT_GT in a void helper returns only from the helper, so the test would go on and open the
  // file unchanged.
  ASSERT_GT(bytes.size(), kLanguageNameOffset + kLanguageNameLength);
  std::memset(bytes.data() + kLanguageNameOffset, 0, kLanguageNameLength);
  std::memcpy(bytes.data() + kLanguageNameOffset, name.data(), name.size());
  // Rewriting with trunc puts back exactly as many bytes as were read, only the name area changed.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LanguageName, AnyNameOpensWithTheCodePageItStandsFor) {
  struct Case {
    const char* name;
    int code_page;
  };
  // Full names pair with their code page; their prefixes and an unlisted name expect 0, so only a
  // whole name gives a code page.
  const Case cases[] = {
      {"DBWINUS0", 1252}, {"DB866RU0", 866}, {"DBHEBREW", 862}, {"FOXUSWIN", 1252},
      {"FOXDE437", 437},  {"FOX", 0},        {"FOXU", 0},       {"FOXUSW", 0},
      {"FO", 0},          {"DB", 0},         {"D", 0},          {"", 0},
      {"DB12", 0},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.File("t.dbf");
    {
      TDbfFile creator;
      creator.SetFileName(path);
      creator.SetMode(TPagedFileMode::ExclusiveCreate);
      creator.SetVersion(TXBaseVersion::xBaseVII);
      creator.SetFileLangId(201);
      creator.Open();
      TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
      TDbfFieldDef& def = defs.Add();
      def.SetFieldName("NAME");
      def.SetSize(10);
      def.SetNativeFieldType('C');
      creator.CreateLayout(defs, 512);
    }
    WriteLanguageName(path, c.name);
    TDbfFile file;
    file.SetFileName(path);
    file.SetMode(TPagedFileMode::ReadOnly);
    ASSERT_NO_THROW(file.Open()) << c.name;
    EXPECT_EQ(file.FileCodePage(), c.code_page) << c.name;
    // The name comes back exactly as written, including the empty one.
    EXPECT_EQ(file.LanguageName(), c.name);
  }
}

}  // namespace
}  // namespace xdbf::dbf
