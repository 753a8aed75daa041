// Randomised changes through the table's record paths, checked after every batch against a
// sorted in-memory model of each tag and against the independent file check.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "index_fixture.h"

namespace xdbf::index::testing {
namespace {

using xdbf::testing::TempDir;

// kUnique keeps an entry only for the first record with a key and accepts the others silently.
// kDistinct, created with ixPrimary, refuses such appends and edits instead, and leaves deleted
// records out.
enum class Kind { kNormal, kUnique, kDistinct };

// The model's copy of one record. Text fields are kept padded to their widths, so comparisons
// match the stored keys.
struct ModelRecord {
  std::string family;  // C(100)
  std::string code;    // C(6)
  double num = 0;      // N(9,2)
  bool deleted = false;
};

// One tag as the model sees it: how a record's key orders, and the insertion stamps that order
// equal keys (a key that changes is inserted again, after the equal keys already there).
struct ModelTag {
  std::string name;
  std::string expression;
  Kind kind = Kind::kNormal;
  bool descending = false;
  bool numeric = false;
  int prefix = 0;                         // SUBSTR(FAMILY,1,prefix) when > 0
  std::map<int64_t, int64_t> stamp;       // record -> stamp, for records with an entry
  std::map<std::string, int64_t> holder;  // unique/distinct: key text -> record

  // A prefix tag takes the first prefix characters of FAMILY. The names CODE, CODEU and CODED take
  // CODE, and every other name takes FAMILY, so a new text tag on CODE needs one of those names.
  std::string TextKey(const ModelRecord& r) const {
    if (prefix > 0) return r.family.substr(0, static_cast<size_t>(prefix));
    if (name == "CODE" || name == "CODEU" || name == "CODED") return r.code;
    return r.family;
  }
  // The identity of a key for unique and distinct tags. A number is written with two decimals to
  // match the N(9,2) field; -3.1, for example, becomes "-3.10".
  std::string KeyId(const ModelRecord& r) const {
    if (numeric) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", r.num);
      return text;
    }
    return TextKey(r);
  }
  // Negative, zero, positive in the tag's order.
  int Compare(const ModelRecord& a, const ModelRecord& b) const {
    int c;
    if (numeric) {
      c = a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
    } else {
      c = TextKey(a).compare(TextKey(b));
      c = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Descending reverses the sign, but Order still breaks ties by ascending stamp, so equal keys
    // keep insertion order in both directions.
    return descending ? -c : c;
  }
};

// Cuts or pads with spaces to the width, the way a C field stores short text; Pad("ab", 4) gives
// "ab  ".
std::string Pad(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// Holds each record's current fields and, for each tag, which records have an entry and in which
// insertion order. One stamp counter serves all tags, so stamps only grow.
class Model {
 public:
  explicit Model(std::vector<ModelTag> tags) : tags_(std::move(tags)) {}

  // False when a distinct tag refuses the record (nothing changes then).
  bool Append(int64_t record, const ModelRecord& r) {
    // A live record whose key a distinct tag already holds is refused before anything changes. A
    // deleted record passes here, and Insert then keeps it out of the distinct tag.
    for (const ModelTag& tag : tags_)
      if (tag.kind == Kind::kDistinct && !r.deleted && tag.holder.count(tag.KeyId(r))) return false;
    records_[record] = r;
    // In unique and distinct tags the record gets an entry only if its key is still free.
    for (ModelTag& tag : tags_) Insert(tag, record, r, true);
    return true;
  }

  // Tags change in slot order; when a distinct tag refuses the new key, the tags before it
  // (and the refusing one) change back, which inserts their old keys again.
  bool Edit(int64_t record, const ModelRecord& changed) {
    // The old fields are copied, because undoing a refused edit needs them after the tags have
    // changed.
    const ModelRecord old = records_.at(record);
    size_t refusing = tags_.size();
    // This pass finds the first distinct tag whose key would change to one another record holds. A
    // tag whose key does not change never refuses.
    for (size_t i = 0; i < tags_.size(); ++i) {
      const ModelTag& tag = tags_[i];
      if (tag.kind != Kind::kDistinct || tag.Compare(old, changed) == 0) continue;
      auto it = tag.holder.find(tag.KeyId(changed));
      if (it != tag.holder.end() && it->second != record) {
        refusing = i;
        break;
      }
    }
    // Tags from slot 0 through the refusing one change, and later tags are never touched. With
    // three tags and a refusal in slot 1, slots 0 and 1 change and slot 2 keeps its entry.
    const size_t upto = refusing < tags_.size() ? refusing + 1 : tags_.size();
    for (size_t i = 0; i < upto; ++i) {
      ModelTag& tag = tags_[i];
      if (tag.Compare(old, changed) == 0) continue;
      Remove(tag, record, old);
      // The refusing tag only loses its old entry here. The undo pass gives it back.
      if (i != refusing) Insert(tag, record, changed, false);
    }
    if (refusing == tags_.size()) {
      // records_ changes only on success, so after a refusal the record keeps its old fields.
      records_[record] = changed;
      return true;
    }
    // The undo runs in reverse slot order. Each changed tag drops the new key and takes the old
    // one back with a fresh stamp, so the record now follows equal keys it used to precede.
    for (size_t i = upto; i-- > 0;) {
      ModelTag& tag = tags_[i];
      if (tag.Compare(old, changed) == 0) continue;
      if (i != refusing) Remove(tag, record, changed);
      Insert(tag, record, old, false);
    }
    return false;
  }

  // Records that existed before the tags: the tags are then filled in record order.
  void AppendBeforeTags(int64_t record, const ModelRecord& r) { records_[record] = r; }
  // Stamps are handed out tag by tag in record-number order. Among equal keys, lower record
  // numbers therefore come first, and the tags the table builds must show the same order.
  void FillTags() {
    for (ModelTag& tag : tags_)
      for (const auto& [record, r] : records_) Insert(tag, record, r, true);
  }

  // Only distinct tags drop the entry, which frees its key for another record. Other tags keep
  // deleted records.
  void MarkDeleted(int64_t record) {
    for (ModelTag& tag : tags_)
      if (tag.kind == Kind::kDistinct) Remove(tag, record, records_.at(record));
    records_[record].deleted = true;
  }

  // The records with an entry, sorted by the tag's comparison with ties broken by stamp. This is
  // what a forward walk must return.
  std::vector<int64_t> Order(const ModelTag& tag) const {
    std::vector<int64_t> out;
    for (const auto& [record, stamp] : tag.stamp) out.push_back(record);
    std::sort(out.begin(), out.end(), [&](int64_t a, int64_t b) {
      int c = tag.Compare(records_.at(a), records_.at(b));
      if (c != 0) return c < 0;
      return tag.stamp.at(a) < tag.stamp.at(b);
    });
    return out;
  }

  const std::vector<ModelTag>& Tags() const { return tags_; }
  const std::map<int64_t, ModelRecord>& Records() const { return records_; }

 private:
  void Insert(ModelTag& tag, int64_t record, const ModelRecord& r, bool deleted_rule) {
    // deleted_rule is false in Edit, where a deleted record would enter a distinct tag. Step never
    // edits deleted records while a distinct tag exists.
    if (tag.kind == Kind::kDistinct && deleted_rule && r.deleted) return;
    if (tag.kind != Kind::kNormal) {
      // When the key is already held, a unique or distinct tag gives the record no entry and no
      // stamp.
      if (tag.holder.count(tag.KeyId(r))) return;
      tag.holder[tag.KeyId(r)] = record;
    }
    tag.stamp[record] = next_stamp_++;
  }
  void Remove(ModelTag& tag, int64_t record, const ModelRecord& r) {
    // Nothing happens for a record without an entry. In a unique or distinct tag, the entry is
    // removed only when this record holds that key.
    if (!tag.stamp.count(record)) return;
    if (tag.kind != Kind::kNormal) {
      auto it = tag.holder.find(tag.KeyId(r));
      if (it == tag.holder.end() || it->second != record) return;
      tag.holder.erase(it);
    }
    tag.stamp.erase(record);
  }

  std::vector<ModelTag> tags_;
  std::map<int64_t, ModelRecord> records_;
  int64_t next_stamp_ = 0;
};

// Drives one table and its index in step with a Model. Each change is made on the table first and
// then on the model, and Verify compares the two. The generator is seeded, so a failing run
// repeats exactly.
class Scenario {
 public:
  Scenario(uint32_t seed, std::vector<ModelTag> tags, Mode mode, const std::string& index_name,
           int records_before_tags = 0)
      : random_(seed), model_(std::move(tags)) {
    // An empty name puts each tag into the table's production index under its own name; otherwise
    // every tag goes into the named file.
    index_name_ = index_name.empty() ? "" : dir_.File(index_name);
    path_ = dir_.File("MODEL.dbf");
    CreateTable(path_, {{"FAMILY", 'C', 100}, {"CODE", 'C', 6}, {"NUM", 'N', 9, 2}},
                dbf::TXBaseVersion::xBaseIV, 201);
    table_ = OpenTable(path_, Mode::ExclusiveOpen);
    // Records made before any tag exists, one in ten deleted. The model takes them in record
    // order, and FillTags stamps them before the tags are opened over the existing data.
    for (int i = 0; i < records_before_tags; ++i) {
      ModelRecord r = RandomRecord();
      r.family = Pad(r.family, 100);
      r.code = Pad(r.code, 6);
      r.deleted = Pick(10) == 0;
      Record image(*table_);
      Fill(image, r);
      model_.AppendBeforeTags(image.Append(), r);
    }
    model_.FillTags();
    for (const ModelTag& tag : model_.Tags()) {
      TIndexOptions options;
      if (tag.descending) options += TIndexOption::ixDescending;
      if (tag.kind == Kind::kUnique) options += TIndexOption::ixUnique;
      if (tag.kind == Kind::kDistinct) options += TIndexOption::ixPrimary;
      file_ = OpenIndexFile(*table_, index_name_.empty() ? tag.name : index_name_, tag.expression,
                            true, options);
    }
    // For shared access the table is reopened in that mode once the tags exist. A named file is
    // opened again explicitly, while the production file is looked up from the table.
    if (mode != Mode::ExclusiveOpen) {
      table_.reset();
      table_ = OpenTable(path_, mode);
      if (!index_name_.empty()) OpenIndexFile(*table_, index_name_, "", false, {});
      file_ = index_name_.empty() ? ProductionIndexFile(*table_)
                                  : IndexFileByName(*table_, index_name_);
    }
    EXPECT_NE(file_, nullptr);
  }

  // A family is a stem plus 0 to 39, and one in four gets up to 59 extra x's, at most 70
  // characters before padding. A code is a letter A to F plus a number below distinct_range_. A
  // number lies between -100.00 and 100.00 in cents, and one in eight is forced to zero so equal
  // keys are common.
  ModelRecord RandomRecord() {
    static const char* stems[] = {"ivanov", "petrov",  "sidorov", "kuznetsov", "smirnov",
                                  "popov",  "lebedev", "kozlov",  "novikov",   "morozov"};
    ModelRecord r;
    r.family = std::string(stems[Pick(10)]) + std::to_string(Pick(40));
    if (Pick(4) == 0) r.family += std::string(static_cast<size_t>(Pick(60)), 'x');
    r.code =
        std::string(1, static_cast<char>('A' + Pick(6))) + std::to_string(Pick(distinct_range_));
    r.num = static_cast<double>(static_cast<int>(Pick(20001)) - 10000) / 100.0;
    if (Pick(8) == 0) r.num = 0;
    return r;
  }

  void Fill(Record& image, const ModelRecord& r) {
    image.Text("FAMILY", r.family).Text("CODE", r.code).Number("NUM", r.num).Deleted(r.deleted);
  }

  void Step() {
    // Out of 100 steps, 55 append (always when the table is empty), 35 edit a random record and 10
    // delete one.
    const int choice = Pick(100);
    const int64_t count = table_->RecordCount();
    if (choice < 55 || count == 0) {
      ModelRecord r = RandomRecord();
      r.family = Pad(r.family, 100);
      r.code = Pad(r.code, 6);
      r.deleted = Pick(20) == 0;
      Record image(*table_);
      Fill(image, r);
      bool refused = false;
      int64_t record = 0;
      try {
        record = image.Append();
      } catch (const dbf::EDbfError& error) {
        refused = true;
        // The only acceptable refusal of an append is a key violation.
        EXPECT_NE(std::string(error.what()).find("Key violation"), std::string::npos)
            << error.what();
      }
      if (!refused) {
        EXPECT_TRUE(model_.Append(record, r)) << "appended a record a distinct tag must refuse";
      } else {
        // A refused append got no record number. count + 1 is the number it would have taken; the
        // model must refuse it too and stay unchanged.
        EXPECT_FALSE(model_.Append(count + 1, r)) << "refused a record with a free key";
      }
    } else if (choice < 90) {
      const int64_t record = 1 + Pick(static_cast<int>(count));
      ModelRecord changed = model_.Records().at(record);
      // Skipped, because Model::Edit would insert a deleted record into a distinct tag.
      if (changed.deleted && HasDistinct()) return;
      ModelRecord fresh = RandomRecord();
      switch (Pick(4)) {
        case 0:
          changed.family = Pad(fresh.family, 100);
          break;
        case 1:
          changed.code = Pad(fresh.code, 6);
          break;
        case 2:
          changed.num = fresh.num;
          break;
        default:
          changed.family = Pad(fresh.family, 100);
          changed.code = Pad(fresh.code, 6);
          changed.num = fresh.num;
      }
      bool refused = false;
      try {
        Edit(*table_, record, [&](Record& image) { Fill(image, changed); });
      } catch (const dbf::EDbfError& error) {
        refused = true;
        // After a refused edit the record is unlocked, so later steps can lock it again.
        table_->UnlockRecord(record);
        EXPECT_NE(std::string(error.what()).find("Key violation"), std::string::npos)
            << error.what();
      }
      // The model must reach the same verdict as the table: accept when the table accepted, refuse
      // when it refused.
      bool accepted = model_.Edit(record, changed);
      EXPECT_EQ(accepted, !refused) << "record " << record;
    } else {
      const int64_t record = 1 + Pick(static_cast<int>(count));
      // A record already deleted is left as it is; the model would otherwise remove its distinct
      // entries twice.
      if (model_.Records().at(record).deleted) return;
      testing::MarkDeleted(*table_, record);
      model_.MarkDeleted(record);
    }
  }

  // Moves every record's FAMILY key to the far end of the tree in random order, which empties
  // and unlinks the nodes at the other end as it goes.
  void MoveAllKeys(const std::string& prefix) {
    std::vector<int64_t> order;
    for (const auto& [record, r] : model_.Records()) order.push_back(record);
    std::shuffle(order.begin(), order.end(), random_);
    int done = 0;
    for (int64_t record : order) {
      ModelRecord changed = model_.Records().at(record);
      // Record numbers make the new keys distinct; record 17, for example, becomes "zz17" padded
      // to 100.
      changed.family = Pad(prefix + std::to_string(record), 100);
      Edit(*table_, record, [&](Record& image) { Fill(image, changed); });
      model_.Edit(record, changed);
      // Verify runs every 300 edits while the keys move, so a broken unlink is caught close to
      // where it happens.
      if (++done % 300 == 0) {
        Verify(prefix + " after " + std::to_string(done));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    Verify(prefix + " done");
  }

  void Verify(const std::string& when) {
    for (const ModelTag& tag : model_.Tags()) {
      const std::string name = index_name_.empty() ? tag.name : index_name_;
      std::vector<int64_t> expected = model_.Order(tag);
      // The forward walk must equal Order and the backward walk its reverse. An ASSERT only leaves
      // Verify, so callers test HasFatalFailure.
      ASSERT_EQ(Walk(*file_, name), expected) << tag.name << " " << when;
      std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(WalkBack(*file_, name), expected) << tag.name << " " << when;
    }
    // The independent file check runs after the walks, and the deepest tag it reports is kept for
    // the depth expectations.
    TIndexCheck check = CheckIndexFile(*table_, file_->FileName());
    ASSERT_TRUE(check.ok()) << when << "\n" << Describe(check);
    for (const TTagCheck& tag : check.tags) max_depth_ = std::max(max_depth_, tag.depth);
  }

  int MaxDepth() const { return max_depth_; }
  void SetDistinctRange(int range) { distinct_range_ = range; }

 private:
  // n must be positive. The edit and delete branches run only when count is at least 1.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  bool HasDistinct() const {
    for (const ModelTag& tag : model_.Tags())
      if (tag.kind == Kind::kDistinct) return true;
    return false;
  }

  TempDir dir_;
  std::mt19937 random_;
  Model model_;
  std::string index_name_;
  std::string path_;
  std::unique_ptr<TDbfFile> table_;
  TIndexFile* file_ = nullptr;
  int max_depth_ = 0;
  int distinct_range_ = 100;
};

ModelTag Tag(std::string name, std::string expression) {
  ModelTag tag;
  tag.name = std::move(name);
  tag.expression = std::move(expression);
  return tag;
}

// Five tags: FAMILY ascending, NUM ascending, CODE descending, a two-character FAMILY prefix with
// many equal keys, and NUM descending.
std::vector<ModelTag> NormalTags() {
  std::vector<ModelTag> tags;
  tags.push_back(Tag("FAMILY", "FAMILY"));
  ModelTag num = Tag("NUM", "NUM");
  num.numeric = true;
  tags.push_back(num);
  ModelTag code = Tag("CODE", "CODE");
  code.descending = true;
  tags.push_back(code);
  ModelTag start = Tag("START", "SUBSTR(FAMILY,1,2)");
  start.prefix = 2;
  tags.push_back(start);
  ModelTag down = Tag("NUMDOWN", "NUM");
  down.numeric = true;
  down.descending = true;
  tags.push_back(down);
  return tags;
}

TEST(IndexModel, ManyChangesInSeveralTagsMatchTheSortedModel) {
  // 3000 steps in 15 batches with seed 12345. The trees must reach depth 3 along the way.
  Scenario scenario(12345, NormalTags(), Mode::ExclusiveOpen, "");
  for (int batch = 0; batch < 15; ++batch) {
    for (int i = 0; i < 200; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(scenario.MaxDepth(), 3);
}

// Tags made over existing records are filled from sorted keys with packed nodes; later changes
// go through the ordinary paths.
TEST(IndexModel, TagsFilledFromExistingRecordsMatchTheModel) {
  std::vector<ModelTag> tags = NormalTags();
  ModelTag unique = Tag("CODEU", "CODE");
  unique.kind = Kind::kUnique;
  tags.push_back(unique);
  // 2500 records exist before the tags, which include a unique tag on CODE. They are checked once
  // straight after the build and then after four batches of ordinary changes.
  Scenario scenario(8080, tags, Mode::ExclusiveOpen, "", 2500);
  scenario.Verify("filled");
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_GE(scenario.MaxDepth(), 3);
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 200; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(IndexModel, MovingEveryKeyEmptiesAndRefillsTheTree) {
  std::vector<ModelTag> tags;
  tags.push_back(Tag("FAMILY", "FAMILY"));
  ModelTag down = Tag("START", "SUBSTR(FAMILY,1,2)");
  down.prefix = 2;
  down.descending = true;
  tags.push_back(down);
  // After 1200 steps every key moves to the end with "zz" and then to the start with "aa". The
  // descending prefix tag sees each move go the opposite way.
  Scenario scenario(31337, tags, Mode::ExclusiveOpen, "");
  for (int i = 0; i < 1200; ++i) scenario.Step();
  scenario.Verify("filled");
  scenario.MoveAllKeys("zz");
  if (::testing::Test::HasFatalFailure()) return;
  scenario.MoveAllKeys("aa");
  EXPECT_GE(scenario.MaxDepth(), 3);
}

TEST(IndexModel, SharedAccessKeepsTheSameOrder) {
  // The same tags, but the table is reopened with ReadWriteOpen before any change.
  Scenario scenario(777, NormalTags(), Mode::ReadWriteOpen, "");
  for (int batch = 0; batch < 5; ++batch) {
    for (int i = 0; i < 200; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(IndexModel, UniqueAndDistinctTagsKeepOneRecordPerKey) {
  std::vector<ModelTag> tags;
  tags.push_back(Tag("FAMILY", "FAMILY"));
  ModelTag unique = Tag("CODEU", "CODE");
  unique.kind = Kind::kUnique;
  tags.push_back(unique);
  ModelTag distinct = Tag("CODED", "CODE");
  distinct.kind = Kind::kDistinct;
  distinct.descending = true;
  tags.push_back(distinct);
  Scenario scenario(4242, tags, Mode::ExclusiveOpen, "");
  // Six letters times 400 numbers give 2400 codes, so repeated keys happen without refusing most
  // appends.
  scenario.SetDistinctRange(400);
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 200; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(IndexModel, SingleIndexFileWithSmallNodesGrowsDeep) {
  std::vector<ModelTag> tags;
  tags.push_back(Tag("FAMILY", "FAMILY"));
  // All 1200 steps go into one .ndx file, which must reach depth 4.
  Scenario scenario(99, tags, Mode::ExclusiveOpen, "model.ndx");
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 150; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(scenario.MaxDepth(), 4);
}

TEST(IndexModel, NumericSingleIndexUsesDoubles) {
  std::vector<ModelTag> tags;
  ModelTag num = Tag("NUM", "NUM");
  num.numeric = true;
  num.descending = true;
  tags.push_back(num);
  // A descending numeric tag in a .ndx file, changed through a table opened with ReadWriteOpen.
  Scenario scenario(5, tags, Mode::ReadWriteOpen, "num.ndx");
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 150; ++i) scenario.Step();
    scenario.Verify("after batch " + std::to_string(batch));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace xdbf::index::testing
