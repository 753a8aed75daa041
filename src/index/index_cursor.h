// A cursor over the selected tag of one index file: the dataset reads a table in key order
// through it. It does not own the index file, and it lives while the dataset keeps the tag
// selected.
//
// The operations are those of every dataset cursor (the physical-order cursor has the same
// ones): physical record number, sequence number and count, next, prior, first, last.
#pragma once

#include <cstdint>
#include <string_view>

#include "index/index_file.h"

namespace xdbf::index {

class TIndexCursor {
 public:
  explicit TIndexCursor(TIndexFile& index_file) : index_file_(index_file) {}

  TIndexFile& IndexFile() const { return index_file_; }

  // The record of the current key; -1 before the first and after the last.
  int32_t PhysicalNo() const { return static_cast<int32_t>(index_file_.RecordNumber()); }
  // Moves to the entry of that record; a record the table does not have changes nothing.
  void SetPhysicalNo(int32_t record) { index_file_.GotoRecord(record); }
  // Estimated position: 0 before the first entry, 2147483647 after the last.
  int32_t SequenceNo() { return index_file_.SequenceNo(); }
  void SetSequenceNo(int32_t n) { index_file_.SetSequenceNo(n); }
  int32_t SequenceCount() const { return index_file_.SequenceCount(); }
  bool Next() { return index_file_.MoveNext(); }
  bool Prev() { return index_file_.MovePrior(); }
  void First() { index_file_.MoveFirst(); }
  void Last() { index_file_.MoveLast(); }

  // A search key in the tag's form from a dataset value, written to buffer (at least
  // kKeyBufferSize bytes): a number for a numeric tag, a date-time (or "yyyymmdd" text) for a
  // date tag, or program text (UTF-8), converted to the table's code page and filled with
  // spaces to the key length. Answers the kind of key built: kInteger for a number or a
  // date, kText for text.
  TKeyExpression::TResultKind KeyFromValue(double value, uint8_t* buffer);
  TKeyExpression::TResultKind KeyFromValue(std::string_view text, uint8_t* buffer);

 private:
  TIndexFile& index_file_;
};

}  // namespace xdbf::index
