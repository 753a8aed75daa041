// The vocabulary of the data-access framework: dataset states, fetch modes and results,
// bookmark flags, notifications between datasets and their data sources, and option sets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dbf/field_types.h"

namespace xdbf::db {

using dbf::TFieldType;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
};

// A record is being changed: edited, or inserted.
constexpr bool IsEditing(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

// Field values may be written: while editing, or while the dataset fills a buffer of its own.
constexpr bool IsWriteState(TDataSetState state) {
  return IsEditing(state) || state == TDataSetState::dsSetKey ||
         state == TDataSetState::dsCalcFields || state == TDataSetState::dsFilter ||
         state == TDataSetState::dsNewValue;
}

// What GetRecord is asked to fetch, and what it answers.
enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, before the first, after the last, or new.
enum class TBookmarkFlag : int32_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// Notifications from a dataset to its data sources and their links.
enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
};

// A small set of enumeration values, as the framework's option sets are.
template <typename E>
class TSmallSet {
 public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<E> values) {
    for (E value : values) bits_ |= Bit(value);
  }
  constexpr bool Contains(E value) const { return (bits_ & Bit(value)) != 0; }
  constexpr TSmallSet& operator+=(E value) {
    bits_ |= Bit(value);
    return *this;
  }
  constexpr TSmallSet& operator-=(E value) {
    bits_ &= ~Bit(value);
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TSmallSet&) const = default;

 private:
  static constexpr uint32_t Bit(E value) { return 1u << static_cast<unsigned>(value); }
  uint32_t bits_ = 0;
};

enum class TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSmallSet<TLocateOption>;

enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSmallSet<TFilterOption>;

// Resync: rmExact insists on the cursor's record, rmCenter puts it in the middle of the buffers.
enum class TResyncOption { rmExact, rmCenter };
using TResyncMode = TSmallSet<TResyncOption>;

// A bookmark's bytes; empty for no bookmark.
using TBookmark = std::vector<uint8_t>;

}  // namespace xdbf::db
