// TxDbf::TTempState holds the dataset in a temporary state (dsFilter while a filter or a
// search reads a record, dsCalcFields while calculated fields are worked out) for one scope,
// and puts back what it found when the scope ends, by an exception too. It only undoes plain
// assignments, so leaving a scope can never throw.
#pragma once

#include <cstdint>

#include "dataset/table_dataset.h"

namespace xdbf::dataset {

class TxDbf::TTempState {
 public:
  // The state reads the buffer the dataset already has for it.
  TTempState(TxDbf& dataset, db::TDataSetState state)
      : dataset_(dataset), state_(state), old_state_(dataset.SetTempState(state)) {}
  // The state reads `buffer`: the filter buffer for dsFilter, the calc buffer for
  // dsCalcFields; the buffer shown before comes back with the state.
  TTempState(TxDbf& dataset, db::TDataSetState state, uint8_t* buffer)
      : dataset_(dataset),
        state_(state),
        old_state_(dataset.SetTempState(state)),
        swaps_buffer_(true) {
    old_buffer_ = Shown();
    Show(buffer);
  }
  ~TTempState() {
    if (swaps_buffer_) Show(old_buffer_);
    dataset_.RestoreState(old_state_);
  }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  uint8_t* Shown() const {
    return state_ == db::TDataSetState::dsCalcFields ? dataset_.CalcBuffer()
                                                     : dataset_.filter_buffer_;
  }
  void Show(uint8_t* buffer) {
    if (state_ == db::TDataSetState::dsCalcFields) {
      dataset_.SetCalcBuffer(buffer);
    } else {
      dataset_.filter_buffer_ = buffer;
    }
  }

  TxDbf& dataset_;
  const db::TDataSetState state_;
  const db::TDataSetState old_state_;
  const bool swaps_buffer_ = false;
  uint8_t* old_buffer_ = nullptr;
};

}  // namespace xdbf::dataset
