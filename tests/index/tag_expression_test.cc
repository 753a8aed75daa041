// A tag header keeps its key expression zero-terminated in 219 bytes. A text it cannot hold as
// it stands would be cut and open later as another expression, or as none, taking the table
// with it; creating such a tag is refused and leaves the file as it was.
#include <string>

#include "index_fixture.h"
#include "platform/codepage.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(TagExpression, TextsTheHeaderCannotHoldAreRefused) {
  struct Case {
    std::string expression;
    bool stored;
  };
  const Case cases[] = {
      {"NAME" + std::string(215, ' '), true},  // 219 bytes, the most there is room for
      {"NAME" + std::string(216, ' '), false},
      {Repeat("SUBSTR(NAME,1,1)+", 13) + "SUBSTR(NAME,2,1)", false},
      {std::string("NAME\0+CODE", 10), false},
      {std::string("NAME\0", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression.size());
    TempDir dir;
    const std::string path = dir.File("T.dbf");
    CreateTable(path, {{"NAME", 'C', 10}, {"CODE", 'C', 4}});
    {
      auto table = OpenTable(path);
      for (const char* name : {"b", "a", "c"}) Record(*table).Text("NAME", name).Append();
      OpenIndexFile(*table, "CODE", "CODE", true, {});
      if (c.stored) {
        OpenIndexFile(*table, "LONG", c.expression, true, {});
      } else {
        EXPECT_THROW(OpenIndexFile(*table, "LONG", c.expression, true, {}), dbf::EDbfError);
      }
    }
    auto table = OpenTable(path);
    TIndexFile* file = ProductionIndexFile(*table);
    ASSERT_NE(file, nullptr);
    const std::vector<std::string> tags =
        c.stored ? std::vector<std::string>{"CODE", "LONG"} : std::vector<std::string>{"CODE"};
    EXPECT_EQ(file->TagNames(), tags);
    if (c.stored) {
      EXPECT_EQ(Walk(*file, "LONG"), (std::vector<int64_t>{2, 1, 3}));
    }
    const TIndexCheck check = CheckIndexFile(*table, dbf::ProductionIndexFileName(path));
    EXPECT_TRUE(check.ok()) << Describe(check);
  }
}

// The table's text has one byte a character; keys computed on UTF-8 text keep every character.
TEST(TagExpression, ConvertedTextKeysKeepEveryCharacter) {
  TempDir dir;
  const std::string path = dir.File("U.dbf");
  CreateTable(path, {{"NAME", 'C', 30}}, dbf::TXBaseVersion::xBaseIV, 201);
  auto table = OpenTable(path);
  const std::string name = "абвгдежзийклмнопрст";  // 19 letters, 38 bytes of UTF-8
  Record(*table).Text("NAME", platform::Utf8ToCodePage(1251, name)).Append();
  Record(*table).Text("NAME", platform::Utf8ToCodePage(1251, "яблоко")).Append();
  struct Case {
    const char* expression;
    int key_length;
    std::string first_key;
  };
  const Case cases[] = {
      {"UPPER(NAME)", 30, "АБВГДЕЖЗИЙКЛМНОПРСТ" + std::string(11, ' ')},
      {"UPPER(NAME)+\"Ж\"", 31, "АБВГДЕЖЗИЙКЛМНОПРСТ" + std::string(11, ' ') + "Ж"},
      {"LOWER(SUBSTR(NAME,2,18))", 18, "бвгдежзийклмнопрст"},
  };
  TIndexFile* file = nullptr;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string tag = "T" + std::to_string(++n);
    file = OpenIndexFile(*table, tag, c.expression, true, {});
    ASSERT_NE(file, nullptr);
    file->UseTag(tag);
    EXPECT_EQ(file->KeyLength(), c.key_length);
    file->MoveFirst();
    ASSERT_TRUE(file->MoveNext());
    EXPECT_EQ(file->RecordNumber(), 1);
    EXPECT_EQ(KeyText(file->CurrentKey(), file->KeyLength()),
              platform::Utf8ToCodePage(1251, c.first_key));
  }
  const TIndexCheck check = CheckIndexFile(*table, dbf::ProductionIndexFileName(path));
  EXPECT_TRUE(check.ok()) << Describe(check);
}

}  // namespace
}  // namespace xdbf::index::testing
