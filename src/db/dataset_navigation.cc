// Moving a dataset's cursor and bookmarks: the buffers follow the records.
#include "db/dataset.h"

#include <algorithm>

#include "db/db_errors.h"

namespace xdbf::db {

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ApplyBufferCount();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    // On failure the data sources still learn what was fetched before the error goes on;
    // DoAfterScroll is skipped.
    eof_ = record_count_ == 0;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  bof_ = true;
  eof_ = record_count_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ApplyBufferCount();
  ClearBuffers();
  try {
    InternalLast();
    // Each earlier record goes in at index 0, so the last record ends up at record_count_ - 1; max
    // keeps active_record_ 0 when empty.
    GetPriorRecords();
  } catch (...) {
    active_record_ = std::max(record_count_ - 1, 0);
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  active_record_ = std::max(record_count_ - 1, 0);
  eof_ = true;
  bof_ = record_count_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Returns the steps taken, negative going back; 0 at the end it moves toward. Moves inside the
// ring only change active_record_; at its edge a record is fetched.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int old_record_count = record_count_;
    int scrolled = 0;
    // An unchanged record count means a full ring shifted by scrolled places; a grown ring is a
    // change. Three full buffers, active_record_ 1: MoveBy(3) steps once, fetches twice, sends
    // deDataSetScroll with 2.
    auto notify = [&] {
      if (record_count_ != old_record_count) {
        DataEvent(TDataEvent::deDataSetChange);
      } else {
        DataEvent(TDataEvent::deDataSetScroll, scrolled);
      }
    };
    try {
      for (; distance > 0; --distance, ++moved) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
          continue;
        }
        const bool full = record_count_ == buffer_count_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        if (full) ++scrolled;
        active_record_ = record_count_ - 1;
      }
      for (; distance < 0; ++distance, --moved) {
        if (active_record_ > 0) {
          --active_record_;
          continue;
        }
        const bool full = record_count_ == buffer_count_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) --scrolled;
        active_record_ = 0;
      }
    } catch (...) {
      notify();
      throw;
    }
    notify();
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  ApplyBufferCount();
  uint8_t* spare = Buffer(buffer_count_);
  // rmExact insists on the cursor's own record; otherwise the next, then the prior one stands in,
  // and with none the dataset is empty.
  if (mode.Contains(TResyncOption::rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseError(kMsgRecordNotFound, this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // Records to keep before it: the middle with rmCenter, e.g. 2 of five buffers, else the active
  // row's current place.
  const int before = mode.Contains(TResyncOption::rmCenter)
                         ? (buffer_count_ - 1) / 2
                         : std::min(active_record_, buffer_count_ - 1);
  // The fetched record becomes the only one, in buffer 0; the old buffer 0 becomes the spare.
  std::swap(buffers_[0], buffers_[static_cast<size_t>(buffer_count_)]);
  record_count_ = 1;
  current_record_ = 0;
  active_record_ = 0;
  bof_ = false;
  eof_ = false;
  int fetched = 0;
  try {
    while (fetched < before && GetPriorRecord()) ++fetched;
    active_record_ = fetched;
    GetNextRecords();
  } catch (...) {
    active_record_ = fetched;
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

// --- Bookmarks ---

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  // A bookmark is only given for a real record: a new buffer flagged bfInserted, an empty dataset
  // or a dataset without bookmarks gives an empty one.
  if ((state_ == TDataSetState::dsBrowse || IsEditing(state_)) && record_count_ > 0 &&
      bookmark_size_ > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent) {
    bookmark.resize(static_cast<size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), bookmark.data());
  }
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark does nothing; a size that differs from bookmark_size_ raises Record not
  // found.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (bookmark.size() != static_cast<size_t>(bookmark_size_))
    DatabaseError(kMsgRecordNotFound, this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({TResyncOption::rmExact, TResyncOption::rmCenter});
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks are passed as null pointers.
  return CompareBookmarkData(a.empty() ? nullptr : a.data(), b.empty() ? nullptr : b.data());
}

}  // namespace xdbf::db
