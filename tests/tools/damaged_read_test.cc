// Reads of damaged files: dump, count and dump --index name the file and the fault on standard
// error, exit with 3, and print only what reads soundly, never shifted or misordered records.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;

// KOD:C:6 NAME:C:20 SUMMA:N:8:2 NOTE:M at level 4.
constexpr size_t kHeader = 32 + 4 * 32 + 1;
// One deletion-flag byte plus the widths of KOD, NAME, SUMMA and the 10-byte memo pointer:
// 1+6+20+8+10 = 45; kHeader is 32+128+1 = 161, so the damaged lengths below are 162 and 46.
constexpr size_t kRecord = 1 + 6 + 20 + 8 + 10;
constexpr size_t kRecords = 12;
// The four bytes at this offset in t.mdx hold a block number; that number times 512 is where the
// tag header lies.
constexpr size_t kFirstTagDescriptor = 544;

class DamagedReadTest : public XdbfTest {
 protected:
  // Record i+1 gets KOD Ki, a name numbered (i*5)%12 so NAME order differs from file order, and,
  // unless i%3 is 2, a memo lengthened by i*90 bytes; record 4 (i=3) thus has a memo. Deleting
  // records 2 and 7 leaves 10 live records.
  void SetUp() override {
    table_ = Path("t.dbf");
    Ok({"create", "--codepage", "1251", table_, "KOD:C:6", "NAME:C:20", "SUMMA:N:8:2", "NOTE:M"});
    std::string input;
    for (size_t i = 0; i < kRecords; ++i) {
      json record = {{"kod", "K" + std::to_string(i)},
                     {"name", "Имя " + std::to_string((i * 5) % kRecords)},
                     {"summa", i * 1.5}};
      if (i % 3 != 2) record["note"] = "Заметка " + std::to_string(i) + std::string(i * 90, 'x');
      input += record.dump() + "\n";
    }
    Ok({"append", table_}, input);
    Ok({"index", table_, "NAME", "name"});
    for (const char* record : {"2", "7"}) Ok({"delete", table_, record});
  }

  std::string table_;
};

// Expected output is built in the form the tool prints, one record per line.
std::string Jsonl(const std::vector<json>& records) {
  std::string text;
  for (const json& record : records) text += record.dump() + "\n";
  return text;
}

// Parses one JSON value per line; Jsonl(Records(text)) puts output into the same form as the
// expected strings.
std::vector<json> Records(const std::string& jsonl) {
  std::vector<json> records;
  for (const std::string& line : Lines(jsonl)) records.push_back(json::parse(line));
  return records;
}

// Callers pass nonempty lists; the result is what reads give once the last live record is lost.
std::vector<json> WithoutLast(std::vector<json> records) {
  records.pop_back();
  return records;
}

// The records with the memos of records from..to read as none.
std::vector<json> NoNote(std::vector<json> records, int from = 1, int to = 1 << 30) {
  // The default range, 1 to 2^30, reaches every record number, so NoNote(records) blanks all
  // memos.
  for (json& record : records)
    if (record["_recno"] >= from && record["_recno"] <= to) record["NOTE"] = nullptr;
  return records;
}

TEST_F(DamagedReadTest, ReadsNameTheFaultExitWith3AndPrintOnlyWhatIsSound) {
  const std::vector<json> file_order = Records(Ok({"dump", table_}));
  ASSERT_EQ(file_order.size(), kRecords - 2);
  const std::string live = std::to_string(kRecords - 2) + "\n";
  ASSERT_EQ(Ok({"count", table_}), live);
  const std::vector<json> by_name = Records(Ok({"dump", "--index", "NAME", table_}));
  // If the tag gave file order, a misordered by-name read could not be told from a sound one.
  ASSERT_NE(Jsonl(by_name), Jsonl(file_order));
  const std::string good_table = ReadFileBytes(table_);
  const std::string good_memo = ReadFileBytes(Path("t.dbt"));
  const std::string good_index = ReadFileBytes(Path("t.mdx"));
  // The header keeps its length at byte 8 and the record length at byte 10, two bytes each;
  // checking them guards the offsets the damages aim at.
  ASSERT_EQ(GetLE(good_table, 8, 2), kHeader);
  ASSERT_EQ(GetLE(good_table, 10, 2), kRecord);
  const std::string mdx = Path("t.mdx");
  const uint32_t tag_header = GetLE(good_index, kFirstTagDescriptor, 4);
  // Record 4 has a memo; its pointer ends the record.
  const size_t pointer_of_4 = kHeader + 3 * kRecord + 1 + 6 + 20 + 8;
  // The pointer is ten ASCII digits at 161 + 3*45 + 35 = 331; stoull reads them whether or not
  // they start with spaces.
  const uint64_t block_of_4 = std::stoull(good_table.substr(pointer_of_4, 10));
  const std::string same = Jsonl(file_order);
  const std::string cut = Jsonl(WithoutLast(file_order));

  struct Read {
    int status;
    std::string out;
  };
  // Status 3 marks a read that must warn; the three Reads are the expected exit status and output
  // of dump, count and dump --index NAME.
  struct Damage {
    const char* what;
    std::function<void(std::string& table, std::string& memo, std::string& index)> apply;
    std::string warning;  // the start of the warning line, after "xdbf: warning: "
    Read dump, count, dump_by_name;
  };
  const std::string table_fault = table_ + ": ";
  const std::string tag_fault = mdx + ": the tag NAME is damaged";
  // Cutting the table drops the last live records from every read, 12 and then 11 and 12; memo
  // faults blank only the memos they reach while count, apart from the bad block length, exits 0;
  // index faults touch only the by-name dump, which then prints the records in file order.
  const std::vector<Damage> damages = {
      {"header length one too large",
       [](std::string& t, std::string&, std::string&) { PutLE(t, 8, kHeader + 1, 2); },
       table_fault + "the header length (162)",
       {3, ""},
       {3, ""},
       {3, ""}},
      {"record length one too large",
       [](std::string& t, std::string&, std::string&) { PutLE(t, 10, kRecord + 1, 2); },
       table_fault + "the record length in the header (46)",
       {3, ""},
       {3, ""},
       {3, ""}},
      {"cut inside the last record",
       [](std::string& t, std::string&, std::string&) { t.resize(t.size() - 20); },
       table_fault + "the file is cut in the middle of record 12",
       {3, cut},
       {3, std::to_string(kRecords - 3) + "\n"},
       {3, cut}},
      {"two whole records cut off the end, the count left as it was",
       [](std::string& t, std::string&, std::string&) { t.resize(kHeader + 10 * kRecord); },
       table_fault + "the header counts 12 records, the file holds 10: it is cut short",
       {3, Jsonl(WithoutLast(WithoutLast(file_order)))},
       {3, std::to_string(kRecords - 4) + "\n"},
       {3, Jsonl(WithoutLast(WithoutLast(file_order)))}},
      {"a memo pointer past the end of the memo file",
       [&](std::string& t, std::string&, std::string&) {
         // Right-aligned in the ten digits like a stored pointer.
         t.replace(pointer_of_4, 10, "     99999");
       },
       table_fault + "record 4 names memo block 99999, past the end of t.dbt",
       {3, Jsonl(NoNote(file_order, 4, 4))},
       {0, live},
       {3, Jsonl(NoNote(by_name, 4, 4))}},
      // The memos after record 4's lie past the new end as well.
      {"the memo file cut inside a memo",
       [&](std::string&, std::string& m, std::string&) { m.resize(block_of_4 * 512 + 20); },
       table_fault + "the memo of record 4 runs past the end of t.dbt",
       {3, Jsonl(NoNote(file_order, 4, 1 << 30))},
       {0, live},
       {3, Jsonl(NoNote(by_name, 4, 1 << 30))}},
      {"a memo's length shorter than its block header",
       [&](std::string&, std::string& m, std::string&) { PutLE(m, block_of_4 * 512 + 4, 3, 4); },
       table_fault + "the memo of record 4 in t.dbt has a length shorter than its block header",
       {3, Jsonl(NoNote(file_order, 4, 4))},
       {0, live},
       {3, Jsonl(NoNote(by_name, 4, 4))}},
      {"a memo's block header overwritten",
       [&](std::string&, std::string& m, std::string&) {
         // Overwrites the first four bytes of record 4's memo block.
         PutLE(m, block_of_4 * 512, 0x41414141, 4);
       },
       table_fault + "the memo of record 4 in t.dbt has no block header",
       {3, Jsonl(NoNote(file_order, 4, 4))},
       {0, live},
       {3, Jsonl(NoNote(by_name, 4, 4))}},
      {"the memo file missing",
       [](std::string&, std::string& m, std::string&) { m = "<missing>"; },
       table_fault + "record 1 names a memo, but the memo file t.dbt is missing",
       {3, Jsonl(NoNote(file_order))},
       {0, live},
       {3, Jsonl(NoNote(by_name))}},
      {"memo block length 513",
       [](std::string&, std::string& m, std::string&) { PutLE(m, 20, 513, 2); },
       table_fault + "its memo file t.dbt has a block length of 513",
       {3, Jsonl(NoNote(file_order))},
       {3, live},
       {3, Jsonl(NoNote(by_name))}},
      {"the tag's root outside the file",
       [&](std::string&, std::string&, std::string& x) { PutLE(x, tag_header * 512, 999, 4); },
       tag_fault,
       {0, same},
       {0, live},
       {3, same}},
      {"the tag pointer outside the file",
       [](std::string&, std::string&, std::string& x) { PutLE(x, kFirstTagDescriptor, 3, 4); },
       tag_fault,
       {0, same},
       {0, live},
       {3, same}},
      {"a key length that does not fit the entries",
       [&](std::string&, std::string&, std::string& x) { PutLE(x, tag_header * 512 + 12, 200, 2); },
       tag_fault,
       {0, same},
       {0, live},
       {3, same}},
  };
  for (const Damage& damage : damages) {
    // Each damage starts from the sound bytes, so no fault carries into the next case.
    std::string table = good_table, memo = good_memo, index = good_index;
    damage.apply(table, memo, index);
    WriteFileBytes(table_, table);
    // Removed first so that the missing case leaves no memo file behind.
    std::filesystem::remove(Path("t.dbt"));
    if (memo != "<missing>") WriteFileBytes(Path("t.dbt"), memo);
    WriteFileBytes(mdx, index);
    const std::vector<std::pair<std::vector<std::string>, const Read*>> reads = {
        {{"dump", table_}, &damage.dump},
        {{"count", table_}, &damage.count},
        {{"dump", "--index", "NAME", table_}, &damage.dump_by_name}};
    for (const auto& [args, read] : reads) {
      // Names the damage and the read, since every pass runs the same assertions.
      SCOPED_TRACE(std::string(damage.what) + ": " + args[0] + (args.size() > 2 ? " --index" : ""));
      const Result result = Run(args);
      EXPECT_EQ(result.status, read->status) << result.err;
      // Only failing reads are checked for the warning; every read is checked for its records.
      if (read->status == 3) {
        EXPECT_NE(result.err.find("xdbf: warning: " + damage.warning), std::string::npos)
            << result.err;
      }
      // Compared as JSON values: the text of a number may differ from its re-serialised form.
      EXPECT_TRUE(Jsonl(Records(result.out)) == read->out) << result.out.substr(0, 300);
    }
    // Nothing read changes a file.
    EXPECT_TRUE(ReadFileBytes(table_) == table);
    // A missing file reads as an empty string, which is what the missing case must still find.
    EXPECT_TRUE(ReadFileBytes(Path("t.dbt")) == (memo == "<missing>" ? "" : memo));
    EXPECT_TRUE(ReadFileBytes(mdx) == index);
  }
}

}  // namespace
}  // namespace xdbf::tool
