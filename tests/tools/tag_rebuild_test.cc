// Rebuilding a tag again and again with xdbf index: the old tree's blocks are used again, so
// the index file stays near the size of its trees, and every tag stays whole (xdbf check, and
// the independent dBase IV library's check, which also wants every block accounted for).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "xdbf_run.h"

namespace xdbf::tool {
namespace {

using nlohmann::json;
using xdbf::testing::GetLE;
using xdbf::testing::PutLE;

std::string CbTool() {
  const char* given = std::getenv("XDBF_CB_TOOL");
  return given ? given : "/work/shared/oracles/codebase/cb_tool";
}

class TagRebuildTest : public XdbfTest {
 protected:
  void SetUp() override {
    table_ = Path("t.dbf");
    index_ = Path("t.mdx");
    Ok({"create", "--codepage", "1251", table_, "NAME:C:40", "N:N:8:0"});
    std::string input;
    for (int i = 0; i < kRecords; ++i)
      input +=
          json{{"name", "Имя " + std::to_string(i * 7919 % kRecords)}, {"n", i % 50}}.dump() + "\n";
    Ok({"append", table_}, input);
    Ok({"index", table_, "N", "n"});
    Ok({"index", table_, "NAME", "name"});
  }

  // xdbf check finds both tags whole, with every record's key.
  void ExpectBothTagsOk() {
    const Result check = Run({"check", table_});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("NAME ok " + std::to_string(kRecords) + " keys"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("N ok " + std::to_string(kRecords) + " keys"), std::string::npos)
        << check.out;
  }

  void ExpectEveryTagWhole() {
    ExpectBothTagsOk();
    if (!std::filesystem::exists(CbTool())) return;
    // Without --allow-leaked-blocks: a block neither in a tag nor on the free list fails.
    const std::string command = CbTool() + " check " + table_ + " > " + Path("cb.out") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("cb.out"));
  }

  static constexpr int kRecords = 6000;
  std::string table_;
  std::string index_;
};

TEST_F(TagRebuildTest, RebuildsReuseTheOldBlocksAndKeepEveryTagWhole) {
  const auto one_tree = std::filesystem::file_size(index_);
  const std::vector<std::vector<std::string>> rebuilds = {
      {"index", table_, "NAME", "upper(name)"},
      {"index", table_, "NAME", "name"},
      {"index", table_, "N", "n"},
      {"index", "--descending", table_, "NAME", "name"},
      {"index", table_, "NAME", "name"},
      {"index", table_, "N", "n"},
  };
  for (const auto& args : rebuilds) {
    SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
    Ok(args);
    ExpectEveryTagWhole();
    EXPECT_LE(std::filesystem::file_size(index_), 2 * one_tree);
  }
}

TEST_F(TagRebuildTest, AFailedRebuildGivesBackTheBlocksItTook) {
  Ok({"index", table_, "NAME", "upper(name)"});  // the old NAME tree is on the free list now
  const auto size = std::filesystem::file_size(index_);
  ASSERT_EQ(size % 512, 0u);
  // A longer key needs more blocks than the free list holds, and the file may not grow.
  const Result refused = Run({"index", table_, "N", "name+name"}, "", size);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  ExpectEveryTagWhole();
  EXPECT_EQ(std::filesystem::file_size(index_), size);
  // The blocks taken and given back serve the next build.
  Ok({"index", table_, "NAME", "name"});
  ExpectEveryTagWhole();
  EXPECT_EQ(std::filesystem::file_size(index_), size);
}

// A damaged NAME tag whose root is N's root: rebuilding NAME must not free N's blocks, or the
// next build would write over a healthy tag.
TEST_F(TagRebuildTest, ADamagedTreeLeadingIntoAnotherTagFreesNothingOfIt) {
  std::string mdx = ReadFileBytes(index_);
  auto le32 = [&](size_t at) { return GetLE(mdx, at, 4); };
  uint32_t n_header = 0, name_header = 0;
  for (size_t slot = 0; slot < 2; ++slot) {
    const size_t descriptor = 544 + 32 * slot;
    const std::string tag =
        mdx.substr(descriptor + 4, mdx.find('\0', descriptor + 4) - descriptor - 4);
    (tag == "N" ? n_header : name_header) = le32(descriptor);
  }
  ASSERT_NE(n_header, 0u);
  ASSERT_NE(name_header, 0u);
  mdx.replace(size_t{name_header} * 512, 4, mdx.substr(size_t{n_header} * 512, 4));
  WriteFileBytes(index_, mdx);

  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "N", "n"});
  Ok({"index", table_, "NAME", "upper(name)"});
  ExpectBothTagsOk();
}

// A damaged free list whose second block leads back to the first: each block is handed out
// once, then the file grows, and no two nodes share a block.
TEST_F(TagRebuildTest, AFreeListThatLoopsGivesEachBlockOnce) {
  Ok({"index", table_, "NAME", "upper(name)"});  // the old NAME tree is on the free list now
  std::string mdx = ReadFileBytes(index_);
  constexpr size_t kFreeListHead = 36;
  const uint32_t head = GetLE(mdx, kFreeListHead, 4);
  ASSERT_NE(head, 0u);
  const size_t second_link = size_t{GetLE(mdx, size_t{head} * 512 + 4, 4)} * 512 + 4;
  ASSERT_NE(second_link, 4u);
  PutLE(mdx, second_link, head, 4);
  WriteFileBytes(index_, mdx);

  Ok({"index", table_, "NAME", "name"});
  Ok({"index", table_, "N", "n"});
  ExpectBothTagsOk();
}

}  // namespace
}  // namespace xdbf::tool
