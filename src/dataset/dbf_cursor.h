// Cursors: the position from which a dataset walks its table. TDbfCursor walks the table file
// in physical record order; an index cursor walks the key order of one tag.
#pragma once

#include <cstdint>
#include <memory>

#include "dbf/dbf_file.h"

namespace xdbf::dataset {

class TVirtualCursor {
 public:
  virtual ~TVirtualCursor() = default;

  // Physical record number (1-based) of the current position.
  virtual int32_t PhysicalNo() = 0;
  virtual void SetPhysicalNo(int32_t record) = 0;
  // Number of the current position in the cursor's own order.
  virtual int32_t SequenceNo() = 0;
  virtual void SetSequenceNo(int32_t n) = 0;
  virtual int32_t SequenceCount() = 0;
  // One position forward / back; true when a record is there.
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  // Before the first record / after the last.
  virtual void First() = 0;
  virtual void Last() = 0;
  // Another cursor at the same place that moves on its own: a search walks one.
  virtual std::unique_ptr<TVirtualCursor> Clone() const = 0;
};

// Positions 1..n are the records (deleted ones too), 0 lies before the first and n + 1 after
// the last. The record count is asked of the file only when the walk reaches past the count it
// knows, so in shared use records appended by others come into view at the end of a walk.
class TDbfCursor : public TVirtualCursor {
 public:
  explicit TDbfCursor(dbf::TDbfFile& file) : file_(file) {}

  int32_t PhysicalNo() override { return position_; }
  void SetPhysicalNo(int32_t record) override { position_ = record; }
  int32_t SequenceNo() override { return position_; }
  void SetSequenceNo(int32_t n) override { position_ = n; }
  int32_t SequenceCount() override;
  bool Next() override;
  bool Prev() override;
  void First() override { position_ = 0; }
  void Last() override;
  std::unique_ptr<TVirtualCursor> Clone() const override {
    return std::make_unique<TDbfCursor>(*this);
  }

 private:
  dbf::TDbfFile& file_;
  int32_t position_ = 0;
};

}  // namespace xdbf::dataset
