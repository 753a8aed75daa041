/*
 * Keeps one cursor's own place in a tag of an index file whose single walk per tag is shared with
 * other cursors and callers. Each step first calls ReturnToPlace, or only SelectOwnTag for moves
 * that do not depend on the old place, then lets the file move and ends with KeepPlace. KeepPlace
 * records the place, record, key and the file's move counter. While moves_seen_ equals the file's
 * PathMoves, nobody else has touched the path and no search back is needed. The KeyFromValue pair
 * builds search keys in the tag's form from dataset values.
 */
#include "index/index_cursor.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "dbf/dbf_file.h"
#include "platform/date_time.h"

namespace xdbf::index {

TIndexCursor::TIndexCursor(TIndexFile& index_file) : index_file_(index_file) {
  // With no selected tag, tag_ stays empty, so every later call fails in SelectOwnTag and answers
  // -1, 0, false or nullptr.
  if (index_file_.SelectedTag() >= 0) tag_ = index_file_.CurrentName();
  KeepPlace();
}

bool TIndexCursor::SelectOwnTag() {
  if (tag_.empty()) return false;
  // Only a move of some path can have selected another tag.
  if (index_file_.PathMoves() == moves_seen_) return true;
  if (index_file_.SelectedTag() < 0 || index_file_.CurrentName() != tag_) index_file_.UseTag(tag_);
  // Checked again after UseTag, since the name may no longer exist in the file.
  return index_file_.SelectedTag() >= 0 && index_file_.CurrentName() == tag_;
}

bool TIndexCursor::ReturnToPlace() {
  // Measured before SelectOwnTag, which may call UseTag; the place is restored only when the
  // counter moved since the last KeepPlace.
  const bool moved = index_file_.PathMoves() != moves_seen_;
  if (!SelectOwnTag()) return false;
  if (!moved) return true;
  switch (place_) {
    case TIndexFile::TPathPlace::kBeforeFirst:
      index_file_.MoveFirst();
      break;
    case TIndexFile::TPathPlace::kAfterLast:
      index_file_.MoveLast();
      break;
    case TIndexFile::TPathPlace::kEntry:
      // In a changed tree this may land elsewhere; KeepPlace below records wherever it lands.
      index_file_.GotoEntry(record_, key_.data());
      break;
  }
  KeepPlace();
  return true;
}

void TIndexCursor::KeepPlace() {
  const uint8_t* key = nullptr;
  place_ = index_file_.PathPlace(record_, key);
  if (key != nullptr) {
    // Capped at kKeyBufferSize - 1 so the terminating zero fits: with key length 10, bytes 0 to 9
    // are copied and key_[10] is 0.
    const auto length = static_cast<size_t>(std::min(index_file_.KeyLength(), kKeyBufferSize - 1));
    std::memcpy(key_.data(), key, length);
    key_[length] = 0;
  }
  moves_seen_ = index_file_.PathMoves();
}

// The queries answer from the kept place; only a path moved by others is brought back first,
// since a damaged or changed tree may not lead back to the very entry.
int32_t TIndexCursor::PhysicalNo() {
  if (!ReturnToPlace()) return -1;
  return static_cast<int32_t>(record_);
}

void TIndexCursor::SetPhysicalNo(int32_t record) {
  if (!ReturnToPlace()) return;
  index_file_.GotoRecord(record);
  KeepPlace();
}

int32_t TIndexCursor::SequenceNo() {
  return ReturnToPlace() ? index_file_.SequenceNo() : 0;
}

void TIndexCursor::SetSequenceNo(int32_t n) {
  // Sets an absolute position, so the old place need not be restored first.
  if (!SelectOwnTag()) return;
  index_file_.SetSequenceNo(n);
  KeepPlace();
}

int32_t TIndexCursor::SequenceCount() {
  // The count does not depend on the place, so no return is needed.
  return SelectOwnTag() ? index_file_.SequenceCount() : 0;
}

bool TIndexCursor::Next() {
  if (!ReturnToPlace()) return false;
  const bool moved = index_file_.MoveNext();
  KeepPlace();
  return moved;
}

bool TIndexCursor::Prev() {
  if (!ReturnToPlace()) return false;
  const bool moved = index_file_.MovePrior();
  KeepPlace();
  return moved;
}

void TIndexCursor::First() {
  if (!SelectOwnTag()) return;
  index_file_.MoveFirst();
  KeepPlace();
}

void TIndexCursor::Last() {
  if (!SelectOwnTag()) return;
  index_file_.MoveLast();
  KeepPlace();
}

bool TIndexCursor::Seek(const uint8_t* key, TSearchKeyType mode) {
  if (!ReturnToPlace()) return false;
  const bool found = index_file_.SeekKey(key, mode);
  KeepPlace();
  return found;
}

const uint8_t* TIndexCursor::CurrentKey() {
  if (!ReturnToPlace()) return nullptr;
  return place_ == TIndexFile::TPathPlace::kEntry ? key_.data() : nullptr;
}

TKeyExpression::TResultKind TIndexCursor::KeyFromValue(double value, uint8_t* buffer) {
  SelectOwnTag();
  const char type = index_file_.KeyType();
  // For a text tag the number goes through the text overload as to_chars writes it, 12.5 as
  // "12.5"; if formatting fails, the text is empty.
  if (type != 'N' && type != 'F' && type != 'D') {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return KeyFromValue(std::string_view(text, ec == std::errc() ? end - text : 0), buffer);
  }
  // Zero-fills the whole buffer so bytes past the copied key are zero.
  std::memset(buffer, 0, kKeyBufferSize);
  const uint8_t* key = index_file_.EncodeNumber(&value, TKeyExpression::TResultKind::kFloat);
  std::memcpy(buffer, key,
              static_cast<size_t>(std::min(index_file_.KeyLength(), kKeyBufferSize - 1)));
  // A date key also answers kInteger, since the date overload comes through here.
  return TKeyExpression::TResultKind::kInteger;
}

TKeyExpression::TResultKind TIndexCursor::KeyFromValue(std::string_view text, uint8_t* buffer) {
  SelectOwnTag();
  const char type = index_file_.KeyType();
  if (type == 'D') {
    // A date as DTOS writes it ("20240131"); anything else searches for the empty date.
    double value = 0;
    const size_t start = text.find_first_not_of(' ');
    const std::string_view digits = start == std::string_view::npos ? "" : text.substr(start);
    int year = 0, month = 0, day = 0;
    // "  20240131" loses its spaces and gives year 2024, month 1, day 31; a date TryEncodeDate
    // refuses, such as month 13, leaves value at 0.
    if (digits.size() >= 8 &&
        std::from_chars(digits.data(), digits.data() + 4, year).ptr == digits.data() + 4 &&
        std::from_chars(digits.data() + 4, digits.data() + 6, month).ptr == digits.data() + 6 &&
        std::from_chars(digits.data() + 6, digits.data() + 8, day).ptr == digits.data() + 8) {
      platform::TDateTime date = 0;
      if (platform::TryEncodeDate(year, month, day, date)) value = date;
    }
    return KeyFromValue(value, buffer);
  }
  if (type == 'N' || type == 'F') {
    // Program text uses '.' whatever the locale; text that is not a number searches for 0.
    double value = 0;
    const size_t start = text.find_first_not_of(' ');
    if (start != std::string_view::npos)
      std::from_chars(text.data() + start, text.data() + text.size(), value);
    return KeyFromValue(value, buffer);
  }
  // A text key is converted to the table's code page, then cut or space-padded to the key length,
  // with a zero at buffer[key_length].
  std::string converted;
  index_file_.Table().Utf8ToText(text, converted);
  const size_t key_length = static_cast<size_t>(index_file_.KeyLength());
  const size_t n = std::min(converted.size(), key_length);
  std::memcpy(buffer, converted.data(), n);
  std::memset(buffer + n, ' ', key_length - n);
  buffer[key_length] = 0;
  return TKeyExpression::TResultKind::kText;
}

}  // namespace xdbf::index
