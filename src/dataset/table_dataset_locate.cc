// TxDbf: Locate and Lookup, through a tag on the key fields when there is one, else by a walk
// over the records the dataset shows.
#include "dataset/table_dataset.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "dataset/index_cursor.h"
#include "dataset/record_buffer.h"
#include "dataset/temp_state.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "index/index_keys.h"
#include "platform/text_case.h"

namespace xdbf::dataset {
namespace {

using db::TDataSetState;

// The first `characters` characters of UTF-8 text.
std::string_view Utf8Prefix(std::string_view text, size_t characters) {
  size_t pos = 0;
  // Each step passes one lead byte and its continuation bytes. For "añb" (bytes 61 C3 B1 62) and 2
  // characters, pos ends at 3, giving "añ".
  while (pos < text.size() && characters > 0) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    --characters;
  }
  return text.substr(0, pos);
}

size_t Utf8Length(std::string_view text) {
  // Only non-continuation bytes are counted, so "añb" has length 3.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

bool TxDbf::Locate(std::string_view key_fields, const db::TVariant& key_values,
                   db::TLocateOptions options) {
  // CheckActive runs only when there is no cursor.
  if (cursor_ == nullptr) CheckActive();
  CheckBrowseMode();
  DoBeforeScroll();
  // located_record_ stays -1 unless a search matches.
  located_record_ = -1;
  bool found = false;
  try {
    found = SearchRecord(key_fields, key_values, options);
  } catch (...) {
    // CursorPosChanged runs whether the search returns or throws, since it may have pointed
    // filter_buffer_ at the scratch buffer.
    CursorPosChanged();
    throw;
  }
  CursorPosChanged();
  // A miss still ran DoBeforeScroll, but DoAfterScroll does not run and the cursor stays put.
  if (!found) return false;
  cursor_->SetPhysicalNo(located_record_);
  Resync({});
  DoAfterScroll();
  return true;
}

db::TVariant TxDbf::Lookup(std::string_view key_fields, const db::TVariant& key_values,
                           std::string_view result_fields) {
  db::TVariant result;
  // A null key, or no cursor, gives an empty variant.
  if (cursor_ == nullptr || key_values.IsNull()) return result;
  // Empty options mean an exact, case-sensitive search.
  if (SearchRecord(key_fields, key_values, {})) {
    // The found record is in filter_buffer_. Its calculated fields are computed there, and field
    // reads then come from it.
    const TTempState calc_state(*this, TDataSetState::dsCalcFields, filter_buffer_);
    CalculateFields(filter_buffer_);
    // A single key given as an array of one compares as that value.
    const db::TVariant& key = key_values.IsArray() && key_values.Elements().size() == 1
                                  ? key_values.Elements()[0]
                                  : key_values;
    // A result is returned only when the found record's key fields equal the key.
    if (key == FieldValues(key_fields)) result = FieldValues(result_fields);
  }
  return result;
}

bool TxDbf::SearchRecord(std::string_view key_fields, const db::TVariant& key_values,
                         db::TLocateOptions options) {
  // The selected tag when its expression is exactly the key fields, through a copy of the
  // dataset's cursor that moves on its own.
  auto* own = dynamic_cast<TDbfIndexCursor*>(cursor_.get());
  // The tag's expression must match key_fields as text, character for character.
  if (own != nullptr && own->IndexFile().Expression() == key_fields) {
    // The search uses a copy so the dataset's own cursor does not move.
    TDbfIndexCursor search(*own);
    return SearchRecordIndexed(search, key_values, options);
  }
  // Else the tag of an index definition on those fields, through a cursor of its own.
  const TDbfIndexDef* def = index_defs_.FindByFields(key_fields);
  const std::string name = def != nullptr ? ResolveIndexName(def->IndexFile()) : std::string();
  index::TIndexFile* file = name.empty() ? nullptr : index::IndexFileByName(*table_, name);
  // When no definition or file covers the fields, the records are walked instead.
  if (file == nullptr) return SearchRecordLinear(key_fields, key_values, options);

  // The file's selected tag is the one its key ranges and single-tag updates follow.
  const std::string kept_tag = file->CurrentName();
  bool found = false;
  try {
    file->UseTag(name);
    TDbfIndexCursor search(*file);
    found = SearchRecordIndexed(search, key_values, options);
  } catch (...) {
    if (!kept_tag.empty()) file->UseTag(kept_tag);
    throw;
  }
  if (!kept_tag.empty()) file->UseTag(kept_tag);
  return found;
}

bool TxDbf::SearchRecordIndexed(TDbfIndexCursor& cursor, const db::TVariant& key_values,
                                db::TLocateOptions options) {
  const db::TVariant* value = &key_values;
  if (key_values.IsArray()) {
    // An array key must have exactly one element. More elements never match.
    if (key_values.Elements().size() != 1) return false;
    value = &key_values.Elements()[0];
  }
  uint8_t key[index::kKeyBufferSize];
  if (!KeyOfValue(cursor, *value, key)) return false;
  const bool partial = options.Contains(db::TLocateOption::loPartialKey);
  // A partial key seeks the first key not below it. Otherwise only an equal key is accepted.
  if (!cursor.Cursor().Seek(
          key, partial ? index::TSearchKeyType::skNotBefore : index::TSearchKeyType::skEqual))
    return false;
  uint8_t* buffer = temp_buffer_.get();
  bool moved = false;
  for (;;) {
    const int32_t record = cursor.PhysicalNo();
    // An absent record ends the search with no match.
    if (record <= 0 || !table_->IsRecordPresent(record)) return false;
    table_->ReadRecord(record, buffer + kRecordImageOffset);
    TRecordBufferHeader::Current(record, cursor.SequenceNo()).Store(buffer);
    // Deleted records are stepped over unless show_deleted_ is set.
    if (show_deleted_ || buffer[kRecordImageOffset] != '*') break;
    if (!cursor.Next()) return false;
    moved = true;
  }
  bool matched = true;
  // After stepping past deleted records, the cursor's key is compared again. A partial search
  // accepts any key not below the searched one, while an exact search needs equality. No current
  // key passes only a partial search.
  if (moved) {
    const uint8_t* current = cursor.Cursor().CurrentKey();
    const int order = current == nullptr ? -1 : cursor.IndexFile().KeyCompare(key, current);
    matched = partial ? order <= 0 : order == 0;
  }
  // filter_buffer_ points at the record read even when it does not match.
  filter_buffer_ = buffer;
  if (matched) located_record_ = cursor.PhysicalNo();
  return matched;
}

bool TxDbf::SearchRecordLinear(std::string_view key_fields, const db::TVariant& key_values,
                               db::TLocateOptions options) {
  std::vector<db::TField*> fields;
  GetFieldList(key_fields, fields);
  const bool single = !key_values.IsArray();
  // A single value needs exactly one field. An array needs one element per field, so "A;B" takes
  // two.
  if (fields.empty() ||
      (single ? fields.size() != 1 : key_values.Elements().size() != fields.size()))
    return false;
  // The walk goes in the dataset's order through a cursor of its own.
  const std::unique_ptr<TVirtualCursor> cursor = cursor_->Clone();
  uint8_t* buffer = temp_buffer_.get();
  filter_buffer_ = buffer;
  // In dsFilter state, field reads reach filter_buffer_, which is the buffer this walk fills.
  const TTempState filter_state(*this, TDataSetState::dsFilter);
  bool matched = false;
  cursor->First();
  table_->BeginWalk();
  // Next runs before each read, so the first record visited is the one after First's position.
  while (!matched && cursor->Next()) {
    const int32_t record = cursor->PhysicalNo();
    // An absent record stops the walk.
    if (record <= 0 || !table_->IsRecordPresent(record)) break;
    table_->ReadRecordAhead(record, buffer + kRecordImageOffset);
    TRecordBufferHeader::Current(record, cursor->SequenceNo()).Store(buffer);
    bool acceptable = show_deleted_ || buffer[kRecordImageOffset] != '*';
    // The filter is applied only while the dataset is filtered.
    if (acceptable && Filtered()) acceptable = ApplyFilter();
    for (size_t i = 0; acceptable && i < fields.size(); ++i) {
      const db::TVariant& value = single ? key_values : key_values.Elements()[i];
      // Only the last key field may match as a partial key.
      acceptable = KeyFieldMatches(*fields[i], value, i + 1 == fields.size(), options);
    }
    matched = acceptable;
  }
  if (matched) located_record_ = cursor->PhysicalNo();
  return matched;
}

bool TxDbf::KeyFieldMatches(db::TField& field, const db::TVariant& value, bool last,
                            db::TLocateOptions options) {
  // Fields other than strings match only by value equality.
  if (dynamic_cast<db::TStringField*>(&field) == nullptr) return field.Value() == value;
  const bool ignore_case = options.Contains(db::TLocateOption::loCaseInsensitive);
  const std::string text = field.AsString();
  const std::string key = value.AsString();
  auto same = [&](std::string_view a, std::string_view b) {
    return ignore_case ? platform::SameTextIgnoreCase(a, b) : a == b;
  };
  if (same(text, key)) return true;
  if (!last || !options.Contains(db::TLocateOption::loPartialKey)) return false;
  // An empty partial key matches any text.
  if (key.empty()) return true;
  const size_t key_length = Utf8Length(key);
  // The key must have fewer characters than the text, since equal text was handled above. With
  // ignore_case, "Smith" against "sm" compares "Sm" to "sm" and matches.
  return key_length < Utf8Length(text) && same(Utf8Prefix(text, key_length), key);
}

}  // namespace xdbf::dataset
