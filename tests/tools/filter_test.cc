// dump --filter, count and eval: records chosen and values computed by table expressions, as
// the register's search form filters its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// Reads the _recno of each output line, keeping output order, which the cases compare as well.
std::vector<int64_t> RecnosOf(const std::string& jsonl) {
  std::vector<int64_t> recnos;
  for (const std::string& line : Lines(jsonl)) recnos.push_back(json::parse(line)["_recno"]);
  return recnos;
}

// A level-4 table in code page 1251 shaped like the register: surname, file number,
// direction, date. Record 6 is deleted.
class RegisterTable : public XdbfTest {
 protected:
  // Records 1 to 8 in order: Иванов appears in three spellings of case, record 6 is appended
  // already deleted, record 7 has no date and the literal name Ив*, and NN is never set, so it
  // reads as null.
  void SetUp() override {
    table_ = Path("register.dbf");
    // create prints nothing on success.
    ASSERT_EQ(Ok({"create", "--codepage", "1251", table_, "NAME:C:20", "FAMILY:C:10", "FOTO4:C:12",
                  "DATA:D", "NN:N:6"}),
              "");
    const std::vector<json> records = {
        {{"NAME", "Иванов"}, {"FAMILY", "42"}, {"FOTO4", "входящий"}, {"DATA", "2019-07-01"}},
        {{"NAME", "Петров"}, {"FAMILY", "42"}, {"FOTO4", "исходящий"}, {"DATA", "2019-07-31"}},
        {{"NAME", "Иванов"}, {"FAMILY", "17"}, {"FOTO4", "исходящий"}, {"DATA", "2019-06-30"}},
        {{"NAME", "иванов"}, {"FAMILY", "42"}, {"FOTO4", "входящий"}, {"DATA", "2019-07-15"}},
        {{"NAME", "Ивасенко"}, {"FAMILY", "42"}, {"FOTO4", "исходящий"}, {"DATA", "2019-08-01"}},
        {{"NAME", "Иванов"},
         {"FAMILY", "42"},
         {"FOTO4", "входящий"},
         {"DATA", "2019-07-20"},
         {"_deleted", true}},
        {{"NAME", "Ив*"}, {"FAMILY", "42"}, {"FOTO4", "входящий"}},
        {{"NAME", "ИВАНОВ"}, {"FAMILY", "5"}, {"FOTO4", "входящий"}, {"DATA", "2019-07-02"}},
    };
    std::string lines;
    for (const json& record : records) lines += record.dump() + "\n";
    // append answers each new record number on its own line, confirming the numbering the cases
    // rely on.
    ASSERT_EQ(Ok({"append", table_}, lines), "1\n2\n3\n4\n5\n6\n7\n8\n");
  }

  std::string table_;
};

TEST_F(RegisterTable, TextIsStoredInCodePage1251) {
  // The filters below can only match after converting the stored bytes.
  const std::string bytes = ReadFileBytes(table_);
  EXPECT_NE(bytes.find("\xC8\xE2\xE0\xED\xEE\xE2"), std::string::npos);  // Иванов
  // The UTF-8 spelling must be absent, so the stored text is not UTF-8.
  EXPECT_EQ(bytes.find("Иванов"), std::string::npos);
  EXPECT_EQ(Info(table_)["codepage"], 1251);
}

// Both lists ascend by record number; a deleted record is expected only when --deleted is given.
struct FilterCase {
  std::string filter;
  std::vector<std::string> options;
  std::vector<int64_t> live;     // records kept, deleted ones left out
  std::vector<int64_t> deleted;  // deleted records the filter also keeps
};

TEST_F(RegisterTable, FilterKeepsTheRecordsWhereTheExpressionIsTrue) {
  // A trailing * matches by prefix unless --no-partial, when only record 7, named Ив* itself, is
  // equal; a leading * in '*ящий' keeps records 3 and 8; 'иванов' matches only record 4 until
  // --case-insensitive; field names match in any case; the date range takes 1, 2, 4, 8 and deleted
  // 6, leaving out 3 (June), 5 (August) and 7 (no date).
  const std::vector<FilterCase> cases = {
      {"name='Иванов' and foto4='входящий'", {}, {1}, {6}},
      {"family='42' and foto4='исходящий'", {}, {2, 5}, {}},
      {R"(dtos(data)>="20190701" and dtos(data)<="20190731")", {}, {1, 2, 4, 8}, {6}},
      {"name='Ив*'", {}, {1, 3, 5, 7}, {6}},
      {"name='Ив*'", {"--no-partial"}, {7}, {}},
      {"name='иванов'", {}, {4}, {}},
      {"name='иванов'", {"--case-insensitive"}, {1, 3, 4, 8}, {6}},
      {"name='ив*'", {"--case-insensitive"}, {1, 3, 4, 5, 7, 8}, {6}},
      {"name='ИВ*'", {"--case-insensitive", "--no-partial"}, {7}, {}},
      {"NAME = 'Иванов' OR Name='Петров'", {}, {1, 2, 3}, {6}},
      {"foto4='*ящий' and not family='42'", {}, {3, 8}, {}},
      {"name>'Ив' and name<'Иваноз'", {}, {1, 3, 7}, {6}},
      {"nn=0 and name=''", {}, {}, {}},
  };
  // Each case runs four reads: a dump of live records, dump --deleted expecting live and deleted
  // merged in record order, then count with and without --deleted.
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.filter + " " + ::testing::PrintToString(c.options));
    std::vector<std::string> args = {"dump", "--filter", c.filter};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(table_);
    EXPECT_EQ(RecnosOf(Ok(args)), c.live);

    std::vector<int64_t> all = c.live;
    all.insert(all.end(), c.deleted.begin(), c.deleted.end());
    std::sort(all.begin(), all.end());
    // Inserted at position 1, so erasing position 1 below removes exactly this flag.
    args.insert(args.begin() + 1, "--deleted");
    EXPECT_EQ(RecnosOf(Ok(args)), all);

    args[0] = "count";
    EXPECT_EQ(Ok(args), std::to_string(all.size()) + "\n");
    args.erase(args.begin() + 1);
    EXPECT_EQ(Ok(args), std::to_string(c.live.size()) + "\n");
  }
}

// dBase users type dotted operators and RECNO(); the record number is the physical one,
// in file order and in key order alike.
TEST_F(RegisterTable, FiltersTakeTheDottedSpellingsAndTheRecordNumber) {
  // Family 42 and not входящий leaves records 2 and 5.
  EXPECT_EQ(Ok({"count", "--filter", "family='42' .AND. .NOT. foto4='входящий'", table_}), "2\n");
  // Live records over 6 are 7 and 8, plus record 1; deleted record 6 is not counted.
  EXPECT_EQ(Ok({"count", "--filter", "recno() > 6 .or. recno() = 1", table_}), "3\n");
  // With --deleted, records 1 to 6 all pass.
  EXPECT_EQ(Ok({"count", "--deleted", "--filter", "RECNO() <= 6 .and. .T.", table_}), "6\n");
  EXPECT_EQ(Ok({"count", "--filter", ".F.", table_}), "0\n");
  EXPECT_EQ(Ok({"eval", "--record", "5", table_, "recno()"}),
            "{\"_recno\":5,\"kind\":\"xtInteger\",\"value\":5}\n");
  // The tag orders Иванов (1), Иванов (3), Петров (2); the filter keeps records under 4 while the
  // order stays the key's.
  Ok({"index", table_, "NAME", "name"});
  std::vector<int64_t> by_name;
  for (const std::string& line :
       Lines(Ok({"dump", "--index", "NAME", "--filter", "RECNO() < 4", table_})))
    by_name.push_back(json::parse(line)["_recno"].get<int64_t>());
  EXPECT_EQ(by_name, (std::vector<int64_t>{1, 3, 2}));
  // A key cannot use it: keys are made from the record alone.
  const Result refused = Run({"index", table_, "R", "str(recno())"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("RECNO() cannot be part of an index key"), std::string::npos)
      << refused.err;
}

// Eight records, one of them deleted.
TEST_F(RegisterTable, CountWithoutFilterCountsLiveOrAllRecords) {
  EXPECT_EQ(Ok({"count", table_}), "7\n");
  EXPECT_EQ(Ok({"count", "--deleted", table_}), "8\n");
}

TEST_F(RegisterTable, FilteredRecordsKeepTheirFullFormInEveryFormat) {
  // A filtered record prints every field, not just those in the filter; NN prints as null.
  EXPECT_EQ(
      Ok({"dump", "--filter", "family='17'", table_}),
      R"({"_recno":3,"_deleted":false,"NAME":"Иванов","FAMILY":"17","FOTO4":"исходящий","DATA":"2019-06-30","NN":null})"
      "\n");
  // The --filter=value spelling works as well; CSV rows end with CRLF and the null NN is an empty
  // cell.
  EXPECT_EQ(Ok({"dump", "--format", "csv", "--deleted", "--filter=name='Иванов' and family='42'",
                table_}),
            "_recno,_deleted,NAME,FAMILY,FOTO4,DATA,NN\r\n"
            "1,false,Иванов,42,входящий,2019-07-01,\r\n"
            "6,true,Иванов,42,входящий,2019-07-20,\r\n");
  const std::vector<std::string> rows =
      Lines(Ok({"dump", "--format", "table", "--filter", "family='5'", table_}));
  ASSERT_EQ(rows.size(), 3u);  // header, rule, one record
  // The table format's row starts with the record number, then a bar and NAME.
  EXPECT_TRUE(rows[2].starts_with("8 | ИВАНОВ")) << rows[2];
}

struct ErrorCase {
  std::vector<std::string> args;  // the table is appended
  int status;
  std::string message;  // the start of standard error
};

TEST_F(RegisterTable, BadFiltersAndExpressionsFailWithAClearMessage) {
  // Faults in the expression or the record number exit with 1, misuse of options with 2; messages
  // are matched by their start, so some fix only a prefix.
  const std::vector<ErrorCase> cases = {
      {{"dump", "--filter", "name='Иванов' foto4='входящий'"},
       1,
       "xdbf: Missing operator between ''Иванов'' and 'foto4'\n"},
      {{"count", "--filter", "dtos(name)='20190701'"}, 1, "xdbf: Argument type mismatch\n"},
      {{"count", "--filter", "(name='Иванов'))"}, 1, "xdbf: Unequal brackets\n"},
      {{"dump", "--filter", "surname='Иванов'"},
       1,
       "xdbf: Index based on unknown field \"surname\".\n"},
      {{"count", "--filter", "name"},
       1,
       "xdbf: the filter \"name\" is not a condition: its value is xtString, not xtBoolean\n"},
      {{"dump", "--format", "csv", "--filter", "nn+1"},
       1,
       "xdbf: the filter \"nn+1\" is not a condition: its value is xtInteger, not xtBoolean\n"},
      {{"count", "--filter", "data"}, 1, "xdbf: the filter \"data\" is not a condition"},
      {{"count", "--filter", "  "}, 1, "xdbf: the filter is empty\n"},
      {{"eval", "--record", "9"}, 1, "xdbf: record 9 does not exist: the table has 8 records\n"},
      {{"eval", "--record", "0"}, 1, "xdbf: record 0 does not exist"},
      {{"eval", "--record", "x"}, 2, "xdbf: --record needs a record number, not \"x\"\n"},
      {{"eval", "--record", "-1"}, 2, "xdbf: --record needs a record number"},
      {{"count", "--case-insensitive"}, 2, "xdbf: --case-insensitive needs --filter\n"},
      {{"dump", "--no-partial"}, 2, "xdbf: --no-partial needs --filter\n"},
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(table_);
    // eval takes the expression after the table.
    if (args[0] == "eval") args.push_back("name");
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result result = Run(args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
    // Nothing is printed to standard output before the failure.
    EXPECT_EQ(result.out, "");
  }
  // An unknown field, a dangling operator and an empty expression each fail with status 1 and an
  // xdbf: message.
  for (const char* expression : {"surname", "name+", ""}) {
    const Result result = Run({"eval", table_, expression});
    EXPECT_EQ(result.status, 1) << expression;
    EXPECT_TRUE(result.err.starts_with("xdbf: ")) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // A missing expression or an extra argument is a usage error, status 2.
  EXPECT_EQ(Run({"eval", table_}).status, 2);
  EXPECT_EQ(Run({"eval", table_, "name", "extra"}).status, 2);
}

TEST_F(RegisterTable, EvalGivesEveryLiveRecordOrTheOneAskedFor) {
  // Without --record, eval gives one line per live record, so deleted record 6 is absent.
  const std::string every = Ok({"eval", table_, "name='Иванов'"});
  std::vector<int64_t> recnos;
  std::vector<bool> values;
  for (const std::string& line : Lines(every)) {
    const json value = json::parse(line);
    EXPECT_EQ(value.size(), 3u) << line;
    EXPECT_EQ(value["kind"], "xtBoolean");
    recnos.push_back(value["_recno"]);
    values.push_back(value["value"]);
  }
  EXPECT_EQ(recnos, (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8}));
  // Case-sensitive and without a *, only records 1 and 3 equal Иванов: иванов, ИВАНОВ, Ивасенко
  // and Ив* do not.
  EXPECT_EQ(values, (std::vector<bool>{true, false, true, false, false, false, false}));

  // A deleted record asked for by number is evaluated all the same.
  EXPECT_EQ(Ok({"eval", "--record", "6", table_, "dtos(data)+' '+name"}),
            R"({"_recno":6,"kind":"xtString","value":"20190720 Иванов"})"
            "\n");
  // --case-insensitive with a trailing * makes ИВАН* match record 4's иванов.
  EXPECT_EQ(Ok({"eval", "--record=4", "--case-insensitive", table_, "name='ИВАН*'"}),
            R"({"_recno":4,"kind":"xtBoolean","value":true})"
            "\n");
  // With --no-partial, 'Ив*' equals only the name that is Ив* itself, record 7's, not record 1's
  // Иванов.
  EXPECT_EQ(Ok({"eval", "--record", "7", "--no-partial", table_, "name='Ив*'"}),
            R"({"_recno":7,"kind":"xtBoolean","value":true})"
            "\n");
  EXPECT_EQ(Ok({"eval", "--record", "1", "--no-partial", table_, "name='Ив*'"}),
            R"({"_recno":1,"kind":"xtBoolean","value":false})"
            "\n");
}

struct EvalCase {
  std::string expression;
  std::string kind;
  json value;
};

// Level 7, code page 1251: one field of each kind an expression can read.
TEST_F(XdbfTest, EvalGivesTheKindAndTheValueAsJson) {
  const std::string table = Path("kinds.dbf");
  ASSERT_EQ(Ok({"create", "--level", "7", "--codepage", "1251", table, "NAME:C:20", "N:N:5",
                "BIG:N:12", "AMT:N:8:2", "DATA:D", "TS:@", "OK:L"}),
            "");
  // One record; BIG holds 12345678901, which exceeds the 32-bit range and evaluates as xtLargeInt.
  Ok({"append", table}, json{{"NAME", "Иванов"},
                             {"N", 42},
                             {"BIG", 12345678901},
                             {"AMT", -1.5},
                             {"DATA", "2019-07-15"},
                             {"TS", "2019-07-15T13:45:30"},
                             {"OK", true}}
                                .dump() +
                            "\n");
  // Worked values: (42*2)-100 = -16, 12345678901+42 = 12345678943, -1.5*42 = -63.0; a float
  // divided by zero gives null, while n/0 below fails; substr(dtos(data),5,2) takes the month from
  // 20190715.
  const std::vector<EvalCase> cases = {
      {"name", "xtString", "Иванов"},
      {"name+'  '", "xtString", "Иванов  "},
      {"upper(name)", "xtString", "ИВАНОВ"},
      {"substr(dtos(data),5,2)", "xtString", "07"},
      // Positions count characters, as in the table's one-byte-a-character text.
      {"substr(name,2,3)", "xtString", "ван"},
      {"dtos(data)", "xtString", "20190715"},
      {"n", "xtInteger", 42},
      {"(n*2)-100", "xtInteger", -16},
      {"big", "xtLargeInt", 12345678901},
      {"big+n", "xtLargeInt", 12345678943},
      {"amt", "xtFloat", -1.5},
      {"amt*n", "xtFloat", -63.0},
      {"amt/0", "xtFloat", nullptr},
      {"data", "xtDateTime", "2019-07-15"},
      {"ts", "xtDateTime", "2019-07-15T13:45:30"},
      {"ok", "xtBoolean", true},
      {"n>40 and not ok", "xtBoolean", false},
  };
  for (const EvalCase& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::vector<std::string> lines = Lines(Ok({"eval", table, c.expression}));
    ASSERT_EQ(lines.size(), 1u);
    // The whole line is compared as a JSON object, so key order and number spelling do not matter.
    EXPECT_EQ(json::parse(lines[0]), (json{{"_recno", 1}, {"kind", c.kind}, {"value", c.value}}));
  }
  // Integer division by zero stops the evaluation.
  const Result result = Run({"eval", table, "n/0"});
  // Status 1, and standard error holds exactly one line.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "xdbf: Division by zero\n");
}

}  // namespace
}  // namespace xdbf::tool
