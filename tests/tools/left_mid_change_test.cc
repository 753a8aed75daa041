// An index a writer left in the middle of a change (its keys not yet matching the record it
// was writing, the mark still set): the reading commands repair it before they read, and say
// so, instead of reporting or walking tags that disagree with the records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

class LeftMidChangeTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", table_, "NAME:C:20", "N:N:6:0"});
    Ok({"append", table_},
       "{\"name\":\"Anna\",\"n\":1}\n{\"name\":\"Boris\",\"n\":2}\n{\"name\":\"Clara\",\"n\":3}\n");
    Ok({"index", table_, "NAME", "name"});
    Ok({"index", table_, "N", "n"});
    // The writer wrote the record's new name and died before its keys and the mark's clearing.
    std::string bytes = ReadFileBytes(table_);
    const size_t header = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    const size_t record = static_cast<uint8_t>(bytes[10]) | static_cast<uint8_t>(bytes[11]) << 8;
    bytes.replace(header + record + 1, 5, "Zorro");
    WriteFileBytes(table_, bytes);
    std::string index = ReadFileBytes(Path("t.mdx"));
    index[496] = 1;
    WriteFileBytes(Path("t.mdx"), index);
  }

  std::string table_;
};

const char kRepaired[] =
    "was left in the middle of a change by a process that died; its tags were rebuilt";

TEST_F(LeftMidChangeTest, CheckRepairsFirstAndSaysSo) {
  const Result check = Run({"check", table_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.err.find(kRepaired), std::string::npos) << check.err;
  EXPECT_NE(check.out.find("NAME ok 3 keys"), std::string::npos) << check.out;
  // Repaired once: the next look finds nothing to say.
  const Result again = Run({"check", table_});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(ReadFileBytes(Path("t.mdx"))[496], 0);
}

TEST_F(LeftMidChangeTest, DumpInKeyOrderReadsTheRepairedTag) {
  const Result dump = Run({"dump", "--format", "csv", "--index", "NAME", table_});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.err.find(kRepaired), std::string::npos) << dump.err;
  EXPECT_EQ(dump.out, "NAME,N\r\nAnna,1\r\nClara,3\r\nZorro,2\r\n");
}

}  // namespace
}  // namespace xdbf::tool
