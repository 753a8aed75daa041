/*
 * Loads and stores one memo field's text for the current record through the table's memo file.
 * Open reads the field's block number from the record image and loads the memo only when that
 * block differs from memo_block_. When the field transliterates, the text is converted from the
 * table's code page; writing modes mark the stream dirty. Commit converts the text back, writes
 * the memo and stores the resulting block in the image. Release counts down the hand-outs and,
 * once only the dataset's own reference is left, raises a field change for written text.
 */
#include "dataset/blob_stream.h"

#include <string>

#include "dataset/table_dataset.h"
#include "dbf/dbf_errors.h"
#include "dbf/memo_file.h"

namespace xdbf::dataset {

void TDbfBlobStream::Open(db::TBlobStreamMode mode) {
  dbf::TDbfFile& table = *dataset_.DbfFile();
  const int field_no = field_.FieldNo() - 1;
  const uint8_t* image = dataset_.CurrentRecordImage();
  int32_t block = 0;
  const bool has_block = table.ReadFieldValue(field_no, dbf::TFieldType::ftInteger, image, &block);
  if (has_block) {
    if (mode == db::TBlobStreamMode::bmWrite) {
      MutableBytes().clear();
      read_size_ = 0;
    } else if (memo_block_ != block) {
      std::string raw;
      if (dbf::TMemoFile* memo = table.MemoFile()) memo->ReadMemo(block, raw);
      read_size_ = static_cast<int64_t>(raw.size());
      if (field_.Transliterate()) {
        table.TextToUtf8(raw, MutableBytes());
      } else {
        MutableBytes() = std::move(raw);
      }
    }
    memo_block_ = block;
  } else if (!dirty_ || mode == db::TBlobStreamMode::bmWrite) {
    MutableBytes().clear();
    read_size_ = 0;
    memo_block_ = 0;
  }
  mode_ = mode;
  if (mode != db::TBlobStreamMode::bmRead) {
    dirty_ = true;
    write_end_ = 0;
  }
  SetPosition(0);
  ++references_;
}

void TDbfBlobStream::Cancel() {
  dirty_ = false;
  // No block number equals -1, so the next Open with a block reloads from the memo file.
  memo_block_ = -1;
}

void TDbfBlobStream::Commit(uint8_t* image) {
  if (!dirty_) return;
  dbf::TDbfFile& table = *dataset_.DbfFile();
  dbf::TMemoFile* memo = table.MemoFile();
  // The memo ends where writing stopped.
  SetSize(PendingSize());
  std::string text;
  if (field_.Transliterate()) {
    table.Utf8ToText(Bytes(), text);
  } else {
    text = Bytes();
  }
  int64_t block = memo_block_ > 0 ? memo_block_ : 0;
  if (memo != nullptr) {
    // The old block and the size originally read go along with the new text.
    memo->WriteMemo(block, read_size_, text);
    if (memo->WriteError()) {
      memo->ResetError();
      dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    }
  } else {
    // Without a memo file the field stores block 0, which means no memo.
    block = 0;
  }
  const int32_t stored = static_cast<int32_t>(block);
  table.WriteFieldValue(field_.FieldNo() - 1, dbf::TFieldType::ftInteger, &stored, image);
  memo_block_ = block;
  read_size_ = static_cast<int64_t>(text.size());
  dirty_ = false;
}

void TDbfBlobStream::Release() {
  if (mode_ != db::TBlobStreamMode::bmRead) write_end_ = Position();
  --references_;
  const db::TDataSetState state = dataset_.State();
  // When references_ is back to 1, only the dataset's own reference remains, so this was the last
  // hand-out released.
  if (references_ == 1 && dirty_ && state != db::TDataSetState::dsCalcFields &&
      state != db::TDataSetState::dsFilter && state != db::TDataSetState::dsNewValue) {
    dataset_.DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field_));
  }
}

}  // namespace xdbf::dataset
