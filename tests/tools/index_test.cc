// xdbf index, dump --index, check and the tags in info: the production index made, walked,
// verified and kept current by the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// Names in upper case, so that the order of the table's collation and the byte order of
// UTF-8 agree (Latin before Cyrillic, А to Я without Ё); two pairs of duplicates.
const std::vector<json> kRecords = {
    {{"name", "ПЕТРОВ"}, {"n", 30}, {"d", "2020-01-02"}},
    {{"name", "ABC"}, {"n", -4}, {"d", "2019-05-01"}},
    {{"name", "ИВАНОВ"}, {"n", 7}, {"d", "2021-12-31"}},
    {{"name", "ПЕТРОВ"}, {"n", 12}, {"d", nullptr}},
    {{"name", "ЯКОВЛЕВ"}, {"n", 7}, {"d", "1999-07-15"}},
    {{"name", "ИВАН"}, {"n", 0}, {"d", "2020-01-01"}},
    {{"name", "ZED"}, {"n", 1000}, {"d", "2020-01-03"}},
};

class IndexToolTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:12", "N:N:6:0", "D:D", "NOTE:M"});
    Append(kRecords);
  }

  void Append(const std::vector<json>& records) {
    std::string input;
    for (const json& record : records) input += record.dump() + "\n";
    Ok({"append", table_}, input);
  }

  std::vector<json> Dump(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(table_);
    std::vector<json> records;
    for (const std::string& line : Lines(Ok(args))) records.push_back(json::parse(line));
    return records;
  }

  Result Check() { return Run({"check", table_}); }

  std::string table_;
};

// The key a record has in a tag, as text or number, so orders can be compared.
struct Key {
  std::string text;
  double number = 0;
  bool operator==(const Key&) const = default;
  auto operator<=>(const Key&) const = default;
};

using KeyOf = Key (*)(const json&);

Key NameKey(const json& r) {
  return {r["NAME"].get<std::string>(), 0};
}
Key DateKey(const json& r) {
  std::string d = r["D"].is_null() ? "" : r["D"].get<std::string>();
  std::erase(d, '-');
  return {d, 0};
}
Key NumberKey(const json& r) {
  return {"", r["N"].get<double>()};
}

TEST_F(IndexToolTest, DumpByTagFollowsKeyOrder) {
  struct Case {
    std::vector<std::string> index_args;  // after TABLE TAG EXPR
    std::string tag;
    std::string expression;
    KeyOf key;
    bool descending;
  };
  const std::vector<Case> cases = {
      {{}, "NAME", "name", NameKey, false},
      {{}, "DAT", "dtos(d)", DateKey, false},
      {{}, "NUM", "N", NumberKey, false},
      {{"--descending"}, "NAMED", "NAME", NameKey, true},
      {{"--descending"}, "NUMD", "n", NumberKey, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"index", table_, c.tag, c.expression};
    args.insert(args.end(), c.index_args.begin(), c.index_args.end());
    EXPECT_EQ(Ok(args), "");
  }
  // A record appended after the tags exist is placed by the tags the tool keeps.
  Append({{{"name", "БОРИСОВ"}, {"n", -100}, {"d", "2030-02-02"}}});

  const std::vector<json> physical = Dump();
  ASSERT_EQ(physical.size(), kRecords.size() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::vector<json> walked = Dump({"--index", c.tag});
    ASSERT_EQ(walked.size(), physical.size());
    std::vector<Key> keys;
    std::vector<int64_t> recnos;
    for (const json& r : walked) {
      keys.push_back(c.key(r));
      recnos.push_back(r["_recno"]);
    }
    std::vector<Key> expected;
    for (const json& r : physical) expected.push_back(c.key(r));
    std::sort(expected.begin(), expected.end());
    if (c.descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    // Every record exactly once.
    std::sort(recnos.begin(), recnos.end());
    for (size_t i = 0; i < recnos.size(); ++i) EXPECT_EQ(recnos[i], static_cast<int64_t>(i + 1));
  }
  const Result check = Check();
  EXPECT_EQ(check.status, 0) << check.err;
  for (const Case& c : cases)
    EXPECT_NE(check.out.find(c.tag + " ok " + std::to_string(physical.size()) + " keys\n"),
              std::string::npos)
        << check.out;
}

TEST_F(IndexToolTest, DumpByTagKeepsFilterAndDeletedRules) {
  Ok({"index", table_, "NAME", "NAME"});
  Ok({"delete", table_, "3"});  // ИВАНОВ
  struct Case {
    std::vector<std::string> options;
    std::vector<int64_t> recnos;
  };
  const std::vector<Case> cases = {
      {{"--index", "name"}, {2, 7, 6, 1, 4, 5}},
      {{"--index", "name", "--deleted"}, {2, 7, 6, 3, 1, 4, 5}},
      {{"--index", "NAME", "--filter", "n>5"}, {7, 1, 4, 5}},
      {{"--index", "NAME", "--deleted", "--filter", "name='И*'"}, {6, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> recnos;
    for (const json& r : Dump(c.options)) recnos.push_back(r["_recno"]);
    EXPECT_EQ(recnos, c.recnos) << ::testing::PrintToString(c.options);
  }
  // Other formats walk the same order.
  const std::vector<std::string> csv =
      Lines(Ok({"dump", "--format", "csv", "--index", "name", table_}));
  ASSERT_EQ(csv.size(), 7u);
  EXPECT_EQ(csv[1], "ABC,-4,2019-05-01,\r");
  EXPECT_EQ(csv[6], "ЯКОВЛЕВ,7,1999-07-15,\r");
}

TEST_F(IndexToolTest, DistinctTagLeavesDuplicatesOut) {
  Ok({"index", table_, "UNAME", "name", "--distinct"});
  Ok({"index", table_, "UN", "n", "--unique"});
  std::vector<int64_t> names;
  for (const json& r : Dump({"--index", "UNAME"})) names.push_back(r["_recno"]);
  // The second ПЕТРОВ (record 4) has no entry: the first record with the key keeps it.
  EXPECT_EQ(names, (std::vector<int64_t>{2, 7, 6, 3, 1, 5}));
  std::vector<int64_t> numbers;
  for (const json& r : Dump({"--index", "un"})) numbers.push_back(r["_recno"]);
  EXPECT_EQ(numbers, (std::vector<int64_t>{2, 6, 3, 4, 1, 7}));  // record 5 repeats 7

  // A distinct tag refuses a record whose key it holds: nothing is written.
  const Result refused = Run({"append", table_}, "{\"name\":\"ИВАН\",\"n\":1}\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("xdbf: Key violation.")) << refused.err;
  EXPECT_EQ(Dump({"--deleted"}).size(), kRecords.size());
  // A new name with a repeated number: the unique tag leaves it out, the others keep it.
  Append({{{"name", "ЖУКОВ"}, {"n", 7}}});
  const Result check = Check();
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("UNAME ok 7 keys\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("UN ok 6 keys\n"), std::string::npos) << check.out;
  names.clear();
  for (const json& r : Dump({"--index", "UNAME"})) names.push_back(r["_recno"]);
  EXPECT_EQ(names, (std::vector<int64_t>{2, 7, 8, 6, 3, 1, 5}));
}

// A deleted record has no key in a distinct tag, and changing it must not give it one: the
// tag would then refuse the key to a live record.
TEST_F(IndexToolTest, ChangingADeletedRecordLeavesItOutOfADistinctTag) {
  Ok({"index", table_, "UNAME", "name", "--distinct"});
  Ok({"delete", table_, "2"});  // ABC
  Ok({"set", table_, "2", "name=НОВЫЙ"});
  Ok({"set", table_, "2", "n=5"});  // a field outside the key
  const Result check = Check();
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("UNAME ok 5 keys\n"), std::string::npos) << check.out;
  // A live record takes the key the deleted one carries.
  EXPECT_EQ(Ok({"append", table_}, "{\"name\":\"НОВЫЙ\"}\n"), "8\n");
  EXPECT_EQ(Check().status, 0);
}

TEST_F(IndexToolTest, RecreatingATagReplacesIt) {
  Ok({"index", table_, "K", "name"});
  Ok({"index", table_, "K", "n", "--descending"});
  const json tags = Info(table_)["tags"];
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0]["expression"], "N");
  EXPECT_EQ(tags[0]["descending"], true);
  EXPECT_EQ(Dump({"--index", "k"})[0]["N"], 1000);
  EXPECT_EQ(Check().status, 0);
}

TEST_F(IndexToolTest, InfoListsTheTags) {
  EXPECT_EQ(Info(table_)["tags"], json::array());
  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "DAT", "dtos(d)", "--descending"});
  Ok({"index", table_, "NUM", "n", "--distinct"});
  Ok({"index", table_, "UP", "upper(name)+str(n,6)", "--unique"});
  const json expected = json::parse(R"js([
    {"name":"NAME","expression":"NAME","filter":null,"key_type":"C","key_length":12,"unique":false,
     "distinct":false,"descending":false},
    {"name":"DAT","expression":"DTOS(D)","filter":null,"key_type":"C","key_length":8,"unique":false,
     "distinct":false,"descending":true},
    {"name":"NUM","expression":"N","filter":null,"key_type":"N","key_length":12,"unique":false,
     "distinct":true,"descending":false},
    {"name":"UP","expression":"UPPER(NAME)+STR(N,6)","filter":null,"key_type":"C","key_length":18,
     "unique":true,"distinct":false,"descending":false}])js");
  const json info = Info(table_);
  EXPECT_EQ(info["tags"], expected);
  EXPECT_EQ(info["production_index"], true);

  const std::string text = Ok({"info", "--format", "text", table_});
  EXPECT_NE(text.find("Tags              4\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DAT        C         8 descending DTOS(D)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("UP         C        18 unique     UPPER(NAME)+STR(N,6)\n"),
            std::string::npos)
      << text;
}

TEST_F(IndexToolTest, CheckWithoutIndexSaysSoAndSucceeds) {
  EXPECT_EQ(Ok({"check", table_}), table_ + ": no production index\n");
}

// Programs that trust the header's count would miss records or read past the last one.
TEST_F(IndexToolTest, CheckReportsAHeaderCountThatDiffersFromTheFile) {
  const std::string clean = ReadFileBytes(table_);
  ASSERT_EQ(clean.back(), '\x1A');  // appends end the file with the marker
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "with an index" : "without an index");
    if (indexed) Ok({"index", table_, "NAME", "name"});
    const std::string good = ReadFileBytes(table_);
    for (const uint8_t count : {6, 9}) {
      std::string damaged = good;
      damaged[4] = static_cast<char>(count);
      WriteFileBytes(table_, damaged);
      const Result check = Check();
      EXPECT_EQ(check.status, 1);
      const std::string problem =
          "the header counts " + std::to_string(count) + " records, the file holds 7";
      EXPECT_NE(check.out.find(table_ + ": " + problem + "\n"), std::string::npos) << check.out;
      EXPECT_EQ(check.err, "xdbf: " + table_ + ": " + problem + "\n");
    }
    WriteFileBytes(table_, good);
    EXPECT_EQ(Check().status, 0);
  }
}

TEST_F(IndexToolTest, CheckNamesTheDamagedTag) {
  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "NUM", "n"});
  ASSERT_EQ(Check().status, 0);
  const std::string mdx = Path("t.mdx");
  const std::string clean = ReadFileBytes(mdx);
  // "ZED" is a key of the NAME tag only: it marks a leaf of that tag.
  const size_t key_at = clean.find("ZED");
  ASSERT_NE(key_at, std::string::npos);
  ASSERT_EQ(clean.find("ZED", key_at + 1), std::string::npos);
  const size_t node_at = key_at / 1024 * 1024;

  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a key changed", key_at, "AAA"},
      {"a key its record does not give", key_at, "ZZZ"},
      {"the entry count of the node", node_at, std::string("\xff\x7f", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = clean;
    damaged.replace(c.offset, c.bytes.size(), c.bytes);
    WriteFileBytes(mdx, damaged);
    const Result check = Check();
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("NAME BROKEN: "), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("NUM ok 7 keys\n"), std::string::npos) << check.out;
    EXPECT_TRUE(check.err.starts_with("xdbf: ")) << check.err;
  }
  WriteFileBytes(mdx, clean);
  EXPECT_EQ(Check().status, 0);
}

TEST_F(IndexToolTest, CheckFailsWhenTheAnnouncedIndexIsMissing) {
  Ok({"index", table_, "NAME", "name"});
  const std::string bytes = ReadFileBytes(table_);
  std::filesystem::remove(Path("t.mdx"));
  const Result check = Check();
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(check.err.starts_with("xdbf: ")) << check.err;
  EXPECT_NE(check.err.find("missing"), std::string::npos) << check.err;
  // Only read: the announcement stays for the user to see.
  EXPECT_EQ(ReadFileBytes(table_), bytes);
}

// A write would drop the announcement of the missing file, and with it every tag, without a
// word: the tool refuses unless told to, and then says what it did.
TEST_F(IndexToolTest, WritesRefuseATableWhoseAnnouncedIndexIsMissing) {
  Ok({"index", table_, "NAME", "name"});
  std::filesystem::remove(Path("t.mdx"));
  const std::string bytes = ReadFileBytes(table_);
  const std::vector<std::vector<std::string>> writes = {
      {"append", table_}, {"set", table_, "1", "n=5"}, {"delete", table_, "1"}};
  for (const std::vector<std::string>& write : writes) {
    SCOPED_TRACE(write[0]);
    const Result refused = Run(write, "{\"name\":\"X\"}\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "xdbf: " + table_ + ": its index file " + Path("t.mdx") +
                               " is missing; nothing written (--drop-missing-index writes "
                               "without it, and the table then no longer announces it)\n");
    EXPECT_EQ(ReadFileBytes(table_), bytes);
  }
  const Result dropped = Run({"set", "--drop-missing-index", table_, "1", "n=5"});
  EXPECT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.err, "xdbf: " + table_ + ": its index file " + Path("t.mdx") +
                             " is missing; the table no longer announces it\n");
  EXPECT_EQ(Info(table_)["production_index"], false);
  EXPECT_EQ(Dump()[0]["N"], 5);
  // Announced no more: later writes need no option.
  Ok({"append", table_}, "{\"name\":\"X\"}\n");
}

// A FoxPro table's structural index is kept by FoxPro only: writing here would leave it stale.
TEST_F(XdbfTest, WritesRefuseAnIndexFormatThatIsNotKeptHere) {
  const std::string table = Path("fox.dbf");
  Ok({"create", "--level", "25", table, "NAME:C:10"});
  Ok({"append", table}, "{\"name\":\"a\"}\n");
  std::string bytes = ReadFileBytes(table);
  bytes[28] = 1;  // the table announces its structural index
  WriteFileBytes(table, bytes);
  WriteFileBytes(Path("fox.cdx"), std::string(1024, '\0'));
  const std::vector<std::vector<std::string>> writes = {
      {"append", table}, {"set", table, "1", "name=b"}, {"delete", table, "1"}};
  for (const std::vector<std::string>& write : writes) {
    SCOPED_TRACE(write[0]);
    const Result refused = Run(write, "{\"name\":\"X\"}\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "xdbf: " + table + ": its index file " + Path("fox.cdx") +
                               " is in a format this program does not keep up to date; "
                               "nothing written\n");
    EXPECT_EQ(ReadFileBytes(table), bytes);
  }
}

// A tag whose key expression no longer compiles: the message names the index file and the
// tag, and the records can still be read without the index.
TEST_F(IndexToolTest, ADamagedTagExpressionIsNamedAndTheRecordsStillRead) {
  Ok({"index", table_, "N", "n"});
  Ok({"index", table_, "NAME", "name"});
  const std::string records = Ok({"dump", table_});
  std::string mdx = ReadFileBytes(Path("t.mdx"));
  const size_t at = mdx.find("NAME", 2048);  // the NAME tag header's expression
  ASSERT_NE(at, std::string::npos);
  mdx.replace(at, 11, std::string("UPPER(NAME\0", 11));
  WriteFileBytes(Path("t.mdx"), mdx);
  const std::string problem =
      Path("t.mdx") + ": the key expression of tag NAME cannot be used: Unequal brackets";
  const std::string warning =
      "xdbf: warning: " + problem + "; the records are read without the index\n";

  Result result = Run({"dump", table_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, records);
  EXPECT_EQ(result.err, warning);
  result = Run({"count", table_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::to_string(kRecords.size()) + "\n");
  EXPECT_EQ(result.err, warning);
  result = Run({"info", table_});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(json::parse(result.out)["record_count"], kRecords.size());
  EXPECT_EQ(result.err, warning);
  result = Run({"eval", "--record", "1", table_, "n"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, warning);
  // What needs the index fails, naming it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", "--index", "N", table_},
        {"append", table_},
        {"check", table_}}) {
    result = Run(args, "{\"n\":1}\n");
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_NE(result.err.find(problem), std::string::npos) << args[0] << ": " << result.err;
  }
  // Nothing was written, the damaged file included.
  EXPECT_EQ(ReadFileBytes(Path("t.mdx")), mdx);
  EXPECT_EQ(Run({"dump", table_}).out, records);
}

// A writer puts a record's keys in before the record: a check in between sees them disagree
// for a moment. Checks made while another process appends and edits report nothing broken.
TEST_F(IndexToolTest, CheckWhileAnotherProcessWritesReportsOnlyRealProblems) {
  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "N", "n"});
  std::string input;
  for (int i = 0; i < 4000; ++i)
    input += json{{"name", "W" + std::to_string(i * 7919 % 4000)}, {"n", i}}.dump() + "\n";
  WriteFileBytes(Path("writer.in"), input);
  const pid_t writer =
      Start({"append", table_}, Path("writer.in"), Path("writer.out"), Path("writer.err"));
  int checks = 0;
  for (; checks < 6; ++checks) {
    const Result check = Check();
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  EXPECT_EQ(Wait(writer), 0) << ReadFileBytes(Path("writer.err"));
  const Result last = Check();
  EXPECT_EQ(last.status, 0) << last.out;
  EXPECT_NE(last.out.find("NAME ok 4007 keys"), std::string::npos) << last.out;
}

TEST_F(IndexToolTest, ErrorsExitWithStatusOne) {
  Ok({"index", table_, "NAME", "name"});
  const std::string mdx = ReadFileBytes(Path("t.mdx"));
  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {{"dump", "--index", "NOPE", table_}, "NOPE"},
      {{"index", table_, "BAD", "foo("}, "FOO"},
      {{"index", table_, "BAD", "name+"}, ""},
      {{"index", table_, "BAD", "nosuchfield"}, "NOSUCHFIELD"},
      {{"index", Path("none.dbf"), "T", "name"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("xdbf: ")) << result.err;
    EXPECT_NE(result.err.find(c.error_part), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // Failed tags leave the file as it was.
  EXPECT_EQ(Info(table_)["tags"].size(), 1u);
  EXPECT_EQ(Check().status, 0);

  // Without a production index, dump --index names the table.
  const std::string plain = Path("p.dbf");
  Ok({"create", plain, "A:C:3"});
  const Result no_index = Run({"dump", "--index", "A", plain});
  EXPECT_EQ(no_index.status, 1);
  EXPECT_NE(no_index.err.find("no production index"), std::string::npos) << no_index.err;
  // A failed first tag leaves no index file behind.
  EXPECT_EQ(Run({"index", plain, "X", "foo("}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(Path("p.mdx")));
  EXPECT_EQ(Info(plain)["production_index"], false);
}

TEST_F(IndexToolTest, UsageErrorsExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"index", table_, "T"},
      {"index", table_, "T", "name", "extra"},
      {"index", "--unique", "--distinct", table_, "T", "name"},
      {"index", "--ascending", table_, "T", "name"},
      {"check"},
      {"dump", "--index"},
  };
  for (const std::vector<std::string>& args : cases)
    EXPECT_EQ(Run(args).status, 2) << ::testing::PrintToString(args);
  EXPECT_FALSE(std::filesystem::exists(Path("t.mdx")));
}

TEST_F(IndexToolTest, IndexNeedsTheTableForItself) {
  dbf::TDbfFile other;
  other.SetFileName(table_);
  other.SetMode(dbf::TPagedFileMode::ReadWriteOpen);
  other.Open();
  const Result result = Run({"index", table_, "NAME", "name"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("xdbf: ")) << result.err;
  other.Close();
  EXPECT_FALSE(std::filesystem::exists(Path("t.mdx")));
  Ok({"index", table_, "NAME", "name"});
  EXPECT_EQ(Check().status, 0);
}

TEST_F(IndexToolTest, SingleIndexFilesAreWalkedAndChecked) {
  const std::string ndx = Path("names.ndx");
  Ok({"index", table_, ndx, "name"});
  std::vector<json> walked = Dump({"--index", ndx});
  ASSERT_EQ(walked.size(), kRecords.size());
  for (size_t i = 1; i < walked.size(); ++i)
    EXPECT_LE(walked[i - 1]["NAME"].get<std::string>(), walked[i]["NAME"].get<std::string>());
  EXPECT_EQ(Ok({"check", "--index", ndx, table_}), "names.ndx ok 7 keys\n");
  // Found ignoring case, as copied from Windows.
  std::filesystem::rename(ndx, Path("NAMES.NDX"));
  EXPECT_EQ(Dump({"--index", ndx}).size(), kRecords.size());
  const Result damaged = [&] {
    std::string bytes = ReadFileBytes(Path("NAMES.NDX"));
    const size_t at = bytes.find("ZED");
    bytes.replace(at, 3, "AAA");
    WriteFileBytes(Path("NAMES.NDX"), bytes);
    return Run({"check", "--index", Path("names.ndx"), table_});
  }();
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.out.find("BROKEN"), std::string::npos) << damaged.out;
  const Result missing = Run({"dump", "--index", Path("other.ndx"), table_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("other.ndx"), std::string::npos) << missing.err;
}

TEST_F(IndexToolTest, CheckShowsTwentyProblemsPerTagAndCountsTheRest) {
  Append(std::vector<json>(60, json{{"name", "SAME"}, {"n", 1}, {"d", nullptr}}));
  Ok({"index", table_, "NAME", "name"});
  // Every key of the 60 equal records is changed: 60 problems.
  std::string bytes = ReadFileBytes(Path("t.mdx"));
  size_t changed = 0;
  for (size_t at = bytes.find("SAME"); at != std::string::npos; at = bytes.find("SAME", at)) {
    bytes.replace(at, 4, "SAMF");
    ++changed;
  }
  ASSERT_EQ(changed, 60u);
  WriteFileBytes(Path("t.mdx"), bytes);
  const Result result = Check();
  EXPECT_EQ(result.status, 1);
  const std::string line = Lines(result.out).at(0);
  size_t shown = 0;
  for (size_t at = line.find("is stored with key"); at != std::string::npos;
       at = line.find("is stored with key", at + 1))
    ++shown;
  EXPECT_EQ(shown, 20u) << line;
  EXPECT_TRUE(line.ends_with("; ... and 40 more")) << line;
}

TEST_F(IndexToolTest, InfoNamesACompoundIndexItDoesNotRead) {
  const std::string fox = Path("fox.dbf");
  Ok({"create", "--level", "25", fox, "NAME:C:10"});
  EXPECT_FALSE(Info(fox).contains("unread_index"));
  WriteFileBytes(Path("FOX.CDX"), std::string(1024, 'x'));
  const json info = Info(fox);
  EXPECT_EQ(info["unread_index"], Path("FOX.CDX"));
  EXPECT_EQ(info["tags"], json::array());
  const std::string text = Ok({"info", "--format", "text", fox});
  EXPECT_NE(text.find("FOX.CDX (FoxPro compound index"), std::string::npos) << text;
}

}  // namespace
}  // namespace xdbf::tool
