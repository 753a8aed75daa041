// A cursor over one tag of an index file: the dataset reads a table in key order through
// it. It does not own the index file and must not outlive it.
//
// The cursor owns its place: its tag and where it stands in it (before the first entry, at an
// entry given by its key and record, or after the last). The file walks one path per tag and
// the cursor's steps move it; when anything else has moved it since (another cursor, a search,
// a record change, another tag selected), the cursor selects its tag and finds its entry again
// before it steps, as a shared file's walk does after another process's change. So a search
// through a cursor of its own leaves every other cursor where it was.
//
// The operations are those of every dataset cursor (the physical-order cursor has the same
// ones): physical record number, sequence number and count, next, prior, first, last.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/index_file.h"

namespace xdbf::index {

class TIndexCursor {
 public:
  // Over the file's selected tag, standing where its path stands.
  explicit TIndexCursor(TIndexFile& index_file);

  TIndexFile& IndexFile() const { return index_file_; }
  const std::string& TagName() const { return tag_; }

  // The record of the current key; -1 before the first and after the last.
  int32_t PhysicalNo();
  // Moves to the entry of that record; a record the table does not have changes nothing.
  void SetPhysicalNo(int32_t record);
  // Estimated position: 0 before the first entry, 2147483647 after the last.
  int32_t SequenceNo();
  void SetSequenceNo(int32_t n);
  int32_t SequenceCount();
  bool Next();
  bool Prev();
  void First();
  void Last();
  // key: KeyLength() bytes in the tag's form. A search that finds nothing changes nothing.
  bool Seek(const uint8_t* key, TSearchKeyType mode);
  // The current entry's key, or nullptr before the first and after the last entry.
  const uint8_t* CurrentKey();

  // A search key in the tag's form from a dataset value, written to buffer (at least
  // kKeyBufferSize bytes): a number for a numeric tag, a date-time (or "yyyymmdd" text) for a
  // date tag, or program text (UTF-8), converted to the table's code page and filled with
  // spaces to the key length. Answers the kind of key built: kInteger for a number or a
  // date, kText for text.
  TKeyExpression::TResultKind KeyFromValue(double value, uint8_t* buffer);
  TKeyExpression::TResultKind KeyFromValue(std::string_view text, uint8_t* buffer);

 private:
  // Selects the cursor's tag: false when the file no longer has it.
  bool SelectOwnTag();
  // Selects the tag and, when the path moved since the cursor's last step, returns it to the
  // cursor's place.
  bool ReturnToPlace();
  // Remembers where the path stands now as the cursor's place.
  void KeepPlace();

  TIndexFile& index_file_;
  std::string tag_;
  TIndexFile::TPathPlace place_ = TIndexFile::TPathPlace::kBeforeFirst;
  int64_t record_ = -1;
  std::array<uint8_t, kKeyBufferSize> key_{};
  // The file's count of path moves when the cursor last left the path at its place.
  uint64_t moves_seen_ = 0;
};

}  // namespace xdbf::index
