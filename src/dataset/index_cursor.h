// The cursor over the selected tag of an index file: the dataset walks key order through it.
#pragma once

#include <cstdint>
#include <memory>

#include "dataset/dbf_cursor.h"
#include "index/index_cursor.h"

namespace xdbf::dataset {

// Forwards every TVirtualCursor call to the index::TIndexCursor it holds, so the dataset walks one
// tag's key order through the same interface it uses for physical order.
class TDbfIndexCursor : public TVirtualCursor {
 public:
  explicit TDbfIndexCursor(index::TIndexFile& file) : cursor_(file) {}

  // The file of the tag being walked, as the wrapped cursor reports it.
  index::TIndexFile& IndexFile() const { return cursor_.IndexFile(); }
  index::TIndexCursor& Cursor() { return cursor_; }

  int32_t PhysicalNo() override { return cursor_.PhysicalNo(); }
  void SetPhysicalNo(int32_t record) override { cursor_.SetPhysicalNo(record); }
  int32_t SequenceNo() override { return cursor_.SequenceNo(); }
  void SetSequenceNo(int32_t n) override { cursor_.SetSequenceNo(n); }
  int32_t SequenceCount() override { return cursor_.SequenceCount(); }
  bool Next() override { return cursor_.Next(); }
  bool Prev() override { return cursor_.Prev(); }
  void First() override { cursor_.First(); }
  void Last() override { cursor_.Last(); }
  // Copy-constructs, so the clone holds its own copy of cursor_ rather than sharing this one's.
  std::unique_ptr<TVirtualCursor> Clone() const override {
    return std::make_unique<TDbfIndexCursor>(*this);
  }

 private:
  index::TIndexCursor cursor_;
};

}  // namespace xdbf::dataset
