// Record edits that add and take out keys one by one, in order and at random, through the small
// nodes that make trees deep quickly. After every stretch of edits the tag must be one other
// dBase programs can walk: no branch without keys (their walks stop there) and every leaf at
// one depth. Besides our own check and our walks both ways, the independent dBase IV library
// checks the multiple-tag file.
//
// The tag is unique, so a key leaves it when its record is blanked: record 1 stays blank and
// keeps the one entry of the blank key; a blanked record gets its own key back by an edit.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index_header.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

struct EditCase {
  const char* name;
  int key_length;
  bool multiple_tag;
  Mode mode;
  // Records that may hold a key of their own (record 1, blank, comes on top).
  int records;
};

void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.name;
}

class KeylessBranchTest : public ::testing::TestWithParam<EditCase> {
 protected:
  void SetUp() override {
    const EditCase& c = GetParam();
    table_path_ = dir_.File("EDIT.dbf");
    index_path_ = dir_.File(c.multiple_tag ? "EDIT.mdx" : "EDIT.ndx");
    tag_ = c.multiple_tag ? "NAME" : index_path_;
    CreateTable(table_path_, {{"NAME", 'C', c.key_length}});
    table_ = OpenTable(table_path_, Mode::ExclusiveOpen);
    {
      dbf::TDurableChange appending(*table_);
      for (int r = 0; r <= c.records; ++r) Record(*table_).Append();
      appending.Commit();
    }
    keys_.assign(static_cast<size_t>(c.records) + 2, "");
    file_ = OpenIndexFile(*table_, tag_, "NAME", true, {TIndexOption::ixUnique});
    if (c.mode != Mode::ExclusiveOpen) {
      table_.reset();
      table_ = OpenTable(table_path_, c.mode);
      if (!c.multiple_tag) OpenIndexFile(*table_, index_path_, "", false, {});
      file_ = c.multiple_tag ? ProductionIndexFile(*table_) : IndexFileByName(*table_, index_path_);
    }
    ASSERT_NE(file_, nullptr);
    if (c.multiple_tag && !std::filesystem::exists(CbTool()))
      std::fprintf(stderr, "%s is missing: only our own check runs\n", CbTool().c_str());
  }

  // Keys of one record never meet another record's: the variant picks one of ten.
  static std::string KeyOf(int64_t record, int variant) {
    char text[32];
    std::snprintf(text, sizeof text, "K%07lld", static_cast<long long>(record * 10 + variant));
    return text;
  }

  void Set(int64_t record, const std::string& key) {
    Edit(*table_, record, [&](Record& image) { image.Text("NAME", key); });
    keys_[static_cast<size_t>(record)] = key;
    if (++edits_ % 200 == 0) Verify("edit " + std::to_string(edits_));
  }

  std::vector<int64_t> Holding() const {
    std::vector<int64_t> records;
    for (size_t r = 2; r < keys_.size(); ++r)
      if (!keys_[r].empty()) records.push_back(static_cast<int64_t>(r));
    return records;
  }
  std::vector<int64_t> Blank() const {
    std::vector<int64_t> records;
    for (size_t r = 2; r < keys_.size(); ++r)
      if (keys_[r].empty()) records.push_back(static_cast<int64_t>(r));
    return records;
  }

  // Records by key, the blank key's holder first.
  std::vector<int64_t> InKeyOrder() const {
    std::vector<int64_t> records = Holding();
    std::sort(records.begin(), records.end(), [this](int64_t a, int64_t b) {
      return keys_[static_cast<size_t>(a)] < keys_[static_cast<size_t>(b)];
    });
    records.insert(records.begin(), 1);
    return records;
  }

  // Checks the tag as it is on disk now; the first fault ends the test.
  void Verify(const std::string& when) {
    if (::testing::Test::HasFailure()) return;
    std::string problems;
    const TIndexCheck check = CheckIndexFile(*table_, index_path_);
    if (!check.ok()) problems += "our check: " + Describe(check);
    for (const TTagCheck& tag : check.tags) depth_ = tag.depth;
    // The walk forward passes through every branch: none may be without keys.
    std::vector<int64_t> walked;
    std::set<int64_t> keyless;
    file_->UseTag(tag_);
    file_->MoveFirst();
    while (file_->MoveNext()) {
      walked.push_back(file_->RecordNumber());
      for (const TIndexPage* p = file_->Leaf()->Upper(); p; p = p->Upper())
        if (p->EntryCount() == 0) keyless.insert(p->PageNo());
    }
    for (int64_t page : keyless) problems += "page " + std::to_string(page) + ": no keys\n";
    std::vector<int64_t> expected = InKeyOrder();
    if (walked != expected) problems += "the walk forward is not in key order\n";
    std::reverse(expected.begin(), expected.end());
    if (WalkBack(*file_, tag_) != expected) problems += "the walk back is not in key order\n";
    if (GetParam().multiple_tag && std::filesystem::exists(CbTool())) {
      int status = 0;
      const std::string out =
          RunCommand(CbTool() + " check " + table_path_ + " --allow-leaked-blocks", status);
      if (status != 0) problems += "cb_tool check: " + out;
    }
    EXPECT_EQ(problems, "") << when << ", " << Holding().size() << " keys";
  }

  TempDir dir_;
  std::string table_path_, index_path_, tag_;
  std::unique_ptr<TDbfFile> table_;
  TIndexFile* file_ = nullptr;
  // Each record's key; empty for a blank record.
  std::vector<std::string> keys_;
  int edits_ = 0;
  // Levels of the tree at the last check.
  int depth_ = 0;
  std::mt19937 random_{20261217};
};

TEST_P(KeylessBranchTest, EveryBranchKeepsKeysThroughInsertsAndDeletes) {
  const int n = GetParam().records;
  // Keys arrive in order at the right edge, then leave from the left edge.
  for (int64_t r = 2; r <= n + 1; ++r) Set(r, KeyOf(r, 0));
  Verify("ascending inserts");
  EXPECT_GE(depth_, 3) << "the tree must grow deep enough to have branches above branches";
  for (int64_t r = 2; r <= n * 9 / 10; ++r) Set(r, "");
  Verify("deletes from the front");

  std::vector<int64_t> order = Blank();
  std::shuffle(order.begin(), order.end(), random_);
  for (int64_t r : order) Set(r, KeyOf(r, 1));
  Verify("random inserts");

  order = InKeyOrder();
  order.erase(order.begin());
  std::reverse(order.begin(), order.end());
  order.resize(order.size() * 9 / 10);
  for (int64_t r : order) Set(r, "");
  Verify("deletes from the back");

  // Inserts, deletes and keys that move, at random.
  for (int i = 0; i < 3 * n; ++i) {
    const int64_t r = 2 + static_cast<int64_t>(random_() % static_cast<uint32_t>(n));
    const int variant = static_cast<int>(random_() % 10);
    const bool holds = !keys_[static_cast<size_t>(r)].empty();
    Set(r, holds && random_() % 2 == 0 ? std::string() : KeyOf(r, variant));
  }
  Verify("random edits");

  order = Holding();
  std::shuffle(order.begin(), order.end(), random_);
  for (int64_t r : order) Set(r, "");
  Verify("every key deleted");
  EXPECT_EQ(depth_, 1) << "a tree of one key is a single leaf";

  // Keys arrive in reverse order at the left edge.
  for (int64_t r = n + 1; r >= 2; --r) Set(r, KeyOf(r, 2));
  Verify("descending inserts");
  EXPECT_GE(depth_, 3);
}

INSTANTIATE_TEST_SUITE_P(
    NodeSizes, KeylessBranchTest,
    ::testing::Values(
        // 9 keys a node.
        EditCase{"LongKeys", 100, true, Mode::ExclusiveOpen, 1000},
        // 23 keys a node.
        EditCase{"MiddleKeys", 40, true, Mode::ExclusiveOpen, 2000},
        // 4 keys a node of 512 bytes.
        EditCase{"SingleIndexFile", 100, false, Mode::ExclusiveOpen, 600},
        // Shared use writes each node as it is changed.
        EditCase{"SharedLongKeys", 100, true, Mode::ReadWriteOpen, 700},
        EditCase{"SharedSingleIndexFile", 100, false, Mode::ReadWriteOpen, 400}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// A full disk while a full root leaf splits: the new root fits in the file, the leaf's new
// sibling does not. The tag must not keep the new root over its one child.
TEST(KeylessBranch, ASplitThatCannotFinishLeavesNoRootWithoutKeys) {
  TempDir dir;
  const std::string table_path = dir.File("FULL.dbf");
  const std::string index_path = dir.File("FULL.mdx");
  CreateTable(table_path, {{"NAME", 'C', 100}});
  const int m = GeometryForKey(100, 'C', TNodeForm{true}).max_entries;
  {
    std::unique_ptr<TDbfFile> table = OpenTable(table_path, Mode::ExclusiveOpen);
    for (int i = 0; i < m; ++i) Record(*table).Text("NAME", "K" + std::to_string(100 + i)).Append();
    ASSERT_NE(OpenIndexFile(*table, "NAME", "NAME", true, TIndexOptions{}), nullptr);
  }
  // Shared use writes every block as it is made.
  std::unique_ptr<TDbfFile> table = OpenTable(table_path, Mode::ReadWriteOpen);
  const auto room = std::filesystem::file_size(index_path) + kMdxBlockSize;
  ASSERT_LT(std::filesystem::file_size(table_path) + 4096, room);
  rlimit kept{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
  rlimit limit = kept;
  limit.rlim_cur = room;
  const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string refused;
  try {
    Record(*table).Text("NAME", "K999").Append();
  } catch (const dbf::EDbfError& error) {
    refused = error.what();
  }
  setrlimit(RLIMIT_FSIZE, &kept);
  signal(SIGXFSZ, handler);
  EXPECT_EQ(refused, dbf::kMsgWriteIndexError);
  EXPECT_EQ(std::filesystem::file_size(index_path), room) << "the new root was not made";
  const TIndexCheck check = CheckIndexFile(*table, index_path);
  EXPECT_TRUE(check.ok()) << Describe(check);
  ASSERT_EQ(check.tags.size(), 1u);
  EXPECT_EQ(check.tags[0].depth, 1);
  EXPECT_EQ(check.tags[0].keys, m);
  if (std::filesystem::exists(CbTool())) {
    int status = 0;
    const std::string out =
        RunCommand(CbTool() + " check " + table_path + " --allow-leaked-blocks", status);
    EXPECT_EQ(status, 0) << out;
  }
}

}  // namespace
}  // namespace xdbf::index::testing
