// Tags filled from a whole table (xdbf index, reindex and pack) at every size around the points
// where a level of branches fills and splits: each must be a tree other dBase programs can
// walk, so besides our own check and our walks both ways, the independent dBase IV library
// checks it (its check walks every entry).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "index/index_header.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

// Distinct keys in an order unlike the records': record r has the number r * 7919 modulo a
// prime larger than any table here, in seven digits, so the numbers sort as the keys do.
constexpr int64_t kKeyPrime = 1000003;
int64_t KeyNumber(int64_t record) {
  return record * 7919 % kKeyPrime;
}
std::string KeyOfRecord(int64_t record) {
  char text[32];
  std::snprintf(text, sizeof text, "K%07lld", static_cast<long long>(KeyNumber(record)));
  return text;
}

struct BuildCase {
  const char* name;
  int key_length;
  bool multiple_tag;
  // Every size is built around the first split of each branch level up to this one (1: the
  // level above the leaves), and these sizes besides.
  int levels;
  std::vector<int64_t> more_sizes;
};

void PrintTo(const BuildCase& c, std::ostream* out) {
  *out << c.name;
}

// Sizes from just before the first split of a full branch of each level until a new node
// made by that split would hold a key of its own: with m entries a node, a tree whose
// branches hold m - 1 children splits a branch of level d first after about (m - 1)^d * m
// keys, and the new node then needs (m - 1)^(d - 1) * m keys more below it.
std::vector<int64_t> SizesAroundLevels(int m, const BuildCase& c) {
  std::vector<int64_t> sizes = c.more_sizes;
  for (int d = 1; d <= c.levels; ++d) {
    const auto split = static_cast<int64_t>(std::pow(m - 1, d)) * m;
    const auto filled = split + static_cast<int64_t>(std::pow(m - 1, d - 1)) * m;
    for (int64_t n = std::max<int64_t>(split - m, 1); n <= filled + m; ++n) sizes.push_back(n);
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

class BulkBuildTest : public ::testing::TestWithParam<BuildCase> {
 protected:
  // Builds the tag of a table of n records (the table grows from call to call) and answers
  // what is wrong with it, empty when nothing is.
  std::string BuildAndCheck(int64_t n) {
    const BuildCase& c = GetParam();
    std::string problems;
    dbf::TDurableChange appending(*table_);
    while (table_->RecordCount() < n) {
      const int64_t r =
          Record(*table_).Text("NAME", KeyOfRecord(table_->RecordCount() + 1)).Append();
      in_key_order_.insert(
          std::lower_bound(in_key_order_.begin(), in_key_order_.end(), r,
                           [](int64_t a, int64_t b) { return KeyNumber(a) < KeyNumber(b); }),
          r);
    }
    appending.Commit();
    // The tag is made again from every record, as xdbf index, reindex and pack do.
    const std::string tag = c.multiple_tag ? "NAME" : index_path_;
    TIndexFile* file = OpenIndexFile(*table_, tag, "NAME", true, TIndexOptions{});
    if (!file) return "no index file was made\n";
    const TIndexCheck check = CheckIndexFile(*table_, index_path_);
    if (!check.ok()) problems += "our check: " + Describe(check);
    // The walk forward passes through every branch: none may be without keys.
    std::vector<int64_t> walked;
    std::set<int64_t> keyless;
    file->UseTag(tag);
    file->MoveFirst();
    while (file->MoveNext()) {
      walked.push_back(file->RecordNumber());
      for (const TIndexPage* p = file->Leaf()->Upper(); p; p = p->Upper())
        if (p->EntryCount() == 0) keyless.insert(p->PageNo());
    }
    for (int64_t page : keyless) problems += "page " + std::to_string(page) + ": no keys\n";
    std::vector<int64_t> expected = in_key_order_;
    if (walked != expected) problems += "the walk forward is not in key order\n";
    std::reverse(expected.begin(), expected.end());
    if (WalkBack(*file, tag) != expected) problems += "the walk back is not in key order\n";
    if (c.multiple_tag && std::filesystem::exists(CbTool())) {
      int status = 0;
      const std::string out =
          RunCommand(CbTool() + " check " + table_path_ + " --allow-leaked-blocks", status);
      if (status != 0) problems += "cb_tool check: " + out;
    }
    return problems;
  }

  void SetUp() override {
    const BuildCase& c = GetParam();
    table_path_ = dir_.File("BULK.dbf");
    index_path_ = dir_.File(c.multiple_tag ? "BULK.mdx" : "BULK.ndx");
    CreateTable(table_path_, {{"NAME", 'C', c.key_length}});
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
    if (c.multiple_tag && !std::filesystem::exists(CbTool()))
      std::fprintf(stderr, "%s is missing: only our own check runs\n", CbTool().c_str());
  }

  TempDir dir_;
  std::string table_path_, index_path_;
  // Open all along: the other program reads what each change has made durable.
  std::unique_ptr<TDbfFile> table_;
  // The table's records by key.
  std::vector<int64_t> in_key_order_;
};

TEST_P(BulkBuildTest, EveryBranchHoldsKeysAroundEachLevelsSplit) {
  const BuildCase& c = GetParam();
  const int m = GeometryForKey(c.key_length, 'C', TNodeForm{c.multiple_tag}).max_entries;
  for (int64_t n : SizesAroundLevels(m, c)) {
    const std::string problems = BuildAndCheck(n);
    EXPECT_EQ(problems, "") << n << " records, " << m << " keys a node";
    if (!problems.empty()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BulkBuildTest,
                         ::testing::Values(
                             // 28 keys a node, as a 30-character name has: the second level splits
                             // first at about 20,400 records, so only a few sizes are built there.
                             BuildCase{"ShortKeys", 30, true, 1, {20400, 20413, 20500, 21100}},
                             // 9 keys a node: both levels within a few hundred records.
                             BuildCase{"LongKeys", 100, true, 2, {}},
                             // 4 keys a node of 512 bytes.
                             BuildCase{"SingleIndexFile", 100, false, 3, {}}),
                         [](const ::testing::TestParamInfo<BuildCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace xdbf::index::testing
