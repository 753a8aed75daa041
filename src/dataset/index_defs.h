// A dataset's index definitions: which index files and tags to open with the table, and the
// tags of its production index file as the dataset found them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table_index.h"

namespace xdbf::dataset {

class TDbfIndexDef {
 public:
  // A tag name, or an index file name with its extension; kept trimmed and upper-cased.
  const std::string& IndexFile() const { return index_file_; }
  void SetIndexFile(std::string_view name);
  // The key expression; kept trimmed and upper-cased.
  const std::string& SortField() const { return sort_field_; }
  void SetSortField(std::string_view expression);
  dbf::TIndexOptions Options() const { return options_; }
  void SetOptions(dbf::TIndexOptions options) { options_ = options; }
  // Made from a tag of the production file at open; such definitions go at close.
  bool FromFile() const { return from_file_; }
  void SetFromFile(bool on) { from_file_ = on; }
  // Copies IndexFile, SortField and Options.
  void Assign(const TDbfIndexDef& other);

 private:
  std::string index_file_;
  std::string sort_field_;
  dbf::TIndexOptions options_;
  bool from_file_ = false;
};

class TDbfIndexDefs {
 public:
  TDbfIndexDefs() = default;
  TDbfIndexDefs(const TDbfIndexDefs&) = delete;
  TDbfIndexDefs& operator=(const TDbfIndexDefs&) = delete;

  TDbfIndexDef& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises std::out_of_range outside 0..Count()-1.
  TDbfIndexDef& Items(int index);
  const TDbfIndexDef& Items(int index) const;
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Replaces the items by copies of the other collection's.
  void Assign(const TDbfIndexDefs& other);
  // The first definition whose IndexFile is exactly the name, or nullptr.
  TDbfIndexDef* FindByName(std::string_view name);
  // The first definition whose SortField equals the expression trimmed and upper-cased, or
  // nullptr (always for an empty expression).
  TDbfIndexDef* FindByFields(std::string_view expression);

 private:
  std::vector<std::unique_ptr<TDbfIndexDef>> items_;
};

// Trimmed (characters below 33 at both ends) and upper-cased, as definitions keep names.
std::string NormalizedIndexText(std::string_view text);

}  // namespace xdbf::dataset
