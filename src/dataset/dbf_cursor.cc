/*
 * Moves TDbfCursor through physical record numbers, asking the file for its record count only when
 * a step runs past the records present.
 */
#include "dataset/dbf_cursor.h"

#include <algorithm>
#include <limits>

namespace xdbf::dataset {
namespace {

// Caps at INT32_MAX - 1 so that count + 1, the after-last position, still fits in int32_t.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max() - 1));
}

}  // namespace

int32_t TDbfCursor::SequenceCount() {
  return Clamp32(file_.RecordCount());
}

bool TDbfCursor::Next() {
  if (file_.IsRecordPresent(position_)) {
    ++position_;
    return file_.IsRecordPresent(position_);
  }
  position_ = Clamp32(file_.RecordCount()) + 1;
  return false;
}

bool TDbfCursor::Prev() {
  if (position_ <= 0) {
    position_ = 0;
    return false;
  }
  --position_;
  return position_ > 0;
}

void TDbfCursor::Last() {
  const int32_t count = Clamp32(file_.RecordCount());
  position_ = count > 0 ? count + 1 : 0;
}

}  // namespace xdbf::dataset
