// The commands that write through the dataset, as the register does: append, set (one record
// changed under its record lock) and delete.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "support/child_process.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// The fixture gives each test a fresh code page 1251 table with five fields and two live records:
// record 1 has NAME "a", N 1 and no memo, and record 2 has NAME "b", N 2 and the memo "x".
class SetDeleteTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:10", "N:N:5:0", "D:D", "OK:L", "NOTE:M"});
    Ok({"append", table_}, "{\"name\":\"a\",\"n\":1}\n{\"name\":\"b\",\"n\":2,\"note\":\"x\"}\n");
  }

  // Each dump line is parsed as one JSON record. With deleted set, "--deleted" goes straight after
  // "dump", so deleted records also come back, carrying "_deleted".
  std::vector<json> Dump(bool deleted = false) {
    std::vector<json> records;
    std::vector<std::string> args = {"dump", table_};
    if (deleted) args.insert(args.begin() + 1, "--deleted");
    for (const std::string& line : Lines(Ok(args))) records.push_back(json::parse(line));
    return records;
  }

  std::string table_;
};

TEST_F(SetDeleteTest, SetChangesTheGivenFieldsOnly) {
  // Field names are matched whatever their case ("name", "N", "d"), and a successful set prints
  // nothing.
  EXPECT_EQ(
      Ok({"set", table_, "2", "name=Петров", "N=-5", "d=2024-02-29", "ok=true", "note=hello"}), "");
  const std::vector<json> records = Dump();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["NAME"], "a");
  EXPECT_EQ(records[1]["NAME"], "Петров");
  EXPECT_EQ(records[1]["N"], -5);
  EXPECT_EQ(records[1]["D"], "2024-02-29");
  EXPECT_EQ(records[1]["OK"], true);
  EXPECT_EQ(records[1]["NOTE"], "hello");
  // An empty value blanks a field.
  Ok({"set", table_, "2", "name=", "note="});
  // A blanked field dumps as null, while N keeps its -5, so only the fields named in the command
  // change.
  EXPECT_TRUE(Dump()[1]["NAME"].is_null());
  EXPECT_TRUE(Dump()[1]["NOTE"].is_null());
  EXPECT_EQ(Dump()[1]["N"], -5);
}

TEST_F(SetDeleteTest, DeleteMarksTheRecordAndKeepsIt) {
  Ok({"delete", table_, "1"});
  EXPECT_EQ(Dump().size(), 1u);
  const std::vector<json> all = Dump(true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["_deleted"], true);
  EXPECT_EQ(all[0]["NAME"], "a");
  // Deleting it again changes nothing; a deleted record can still be set.
  Ok({"delete", table_, "1"});
  // A second delete of the same record leaves every value and mark as it was.
  EXPECT_EQ(Dump(true), all);
  Ok({"set", table_, "1", "n=7"});
  EXPECT_EQ(Dump(true)[0]["N"], 7);
  EXPECT_EQ(Dump(true)[0]["_deleted"], true);
}

TEST_F(SetDeleteTest, RefusedValuesWriteNothing) {
  const std::vector<json> records = Dump(true);
  const std::string memo = ReadFileBytes(Path("t.dbt"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  // Status 1 is a refused value or record, and its message is compared exactly. Status 2 is a
  // usage error (record 0, no assignment, an empty field name, two records to delete), and its
  // message is not compared. Record 0 counts as usage while record 3 counts as missing.
  const std::vector<Case> cases = {
      {{"set", table_, "1", "n=abc"}, 1, "xdbf: field \"N\": expects a number, not \"abc\"\n"},
      {{"set", table_, "1", "note=kept?", "name=01234567890"},
       1,
       "xdbf: field \"NAME\": text of 11 bytes does not fit the field's length 10\n"},
      {{"set", table_, "1", "n=123456"}, 1, "xdbf: field \"N\": 123456 does not fit N(5,0)\n"},
      {{"set", table_, "1", "ok=maybe"},
       1,
       "xdbf: field \"OK\": expects true or false, not \"maybe\"\n"},
      {{"set", table_, "1", "x=1"}, 1, "xdbf: no field \"x\" in the table\n"},
      // Characters code page 1251 has no byte for would be stored as '?'.
      {{"set", table_, "1", "name=café"},
       1,
       "xdbf: field \"NAME\": \"é\" cannot be stored in the table's code page 1251\n"},
      {{"set", table_, "2", "note=цена 5₽"},
       1,
       "xdbf: field \"NOTE\": \"₽\" cannot be stored in the table's code page 1251\n"},
      {{"set", table_, "1", "n=2", "name=中"},
       1,
       "xdbf: field \"NAME\": \"中\" cannot be stored in the table's code page 1251\n"},
      {{"set", table_, "3", "n=1"}, 1, "xdbf: " + table_ + ": no record 3 (the table has 2)\n"},
      {{"delete", table_, "9"}, 1, "xdbf: " + table_ + ": no record 9 (the table has 2)\n"},
      {{"set", table_, "0", "n=1"}, 2, ""},
      {{"set", table_, "1"}, 2, ""},
      {{"set", table_, "1", "=1"}, 2, ""},
      {{"delete", table_, "1", "2"}, 2, ""},
  };
  for (const Case& c : cases) {
    const Result result = Run(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.back();
    if (!c.error.empty()) {
      EXPECT_EQ(result.err, c.error);
    }
  }
  // Comparing the dump and the memo bytes after every case shows that no refused command wrote
  // part of its work. For example, "note=kept?" stands before the overlong NAME yet leaves the
  // memo file unchanged.
  EXPECT_EQ(Dump(true), records);
  EXPECT_EQ(ReadFileBytes(Path("t.dbt")), memo);
}

// The child holds an edit on record 1 through the dataset. Set and delete on record 1 then fail
// with "Record locked.", while record 2 can still be set.
TEST_F(SetDeleteTest, ARecordAnotherProgramEditsIsLocked) {
  testing::Pipe to_child, to_parent;
  const pid_t child = testing::StartChild([&] {
    dataset::TxDbf editor;
    editor.SetTableName(table_);
    editor.Open();
    editor.Edit();
    to_parent.Send();
    to_child.Receive();
    editor.Cancel();
    to_parent.Send();
    return 0;
  });
  // Waiting for the child's '!' makes sure Edit has taken its lock before the parent tries any
  // write.
  ASSERT_EQ(to_parent.Receive(), '!');
  const std::vector<json> records = Dump(true);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"set", table_, "1", "n=5"},
                                               std::vector<std::string>{"delete", table_, "1"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.err, "xdbf: Record locked.\n");
  }
  EXPECT_EQ(Dump(true), records);
  // Record 2 is free meanwhile.
  Ok({"set", table_, "2", "n=6"});
  // The child cancels its edit and answers only afterwards, so the set that follows no longer
  // meets the lock.
  to_child.Send();
  ASSERT_EQ(to_parent.Receive(), '!');
  Ok({"set", table_, "1", "n=5"});
  EXPECT_EQ(Dump()[0]["N"], 5);
  EXPECT_EQ(testing::WaitChild(child), 0);
}

// The tag is added through the dataset after the first append. The writes that follow go through
// the command line and must keep that tag up to date.
TEST_F(XdbfTest, WritesKeepTheTablesIndexFile) {
  const std::string table = Path("ix.dbf");
  Ok({"create", table, "NAME:C:5"});
  Ok({"append", table}, "{\"name\":\"c\"}\n");
  {
    dataset::TxDbf dataset;
    dataset.SetTableName(table);
    dataset.Open();
    // The dataset is closed at the end of this block, before any command runs on the table.
    dataset.AddTag("NAME", "NAME");
  }
  Ok({"append", table}, "{\"name\":\"a\"}\n{\"name\":\"b\"}\n");
  Ok({"set", table, "1", "name=d"});
  Ok({"delete", table, "2"});
  EXPECT_EQ(Info(table)["production_index"], true);
  dataset::TxDbf dataset;
  dataset.SetTableName(table);
  dataset.SetIndexName("NAME");
  dataset.Open();
  std::vector<std::string> names;
  for (dataset.First(); !dataset.Eof(); dataset.Next())
    names.push_back(dataset.FieldByName("NAME").AsString());
  // Record 1 was changed from "c" to "d", record 2 ("a") is deleted, and record 3 is "b". The NAME
  // order therefore walks b, then d, and skips the deleted record.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d"}));
  EXPECT_TRUE(dataset.Locate("NAME", "d", {}));
  // Locate lands on physical record 1, the record whose name was set from "c" to "d".
  EXPECT_EQ(dataset.PhysicalRecNo(), 1);
}

}  // namespace
}  // namespace xdbf::tool
