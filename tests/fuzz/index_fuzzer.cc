// A production index (.mdx) from the input beside a small valid table. Every tag is walked
// both ways, sought, ranged and positioned; the index check runs over the file; then records
// are appended, edited and deleted through the table, which keeps its tags in step.
//
// Beyond the sanitizers' findings: every walk ends, the check never raises, and a file the
// check finds sound stays sound through the table's changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "fuzz_support.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "platform/exceptions.h"

namespace xdbf::fuzz {
namespace {

using dbf::TDbfFile;
using Mode = dbf::TPagedFileMode;

struct Fixture {
  std::string table_path = WorkFile("idx.dbf");
  std::string index_path = WorkFile("idx.mdx");
  std::string table_bytes;
};

const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    index::RegisterIndexEngine();
    Fixture made;
    BuildIndexTable(made.table_path);
    made.table_bytes = ReadFile(made.table_path);
    return made;
  }();
  return fixture;
}

std::vector<std::vector<uint8_t>> RecordImages(TDbfFile& table) {
  std::vector<std::vector<uint8_t>> images;
  for (int64_t r = 1; r <= table.RecordCount(); ++r) {
    images.emplace_back(table.RecordSize());
    table.ReadRecord(r, images.back().data());
  }
  return images;
}

// Every entry takes bytes of the file, so a walk with more steps than the file has bytes goes
// round a loop of nodes and would never end.
void WalkBothWays(index::TIndexFile& file, size_t file_size) {
  for (bool forward : {true, false}) {
    std::string records;
    size_t steps = 0;
    forward ? file.MoveFirst() : file.MoveLast();
    while (forward ? file.MoveNext() : file.MovePrior()) {
      if (records.size() < 200) records += std::to_string(file.RecordNumber()) + " ";
      file.CurrentKey();
      if (++steps > file_size + 64) Fail("a walk does not end: records " + records + "...");
    }
  }
}

void ExerciseTag(index::TIndexFile& file, const std::string& tag,
                 const std::vector<std::vector<uint8_t>>& images, size_t file_size) {
  file.UseTag(tag);
  file.DescribeTag(tag);
  WalkBothWays(file, file_size);

  // Keys as the tag builds them from records, and keys no record has.
  std::vector<std::vector<uint8_t>> keys;
  for (size_t r = 0; r < images.size(); r += 7) {
    const uint8_t* key = file.BuildKey(images[r].data());
    keys.emplace_back(key, key + index::kKeyBufferSize);
  }
  for (uint8_t fill : {uint8_t{0}, uint8_t{'k'}, uint8_t{0xFF}})
    keys.emplace_back(index::kKeyBufferSize, fill);
  if (file.KeyType() == 'N' || file.KeyType() == 'F') {
    const double number = 1000;
    const uint8_t* encoded = file.EncodeNumber(&number, index::TKeyExpression::TResultKind::kFloat);
    keys.emplace_back(encoded, encoded + index::kDecimalKeyLength);
    keys.back().resize(index::kKeyBufferSize);
  }

  for (const std::vector<uint8_t>& key : keys)
    for (auto mode : {index::TSearchKeyType::skEqual, index::TSearchKeyType::skNotBefore,
                      index::TSearchKeyType::skAfter})
      if (file.SeekKey(key.data(), mode)) file.MoveNext();

  for (int64_t record : {int64_t{1}, int64_t{20}, static_cast<int64_t>(images.size()), int64_t{0},
                         int64_t{-1}, int64_t{1} << 40})
    file.GotoRecord(record);
  for (int n : {0, 1, 5, 1000, 2147483647}) {
    file.SetSequenceNo(n);
    file.SequenceNo();
  }
  file.SequenceCount();

  file.SetKeyRange(keys[0].data(), keys[1 % keys.size()].data());
  WalkBothWays(file, file_size);
  file.SuspendRange();
  file.ResumeRange();
  file.ClearKeyRange();
}

std::string Describe(const index::TIndexCheck& check) {
  std::string text;
  for (const std::string& problem : check.problems) text += problem + "; ";
  for (const index::TTagCheck& tag : check.tags)
    for (const std::string& problem : tag.problems) text += tag.name + ": " + problem + "; ";
  return text;
}

index::TIndexCheck Check(TDbfFile& table, const Fixture& fixture) {
  try {
    return index::CheckIndexFile(table, fixture.index_path);
  } catch (const std::exception& e) {
    Fail(std::string("the index check raised: ") + e.what());
  }
}

// Answers whether the file passed the check.
bool ReadAndCheck(const Fixture& fixture, size_t file_size) {
  auto table = OpenTable(fixture.table_path, Mode::ReadOnly);
  index::TIndexFile* file = index::ProductionIndexFile(*table);
  const std::vector<std::vector<uint8_t>> images = RecordImages(*table);
  if (file != nullptr) {
    try {
      for (const std::string& tag : file->TagNames()) ExerciseTag(*file, tag, images, file_size);
    } catch (const platform::Exception&) {
      // A damaged tag may refuse; the check below still looks at every tag.
    }
  }
  return Check(*table, fixture).ok();
}

void ChangeRecords(const Fixture& fixture, bool was_sound) {
  auto table = OpenTable(fixture.table_path, Mode::ExclusiveOpen);
  std::vector<uint8_t> image(table->RecordSize());
  try {
    for (int i = 0; i < 3; ++i) {
      table->InitRecord(image.data());
      const std::string name = "fuzz" + std::to_string(i);
      table->WriteFieldValue(0, dbf::TFieldType::ftString, name.c_str(), image.data());
      table->AppendRecord(image.data());
    }
    table->LockRecordForEdit(2, image.data());
    table->WriteFieldValue(0, dbf::TFieldType::ftString, "edited", image.data());
    table->WriteEditedRecord(2, image.data());
    table->LockRecordForEdit(3, image.data());
    table->NotifyRecordDeleted(3, image.data());
    image[0] = '*';
    table->WriteRecord(3, image.data());
    table->UnlockRecord(3);
  } catch (const platform::Exception&) {
    // A key violation of a unique tag (undone on every tag), or damage met while changing
    // the file.
  }
  const index::TIndexCheck after = Check(*table, fixture);
  if (was_sound && !after.ok())
    Fail("a sound index file broke under record changes: " + Describe(after));
}

}  // namespace
}  // namespace xdbf::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace xdbf::fuzz;
  const Fixture& fixture = TheFixture();
  WriteFile(fixture.table_path, fixture.table_bytes);
  WriteFile(fixture.index_path, std::span(data, size));
  bool sound = false;
  try {
    sound = ReadAndCheck(fixture, size);
  } catch (const xdbf::platform::Exception&) {
    return 0;  // the table refused its index file
  }
  try {
    ChangeRecords(fixture, sound);
  } catch (const xdbf::platform::Exception&) {
    // Opening for writing may refuse what reading accepted (a locale mismatch, say).
  }
  return 0;
}
