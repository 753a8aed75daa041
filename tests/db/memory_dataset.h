// A dataset over records kept in memory, to exercise the framework without a table file.
//
// Each record image holds, per field, one presence byte and the field's value buffer. The
// cursor is a position 0..n+1 over the records (0 before the first, n+1 after the last);
// deleting removes the record. Counters let tests see which hooks ran.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/dataset.h"

namespace xdbf::db::testing {

// size is passed unchanged to FieldDefs().Add; 0 is used for types that are not sized here.
struct FieldColumn {
  std::string name;
  TFieldType type;
  int size = 0;
};

class MemoryDataSet : public TDataSet {
 public:
  explicit MemoryDataSet(std::vector<FieldColumn> columns) : columns_(std::move(columns)) {
    // A bookmark is the 4-byte record position copied from the start of a record buffer.
    SetBookmarkSize(4);
  }
  // Closing here, while the derived overrides can still be called, lets InternalClose destroy the
  // fields. Closing only from the base destructor would reach the base versions instead.
  ~MemoryDataSet() override { Close(); }

  // Records as images; tests fill them through the dataset's own editing.
  std::vector<std::vector<uint8_t>>& Records() { return records_; }
  // posts_ counts InternalPost calls and fetches_ counts GetRecord calls; the tests read them
  // through these getters.
  int PostCount() const { return posts_; }
  int FetchCount() const { return fetches_; }

 protected:
  // Buffer layout: the 8-byte header, then the record image, then the calculated-field area of
  // CalcFieldsSize bytes.
  std::unique_ptr<uint8_t[]> AllocRecordBuffer() override {
    return std::make_unique<uint8_t[]>(kHeader + image_size_ +
                                       static_cast<size_t>(CalcFieldsSize()));
  }

  // The method moves position_ and then copies that record. With 3 records at position 3, gmNext
  // sets position 4 and answers grEOF. At position 1, gmPrior sets 0 and answers grBOF. The
  // current mode only checks that position_ is in 1..n.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool /*do_check*/) override {
    ++fetches_;
    const int n = static_cast<int>(records_.size());
    if (mode == TGetMode::gmNext) {
      if (position_ >= n) {
        position_ = n + 1;
        return TGetResult::grEOF;
      }
      ++position_;
    } else if (mode == TGetMode::gmPrior) {
      if (position_ <= 1) {
        position_ = 0;
        return TGetResult::grBOF;
      }
      --position_;
    } else if (position_ < 1 || position_ > n) {
      return TGetResult::grError;
    }
    Put(buffer, 0, position_);
    // The header gets the 1-based position and the bfCurrent flag, which InternalSetToRecord and
    // the bookmark methods read back.
    Put(buffer, 4, static_cast<int32_t>(TBookmarkFlag::bfCurrent));
    std::memcpy(buffer + kHeader, records_[static_cast<size_t>(position_ - 1)].data(), image_size_);
    // Calculated fields are filled after the image is copied, so OnCalcFields sees this record's
    // values.
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }

  // Field defs and offsets are rebuilt on every Open. Only data fields get space in the image: one
  // presence byte plus DataSize each, in field order. With kIdAndName, ID starts at 0 and NAME at
  // 1 plus ID's DataSize.
  void InternalOpen() override {
    FieldDefs().Clear();
    offsets_.clear();
    image_size_ = 0;
    for (const FieldColumn& column : columns_)
      FieldDefs().Add(column.name, column.type, column.size);
    CreateFields();
    BindFields(true);
    for (int i = 0; i < FieldCount(); ++i) {
      if (Fields(i).FieldKind() != TFieldKind::fkData) continue;
      offsets_.push_back(image_size_);
      image_size_ += 1 + static_cast<size_t>(Fields(i).DataSize());
    }
    position_ = 0;
    open_ = true;
  }
  void InternalClose() override {
    DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = static_cast<int>(records_.size()) + 1; }
  // The cursor is restored from a buffer's header. A record being inserted has no position, so the
  // cursor stays where it is.
  void InternalSetToRecord(uint8_t* buffer) override {
    switch (static_cast<TBookmarkFlag>(Get(buffer, 4))) {
      case TBookmarkFlag::bfCurrent:
        position_ = Get(buffer, 0);
        break;
      case TBookmarkFlag::bfEOF:
        InternalLast();
        break;
      case TBookmarkFlag::bfBOF:
        InternalFirst();
        break;
      case TBookmarkFlag::bfInserted:
        break;
    }
  }
  void InternalInitRecord(uint8_t* buffer) override {
    // Zeroing every presence byte makes a new record read null in every field.
    std::memset(buffer, 0, kHeader + image_size_);
  }
  void ClearCalcFields(uint8_t* buffer) override {
    std::memset(buffer + kHeader + image_size_, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override {
    std::memcpy(data, buffer, 4);
  }
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override {
    std::memcpy(buffer, data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override {
    return static_cast<TBookmarkFlag>(Get(buffer, 4));
  }
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override {
    Put(buffer, 4, static_cast<int32_t>(flag));
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override { position_ = Get(bookmark, 0); }
  // A null bookmark sorts before any real one; two real bookmarks compare by position.
  int CompareBookmarkData(const uint8_t* a, const uint8_t* b) override {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    const int32_t x = Get(a, 0), y = Get(b, 0);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // An edit overwrites the record at the cursor. An insert or append pushes the record to the end
  // and moves the cursor there, so inserted records never go in the middle.
  void InternalPost() override {
    ++posts_;
    std::vector<uint8_t> image(ActiveBuffer() + kHeader, ActiveBuffer() + kHeader + image_size_);
    if (State() == TDataSetState::dsEdit) {
      records_[static_cast<size_t>(position_ - 1)] = std::move(image);
    } else {
      records_.push_back(std::move(image));
      position_ = static_cast<int>(records_.size());
    }
  }
  // The position is not changed, so the cursor now stands on the record that followed. Deleting
  // the last record leaves it one past the end.
  void InternalDelete() override { records_.erase(records_.begin() + (position_ - 1)); }
  void InternalInitFieldDefs() override {}
  int GetRecNo() override {
    if (IsEmpty()) return 0;
    // During calculation the position comes from the calc buffer, because that record is the one
    // being computed.
    return Get(State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer(), 0);
  }
  int GetRecordCount() override { return static_cast<int>(records_.size()); }

  // A zero presence byte reads as null. A null buffer asks only whether the field has a value.
  bool GetFieldData(const TField& field, void* buffer) override {
    const uint8_t* value = FieldBytes(field);
    if (value == nullptr || value[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, value + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  // A null buffer only clears the presence byte and leaves the old bytes in place. Writes made
  // while calculating raise no field-change event, so computed values do not count as edits.
  void SetFieldData(TField& field, const void* buffer) override {
    uint8_t* value = const_cast<uint8_t*>(FieldBytes(field));
    value[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(value + 1, buffer, static_cast<size_t>(field.DataSize()));
    if (State() != TDataSetState::dsCalcFields)
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field));
  }

 private:
  // Bytes 0 to 3 of the header hold the position and bytes 4 to 7 the bookmark flag.
  static constexpr size_t kHeader = 8;
  static int32_t Get(const uint8_t* p, size_t offset) {
    int32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
  }
  static void Put(uint8_t* p, size_t offset, int32_t v) { std::memcpy(p + offset, &v, 4); }

  // Outside calculation an empty dataset has no record, so every field reads null. Calculated
  // fields sit after the image at their Offset. Data fields index offsets_ by FieldNo - 1, because
  // FieldNo counts from 1.
  const uint8_t* FieldBytes(const TField& field) const {
    const uint8_t* buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (buffer == nullptr || (IsEmpty() && State() != TDataSetState::dsCalcFields)) return nullptr;
    if (field.FieldKind() == TFieldKind::fkCalculated)
      return buffer + kHeader + image_size_ + field.Offset();
    return buffer + kHeader + offsets_[static_cast<size_t>(field.FieldNo() - 1)];
  }

  std::vector<FieldColumn> columns_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<size_t> offsets_;
  size_t image_size_ = 0;
  int position_ = 0;
  bool open_ = false;
  int posts_ = 0;
  int fetches_ = 0;
};

}  // namespace xdbf::db::testing
