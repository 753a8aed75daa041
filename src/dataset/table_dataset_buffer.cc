// TxDbf: its record buffers (see record_buffer.h), the bookmarks kept in them, and reading
// field values and text out of the record a state shows.
#include "dataset/table_dataset.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "dataset/blob_stream.h"
#include "dataset/record_buffer.h"
#include "dataset/temp_state.h"

namespace xdbf::dataset {
namespace {

using db::TBookmarkFlag;
using db::TDataSetState;

}  // namespace

// The buffer has three parts laid end to end: a header of kRecordImageOffset bytes, the table's
// record image of RecordSize bytes, then the calculated-field area of CalcFieldsSize bytes.
// ClearCalcFields, GetFieldData and SetFieldData address these same offsets.
std::unique_ptr<uint8_t[]> TxDbf::AllocRecordBuffer() {
  return std::make_unique<uint8_t[]>(kRecordImageOffset + table_->RecordSize() +
                                     static_cast<size_t>(CalcFieldsSize()));
}

void TxDbf::InternalInitRecord(uint8_t* buffer) {
  // The header is reset to its default values before the table fills the record image that follows
  // it.
  TRecordBufferHeader{}.Store(buffer);
  table_->InitRecord(buffer + kRecordImageOffset);
}

void TxDbf::ClearCalcFields(uint8_t* buffer) {
  // Only the calculated area is zeroed. The first byte of each calculated value is its null flag,
  // so after this every calculated field reads as null.
  std::memset(buffer + kRecordImageOffset + table_->RecordSize(), 0,
              static_cast<size_t>(CalcFieldsSize()));
}

uint8_t* TxDbf::CurrentBuffer() const {
  // The state decides which buffer field reads and writes reach: the calc buffer while fields are
  // calculated, filter_buffer_ during a filter or locate walk, and otherwise the active record. An
  // empty dataset gives nullptr, which callers treat as "no record".
  switch (State()) {
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return filter_buffer_;
    default:
      return IsEmpty() ? nullptr : ActiveBuffer();
  }
}

uint8_t* TxDbf::CurrentRecordImage() const {
  uint8_t* buffer = CurrentBuffer();
  return buffer == nullptr ? nullptr : buffer + kRecordImageOffset;
}

int32_t TxDbf::PhysicalRecNo() {
  const uint8_t* buffer = CurrentBuffer();
  if (buffer == nullptr) return 0;
  // A negative physical number clamps to 0. GetRecord stores -1 after a failed read, and that is
  // reported here as 0, the same as no buffer.
  return std::max(TRecordBufferHeader::Load(buffer).physical_no, 0);
}

bool TxDbf::PeekRecord(int32_t record, const std::function<void()>& read) {
  CheckActive();
  // A non-positive or absent record returns false without calling read.
  if (record <= 0 || !table_->IsRecordPresent(record)) return false;
  // Our own buffer: a peek from inside a filter or locate walk must not clobber theirs.
  std::unique_ptr<uint8_t[]> buffer = AllocRecordBuffer();
  table_->ReadRecord(record, buffer.get() + kRecordImageOffset);
  // The header names the record with sequence number 0, because the peek has no place in the
  // cursor's order.
  TRecordBufferHeader::Current(record, 0).Store(buffer.get());
  GetCalcFields(buffer.get());
  // The dsFilter state is entered with this buffer so that field reads inside read reach the
  // peeked record.
  const TTempState peek_state(*this, TDataSetState::dsFilter, buffer.get());
  read();
  return true;
}

// --- Bookmarks ---

void TxDbf::GetBookmarkData(const uint8_t* buffer, uint8_t* data) {
  // The bookmark is the first kBookmarkSize bytes of the buffer, at the start of its header.
  std::memcpy(data, buffer, kBookmarkSize);
}

void TxDbf::SetBookmarkData(uint8_t* buffer, const uint8_t* data) {
  std::memcpy(buffer, data, kBookmarkSize);
}

db::TBookmarkFlag TxDbf::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<TBookmarkFlag>(TRecordBufferHeader::Load(buffer).bookmark_flag);
}

void TxDbf::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
  TRecordBufferHeader::StoreBookmarkFlag(buffer, flag);
}

int TxDbf::CompareBookmarkData(const uint8_t* a, const uint8_t* b) {
  // Null sorts before non-null and two nulls are equal. Otherwise the stored record numbers are
  // compared, so 7 against 12 gives -1.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const int32_t x = LoadBookmark(a);
  const int32_t y = LoadBookmark(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// --- Reading values ---

bool TxDbf::GetFieldData(const db::TField& field, void* buffer) {
  uint8_t* record = CurrentBuffer();
  if (record == nullptr || table_ == nullptr) return false;
  if (field.FieldKind() == db::TFieldKind::fkCalculated) {
    const uint8_t* value = record + kRecordImageOffset + table_->RecordSize() + field.Offset();
    // A zero flag byte means the calculated value is null. The data bytes follow the flag.
    if (value[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, value + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  // TField numbers start at 1, and the table's field numbers start at 0.
  const int field_no = field.FieldNo() - 1;
  const uint8_t* image = record + kRecordImageOffset;
  // A null buffer asks only whether the value is non-null.
  if (buffer == nullptr && field.IsBlob()) {
    // A memo is null when the record names no block and no text waits to be posted.
    const auto& stream = blob_streams_[static_cast<size_t>(field_no)];
    // Unposted text decides: a dirty stream of size 0 reads as null, even if the record names a
    // block.
    if (stream != nullptr && stream->Dirty()) return stream->Size() > 0;
    int32_t block = 0;
    // The memo field is read as an integer block number, and block 0 means no text.
    return table_->ReadFieldValue(field_no, dbf::TFieldType::ftInteger, image, &block) &&
           block != 0;
  }
  return table_->ReadFieldValue(field_no, field.DataType(), image, buffer);
}

int TxDbf::Translate(std::string_view src, std::string& dest, bool to_oem) {
  // The source may be dest's own text.
  if (!dest.empty() && src.data() >= dest.data() && src.data() < dest.data() + dest.size()) {
    // Without this copy, writing dest could overwrite src before it was read.
    translate_scratch_.assign(src);
    src = translate_scratch_;
  }
  if (OnTranslate) {
    int length = OnTranslate(*this, src, dest, to_oem);
    // A handler may return -1. The length is then measured up to dest's first NUL.
    if (length == -1) length = static_cast<int>(std::strlen(dest.c_str()));
    // dest only shrinks to the reported length and is never grown.
    if (length >= 0 && static_cast<size_t>(length) < dest.size())
      dest.resize(static_cast<size_t>(length));
    return length;
  }
  if (table_ == nullptr) {
    // With no table, the text passes through unchanged.
    dest.assign(src);
  } else if (to_oem) {
    table_->Utf8ToText(src, dest);
  } else {
    table_->TextToUtf8(src, dest);
  }
  return static_cast<int>(dest.size());
}

}  // namespace xdbf::dataset
