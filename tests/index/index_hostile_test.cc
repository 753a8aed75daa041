// Damaged and hostile index files: errors or ignored damage, never a crash or a hang.

#include <filesystem>
#include <functional>
#include <random>

#include "dbf/byte_order.h"
#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using dbf::GetLE32;
using dbf::PutLE16;
using dbf::PutLE32;
using xdbf::testing::TempDir;

// Each test starts from the same two files, which SetUp builds once. The test damages a copy of
// the index bytes, writes the copy over the index and runs Exercise. Tests that damage the files
// more than once write both pristine copies back before the next round, because Exercise also
// appends, edits and deletes records.
class HostileTest : public ::testing::Test {
 protected:
  // A tag with 100-character keys (9 per node) over 300 records: four levels.
  void SetUp() override {
    table_path_ = dir_.File("HOST.dbf");
    index_path_ = dir_.File("HOST.mdx");
    CreateTable(table_path_, {{"LONG", 'C', 100}, {"CODE", 'C', 6}}, dbf::TXBaseVersion::xBaseIV,
                201);
    auto table = OpenTable(table_path_, Mode::ExclusiveOpen);
    // 7919 shares no factor with 300, so i * 7919 % 300 visits every number from 0 to 299 once.
    // The keys are therefore distinct but arrive scrambled; for i = 1 the key is "key119".
    for (int i = 0; i < 300; ++i)
      Record(*table)
          .Text("LONG", "key" + std::to_string(i * 7919 % 300))
          .Text("CODE", std::to_string(i))
          .Append();
    OpenIndexFile(*table, "LONG", "LONG", true, {});
    OpenIndexFile(*table, "CODE", "CODE", true, {});
    TIndexFile* file = ProductionIndexFile(*table);
    TIndexCheck check = CheckIndexFile(*table, index_path_);
    ASSERT_TRUE(check.ok()) << Describe(check);
    // Tests below write child page numbers into root entries, so they need a tree whose root has
    // children.
    ASSERT_GE(check.tags[0].depth, 3);
    (void)file;
    // The table is closed before both files are copied, so the copies are taken with nothing open
    // on them.
    table.reset();
    pristine_ = ReadFileBytes(index_path_);
    pristine_table_ = ReadFileBytes(table_path_);
  }

  // Writable pointer into the copy at a byte offset. There is no bounds check, so the offset must
  // lie inside data.
  uint8_t* At(std::string& data, size_t offset) {
    return reinterpret_cast<uint8_t*>(data.data()) + offset;
  }
  // Page number of the header of the tag in the given slot. It is a little-endian 32-bit word; the
  // slots are 32 bytes apart, starting at byte 544, so slot 1 is read at byte 576.
  uint32_t TagHeader(const std::string& data, int slot) {
    return GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + 544 + 32 * slot);
  }
  // The root page is the first 32-bit word of the tag's header page, with pages 512 bytes long;
  // header page 4, for example, puts the root number at byte 2048.
  uint32_t Root(const std::string& data, int slot) {
    return GetLE32(reinterpret_cast<const uint8_t*>(data.data()) + 512 * TagHeader(data, slot));
  }
  // Offset of the number field of entry k of a node of the first tag (entry length 104).
  static size_t Entry(uint32_t page, int k) { return 512 * page + 8 + 104 * k; }

  // Everything a user can do with the file; answers the check's verdict (or none when the
  // table does not open).
  std::optional<TIndexCheck> Exercise() {
    // Cleared first, so a refusal left by an earlier call is not taken for this one.
    error_.clear();
    // Set only after the final check. Any exception anywhere leaves the result empty, and the
    // message is kept in error_.
    std::optional<TIndexCheck> verdict;
    try {
      auto table = OpenTable(table_path_, Mode::ExclusiveOpen);
      TIndexFile* file = ProductionIndexFile(*table);
      if (file) {
        // Each tag is read both ways, sought, positioned and walked again inside a key range, so
        // every reading path meets the damage. Results are ignored; only exceptions change the
        // outcome.
        for (const std::string& tag : file->TagNames()) {
          Walk(*file, tag);
          WalkBack(*file, tag);
          file->UseTag(tag);
          // The buffer is filled to kKeyBufferSize rather than to the tag's key length. The seeks
          // therefore get a whole buffer, whatever length the damaged header claims.
          std::vector<uint8_t> key(kKeyBufferSize, 'k');
          file->SeekKey(key.data(), TSearchKeyType::skNotBefore);
          file->SeekKey(key.data(), TSearchKeyType::skAfter);
          file->GotoRecord(150);
          file->SetSequenceNo(100);
          file->SequenceNo();
          file->SetKeyRange(key.data(), key.data());
          Walk(*file, tag);
          file->ClearKeyRange();
        }
      }
      // The writes come after the reads. Twenty appends, one edit and one deletion make every tag
      // insert, move and keep entries in the damaged trees.
      for (int i = 0; i < 20; ++i)
        Record(*table)
            .Text("LONG", "new" + std::to_string(i))
            .Text("CODE", "n" + std::to_string(i))
            .Append();
      Edit(*table, 10, [](Record& r) { r.Text("LONG", "edited"); });
      MarkDeleted(*table, 11);
      verdict = CheckIndexFile(*table, index_path_);
    } catch (const std::exception& error) {
      // An error is an acceptable answer to a damaged file.
      error_ = error.what();
    }
    return verdict;
  }

  TempDir dir_;
  std::string table_path_, index_path_, pristine_, pristine_table_;
  // What the last Exercise was refused with; empty when it went through.
  std::string error_;
};

TEST_F(HostileTest, ChildPageBeyondTheFile) {
  std::string data = pristine_;
  // Entry 0 of the root starts 8 bytes into the root page. 0x00FFFFF0 is a page number far past
  // the end of the file. The whole exercise must still run without an exception, and only the
  // final check reports the page.
  PutLE32(At(data, Entry(Root(data, 0), 0)), 0x00FFFFF0);
  WriteFileBytes(index_path_, data);
  std::optional<TIndexCheck> verdict = Exercise();
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(verdict->ok());
  EXPECT_NE(Describe(*verdict).find("outside the file"), std::string::npos) << Describe(*verdict);
}

TEST_F(HostileTest, CycleOfChildPages) {
  std::string data = pristine_;
  const uint32_t root = Root(data, 0);
  // The child is taken from entry 1, which stays intact, so the root still reaches it after entry
  // 0 becomes a self-reference.
  const uint32_t child = GetLE32(At(data, Entry(root, 1)));
  // The root points to itself, and a child points back to the root.
  PutLE32(At(data, Entry(root, 0)), root);
  PutLE32(At(data, Entry(child, 0)), root);
  WriteFileBytes(index_path_, data);
  std::optional<TIndexCheck> verdict = Exercise();
  ASSERT_TRUE(verdict.has_value());
  // Reading down from the root comes back to the root, so walks must stop by themselves; the test
  // needs the exercise to finish and the check to fail.
  EXPECT_FALSE(verdict->ok());
}

TEST_F(HostileTest, KeyLengthsOfZeroAndTwoHundredFifty) {
  for (int length : {0, 250}) {
    std::string data = pristine_;
    uint8_t* header = At(data, 512 * TagHeader(data, 0));
    // Bytes 12, 14 and 18 of the tag header are 16-bit fields. Byte 12 is the key length, set to 0
    // and then to 250; the other two get the pairs 254/4 and 4/254.
    PutLE16(header + 12, static_cast<uint16_t>(length));
    PutLE16(header + 18, static_cast<uint16_t>(length == 0 ? 4 : 254));
    PutLE16(header + 14, static_cast<uint16_t>(length == 0 ? 254 : 4));
    WriteFileBytes(index_path_, data);
    std::optional<TIndexCheck> verdict = Exercise();
    ASSERT_TRUE(verdict.has_value()) << length;
    // For 250 the check passes and the tag still reports 100, the width of LONG, so the header's
    // length is not taken at its word. For 0, only a verdict is required.
    if (length == 250) {
      // Read with the longest key there is, which is what the nodes really hold.
      EXPECT_TRUE(verdict->ok()) << Describe(*verdict);
      auto table = OpenTable(table_path_, Mode::ExclusiveOpen);
      TIndexFile* file = ProductionIndexFile(*table);
      ASSERT_NE(file, nullptr);
      file->UseTag("LONG");
      EXPECT_EQ(file->KeyLength(), 100);
    }
    // Both files are restored, because Exercise appended to the table and changed the index.
    WriteFileBytes(index_path_, pristine_);
    WriteFileBytes(table_path_, pristine_table_);
  }
}

TEST_F(HostileTest, EntryCountLargerThanTheNode) {
  std::string data = pristine_;
  const uint32_t root = Root(data, 0);
  const uint32_t child = GetLE32(At(data, Entry(root, 0)));
  // The first 32-bit word of a node is its entry count. This node and the root of the second tag
  // get counts that the check must report as too many entries in a node.
  PutLE32(At(data, 512 * child), 500);
  PutLE32(At(data, 512 * Root(data, 1)), 0xFFFF);
  WriteFileBytes(index_path_, data);
  std::optional<TIndexCheck> verdict = Exercise();
  ASSERT_TRUE(verdict.has_value());
  EXPECT_NE(Describe(*verdict).find("entries in a node"), std::string::npos) << Describe(*verdict);
}

// Damage to the file header is reported by the check, except a page count, which neither
// reading nor the allocation of new blocks trusts: the tags stay whole.
TEST_F(HostileTest, HeaderCountersAndDescriptors) {
  // One kind of damage: a label for messages, the change made to the copy, and the text the check
  // must contain, or nullptr when the tags must stay whole.
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
    const char* reported;  // nullptr: the tags stay whole
  };
  // The damaged fields are the 16-bit tag count at byte 28, the 32-bit page count at byte 32, the
  // descriptor size byte at 26 and the second tag's header page at 544 + 32. The three page counts
  // are huge, near the top of uint32 where adding pages would wrap, and 0, which points inside the
  // 2048-byte header.
  const Damage damages[] = {
      {"tags in use", [&](std::string& data) { PutLE16(At(data, 28), 300); }, "300 tags in use"},
      {"page count", [&](std::string& data) { PutLE32(At(data, 32), 0x7FFFFFFF); }, nullptr},
      {"page count at the end of the numbers",
       [&](std::string& data) { PutLE32(At(data, 32), 0xFFFFFFFE); }, nullptr},
      {"page count inside the header", [&](std::string& data) { PutLE32(At(data, 32), 0); },
       nullptr},
      {"second tag's header page",
       [&](std::string& data) { PutLE32(At(data, 544 + 32), 0x00FFFFFF); },
       "tag header page 16777215 lies outside the file"},
      {"shorter than the file header", [](std::string& data) { data.resize(1000); },
       "shorter than its 2048-byte header"},
      {"descriptor size", [](std::string& data) { data[26] = 0; }, "descriptor size 0"},
  };
  for (const Damage& damage : damages) {
    std::string data = pristine_;
    damage.apply(data);
    WriteFileBytes(index_path_, data);
    const std::optional<TIndexCheck> verdict = Exercise();
    // A verdict is required in every case, even for a file cut to 1000 bytes, so opening must
    // report damage rather than throw. error_ shows what refused it otherwise.
    ASSERT_TRUE(verdict.has_value()) << damage.what << ": " << error_;
    const std::string found = Describe(*verdict);
    if (damage.reported == nullptr) {
      // If the allocator trusted 0x7FFFFFFF, new pages would go near byte 512 × 0x7FFFFFFF, about
      // 1 TiB. That is far past the 64 KiB growth allowed for Exercise's writes.
      EXPECT_TRUE(verdict->ok()) << damage.what << ": " << found;
      // New blocks go after the ones there are, not where the damaged count says.
      EXPECT_LT(std::filesystem::file_size(index_path_), pristine_.size() + 64 * 1024)
          << damage.what;
    } else {
      EXPECT_FALSE(verdict->ok()) << damage.what;
      EXPECT_NE(found.find(damage.reported), std::string::npos) << damage.what << ": " << found;
    }
    WriteFileBytes(index_path_, pristine_);
    WriteFileBytes(table_path_, pristine_table_);
  }
}

TEST_F(HostileTest, RandomDamageOfASingleIndexFileNeverCrashes) {
  // A second, single-tag index over LONG. Its damage is tested apart from the multi-tag file.
  const std::string ndx = dir_.File("long.ndx");
  {
    auto table = OpenTable(table_path_, Mode::ExclusiveOpen);
    ASSERT_NE(OpenIndexFile(*table, ndx, "LONG", false, {}), nullptr);
  }
  const std::string pristine_ndx = ReadFileBytes(ndx);
  // A fixed seed, so a failing round repeats with the same bytes.
  std::mt19937 random(77);
  for (int round = 0; round < 80; ++round) {
    std::string data = pristine_ndx;
    // Between 1 and 6 bytes are set per round, each at a random offset to a random value; the same
    // offset may be hit twice.
    for (int i = 0, flips = 1 + static_cast<int>(random() % 6); i < flips; ++i)
      data[random() % data.size()] = static_cast<char>(random() & 0xFF);
    WriteFileBytes(ndx, data);
    // Any exception is an acceptable answer here. The test fails only on a crash or a hang.
    try {
      auto table = OpenTable(table_path_, Mode::ExclusiveOpen);
      TIndexFile* file = OpenIndexFile(*table, ndx, "", false, {});
      if (file) {
        // A single index holds one tag, addressed here by the file's path.
        Walk(*file, ndx);
        WalkBack(*file, ndx);
        std::vector<uint8_t> key(kKeyBufferSize, 'k');
        file->SeekKey(key.data(), TSearchKeyType::skNotBefore);
        file->GotoRecord(7);
      }
      // The append runs whether or not the index opened, so a failed open is exercised too.
      Record(*table).Text("LONG", "added").Append();
      CheckIndexFile(*table, ndx);
    } catch (const std::exception&) {
    }
  }
}

TEST_F(HostileTest, RandomDamageNeverCrashes) {
  std::mt19937 random(2024);
  // Seed 2024 and 120 rounds, with between 1 and 8 damaged bytes in each round.
  for (int round = 0; round < 120; ++round) {
    std::string data = pristine_;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      // Mostly node and tag-header bytes, sometimes the file header.
      size_t at = random() % 4 == 0 ? random() % 2048 : 2048 + random() % (data.size() - 2048);
      // A quarter of the bytes become 0xFF, which pushes counts and page numbers to their largest
      // values.
      data[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random() & 0xFF);
    }
    WriteFileBytes(index_path_, data);
    // Only the absence of a crash or a hang is tested; the verdict and error_ are not looked at.
    Exercise();
  }
}

}  // namespace
}  // namespace xdbf::index::testing
