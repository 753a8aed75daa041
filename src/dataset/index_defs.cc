/*
 * Holds a dataset's index definitions, each an index file or tag name, a key expression and
 * options, with names and expressions trimmed and upper-cased as they are set. Items live behind
 * unique_ptr, so a reference from Add or Items stays valid until that item is deleted or the list
 * cleared.
 */
#include "dataset/index_defs.h"

#include <stdexcept>

#include "platform/text.h"
#include "platform/text_case.h"

namespace xdbf::dataset {

std::string NormalizedIndexText(std::string_view text) {
  return platform::Utf8UpperCase(platform::Trim(text));
}

void TDbfIndexDef::SetIndexFile(std::string_view name) {
  index_file_ = NormalizedIndexText(name);
}

void TDbfIndexDef::SetSortField(std::string_view expression) {
  sort_field_ = NormalizedIndexText(expression);
}

void TDbfIndexDef::Assign(const TDbfIndexDef& other) {
  index_file_ = other.index_file_;
  sort_field_ = other.sort_field_;
  // The target keeps its own from_file_.
  options_ = other.options_;
}

TDbfIndexDef& TDbfIndexDefs::Add() {
  items_.push_back(std::make_unique<TDbfIndexDef>());
  return *items_.back();
}

TDbfIndexDef& TDbfIndexDefs::Items(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("index definition");
  return *items_[static_cast<size_t>(index)];
}

const TDbfIndexDef& TDbfIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("index definition");
  return *items_[static_cast<size_t>(index)];
}

void TDbfIndexDefs::Delete(int index) {
  // Called only for its range check, so a bad index throws before erase.
  Items(index);
  items_.erase(items_.begin() + index);
}

void TDbfIndexDefs::Assign(const TDbfIndexDefs& other) {
  if (&other == this) return;
  items_.clear();
  for (const auto& item : other.items_) Add().Assign(*item);
}

TDbfIndexDef* TDbfIndexDefs::FindByName(std::string_view name) {
  for (const auto& item : items_) {
    // The name is not normalized here, so it matches only text already trimmed and upper-cased.
    if (item->IndexFile() == name) return item.get();
  }
  return nullptr;
}

TDbfIndexDef* TDbfIndexDefs::FindByFields(std::string_view expression) {
  const std::string wanted = NormalizedIndexText(expression);
  if (wanted.empty()) return nullptr;
  for (const auto& item : items_) {
    if (item->SortField() == wanted) return item.get();
  }
  return nullptr;
}

}  // namespace xdbf::dataset
