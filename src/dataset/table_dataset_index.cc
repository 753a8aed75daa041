// TxDbf: the index order. Selecting a tag or index file, the index definitions and the
// production file's tags, adding tags, and key ranges on the selected tag.
#include "dataset/table_dataset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dataset/index_cursor.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "index/index_keys.h"
#include "platform/path.h"

namespace xdbf::dataset {
namespace {

using db::TDataSetState;

}  // namespace

void TxDbf::SelectIndex() {
  // Without a cursor, the new order starts at record 1. Otherwise it stays on the current physical
  // record.
  int32_t record = 1;
  if (cursor_ != nullptr) {
    UpdateCursorPos();
    // A negative physical number clamps to 0.
    record = std::max(cursor_->PhysicalNo(), 0);
  }
  cursor_.reset();
  current_index_ = nullptr;
  const std::string name = ResolveIndexName(index_name_);
  // An empty resolved name never looks up a file.
  index::TIndexFile* file = name.empty() ? nullptr : index::IndexFileByName(*table_, name);
  if (file != nullptr) {
    // The tag is chosen before the cursor is built on the file, so the cursor walks that tag.
    file->UseTag(name);
    cursor_ = std::make_unique<TDbfIndexCursor>(*file);
    current_index_ = file;
    // A master link, if any, limits the new tag at once.
    CheckMasterRange();
  } else {
    // A name that selects nothing gives physical order, without a word.
    cursor_ = std::make_unique<TDbfCursor>(*table_);
    // Clearing the name makes IndexName report physical order.
    index_name_.clear();
  }
  cursor_->SetPhysicalNo(record);
  // Buffers are refilled only in browse state. An edit in progress is left alone.
  if (State() == TDataSetState::dsBrowse) Resync({});
}

void TxDbf::OpenIndexDefs(dbf::TDbfFile& table, bool create) {
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const TDbfIndexDef& def = index_defs_.Items(i);
    // Each definition's file is opened, or created when create is true.
    index::OpenIndexFile(table, ResolveIndexName(def.IndexFile()), def.SortField(), create,
                         def.Options());
  }
}

void TxDbf::AddProductionTagDefs() {
  index::TIndexFile* production = index::ProductionIndexFile(*table_);
  // Without a production index file there are no tags to add.
  if (production == nullptr) return;
  // Copied: describing a tag must not disturb the list being walked.
  const std::vector<dbf::TDbfFile::TIndexName> names = table_->IndexNames();
  for (const dbf::TDbfFile::TIndexName& entry : names) {
    // Entries of other files are skipped, as are names already defined, compared after
    // NormalizedIndexText.
    if (entry.file != production || index_defs_.FindByName(NormalizedIndexText(entry.name)))
      continue;
    const index::TTagInfo info = production->DescribeTag(entry.name);
    // An empty name from DescribeTag means the tag could not be described, so it is skipped.
    if (info.name.empty()) continue;
    TDbfIndexDef& def = index_defs_.Add();
    def.SetIndexFile(entry.name);
    def.SetSortField(info.expression);
    // Every tag added gets ixExpression. A distinct tag maps to ixPrimary.
    dbf::TIndexOptions options{dbf::TIndexOption::ixExpression};
    if (info.descending) options += dbf::TIndexOption::ixDescending;
    if (info.unique) options += dbf::TIndexOption::ixUnique;
    if (info.distinct) options += dbf::TIndexOption::ixPrimary;
    def.SetOptions(options);
    def.SetFromFile(true);
  }
}

void TxDbf::DropFileIndexDefs() {
  // The walk runs backwards so that Delete does not shift entries not yet visited.
  for (int i = index_defs_.Count() - 1; i >= 0; --i) {
    const TDbfIndexDef& def = index_defs_.Items(i);
    // Definitions from the file whose name has no extension are removed. Those with an extension
    // stay.
    if (def.FromFile() && platform::ExtractFileExt(def.IndexFile()).empty()) index_defs_.Delete(i);
  }
}

void TxDbf::SetIndexName(std::string_view name) {
  index_name_ = std::string(name);
  // Without a table the name is only stored.
  if (table_ != nullptr) SelectIndex();
}

std::string TxDbf::IndexFieldNames() {
  const TDbfIndexDef* def = index_defs_.FindByName(index_name_);
  // An unknown name gives empty text.
  return def != nullptr ? def->SortField() : std::string();
}

void TxDbf::SetIndexFieldNames(std::string_view fields) {
  const TDbfIndexDef* def = index_defs_.FindByFields(fields);
  // When no definition covers the fields, the empty name selects physical order.
  SetIndexName(def != nullptr ? def->IndexFile() : std::string());
}

void TxDbf::AddTag(std::string_view name, std::string_view expression, dbf::TIndexOptions options,
                   const TTagProgress& progress) {
  CheckActive();
  // create is true, so the tag is built if it does not exist, with progress reported through
  // progress.
  index::OpenIndexFile(*table_, ResolveIndexName(name), std::string(expression), true, options,
                       progress);
  InternalInitFieldDefs();
}

void TxDbf::UpdateIndexDefs() {
  InternalInitFieldDefs();
}

// --- Key ranges ---

void TxDbf::ApplyKeyRange(const uint8_t* low, const uint8_t* high) {
  // With no tag selected, a key range is ignored.
  if (current_index_ == nullptr) return;
  current_index_->SetKeyRange(low, high);
  // After the range changes, the dataset moves to its first record inside it.
  if (Active()) First();
}

void TxDbf::ApplyKeyRange(const db::TVariant& low, const db::TVariant& high) {
  uint8_t low_key[index::kKeyBufferSize];
  uint8_t high_key[index::kKeyBufferSize];
  // If either bound cannot become a key (no index cursor, or an array value), the range is left
  // unchanged.
  if (!KeyOfValue(low, low_key) || !KeyOfValue(high, high_key)) return;
  ApplyKeyRange(low_key, high_key);
}

void TxDbf::CancelKeyRange() {
  if (current_index_ == nullptr) return;
  current_index_->ClearKeyRange();
  // Clearing the range refreshes the dataset instead of moving to its first record.
  if (Active()) Refresh();
}

bool TxDbf::KeyOfValue(const db::TVariant& value, uint8_t* key) {
  // Keys can only be built through an index cursor. In physical order this returns false.
  auto* cursor = dynamic_cast<TDbfIndexCursor*>(cursor_.get());
  return cursor != nullptr && KeyOfValue(*cursor, value, key);
}

bool TxDbf::KeyOfValue(TDbfIndexCursor& cursor, const db::TVariant& value, uint8_t* key) {
  if (value.IsArray()) return false;
  // Zero-filling makes key bytes past the value identical for equal values.
  std::memset(key, 0, index::kKeyBufferSize);
  switch (value.Kind()) {
    case db::TVariant::TKind::vkInteger:
    case db::TVariant::TKind::vkFloat:
    case db::TVariant::TKind::vkDateTime:
      // Integers, floats and dates all become keys through their floating-point value.
      cursor.Cursor().KeyFromValue(value.AsFloat(), key);
      break;
    default:
      // Text is converted to the table's code page and filled with blanks to the key length,
      // as stored keys are.
      cursor.Cursor().KeyFromValue(value.AsString(), key);
      break;
  }
  return true;
}

}  // namespace xdbf::dataset
