// The blob stream of one memo field of a TxDbf: the memo text of the current record, read
// from the memo file on demand and written back when the record is posted.
//
// The dataset keeps one stream per field and a reference of its own; each hand-out adds one.
// Letting go of a stream that was written brings a field-change notification.
#pragma once

#include <cstdint>

#include "db/fields.h"

namespace xdbf::dataset {

class TxDbf;

class TDbfBlobStream : public db::TBlobStream {
 public:
  TDbfBlobStream(TxDbf& dataset, db::TField& field) : dataset_(dataset), field_(field) {}

  db::TField& Field() const { return field_; }
  bool Dirty() const { return dirty_; }
  int64_t MemoBlock() const { return memo_block_; }

  // Brings the stream to the current record's memo for the mode and hands out a reference.
  void Open(db::TBlobStreamMode mode);
  // Forgets changes and forces the next read from the memo file.
  void Cancel();
  // Writes changed text to the memo file and its block number into the record image.
  void Commit(uint8_t* image);
  // Bytes the next commit stores: up to where the last writer stopped (a reader's handle in
  // between moves the position, not the end of the text).
  size_t PendingSize() const {
    return mode_ == db::TBlobStreamMode::bmRead ? write_end_ : Position();
  }
  void Release() override;

 private:
  TxDbf& dataset_;
  db::TField& field_;
  db::TBlobStreamMode mode_ = db::TBlobStreamMode::bmRead;
  bool dirty_ = false;
  // 0: no memo; -1: forces a re-read.
  int64_t memo_block_ = 0;
  int64_t read_size_ = 0;
  size_t write_end_ = 0;
  int references_ = 1;
};

}  // namespace xdbf::dataset
