// The header TxDbf keeps before the record image in each of its record buffers. The record
// image follows exactly as stored (deletion flag first), then the calculated fields. A
// record's bookmark is its physical number, the header's first four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/db_types.h"

namespace xdbf::dataset {

struct TRecordBufferHeader {
  int32_t physical_no = 0;
  int32_t bookmark_flag = 0;
  int32_t sequence_no = 0;

  // The header of a record the cursor stands on, shown as the current one.
  static TRecordBufferHeader Current(int32_t physical_no, int32_t sequence_no) {
    return {physical_no, static_cast<int32_t>(db::TBookmarkFlag::bfCurrent), sequence_no};
  }

  // Buffers are byte arrays without alignment: the header is copied, never cast.
  static TRecordBufferHeader Load(const uint8_t* buffer) {
    TRecordBufferHeader header;
    std::memcpy(&header, buffer, sizeof header);
    return header;
  }
  void Store(uint8_t* buffer) const { std::memcpy(buffer, this, sizeof *this); }

  static void StorePhysicalNo(uint8_t* buffer, int32_t physical_no) {
    std::memcpy(buffer + offsetof(TRecordBufferHeader, physical_no), &physical_no,
                sizeof physical_no);
  }
  static void StoreBookmarkFlag(uint8_t* buffer, db::TBookmarkFlag flag) {
    const auto value = static_cast<int32_t>(flag);
    std::memcpy(buffer + offsetof(TRecordBufferHeader, bookmark_flag), &value, sizeof value);
  }
};

static_assert(sizeof(TRecordBufferHeader) == 12 && offsetof(TRecordBufferHeader, physical_no) == 0,
              "the bookmark is the first four bytes of a record buffer");

// Where the record image starts in a record buffer.
inline constexpr size_t kRecordImageOffset = sizeof(TRecordBufferHeader);
// A bookmark: the physical number of its record.
inline constexpr size_t kBookmarkSize = sizeof(TRecordBufferHeader::physical_no);

inline int32_t LoadBookmark(const uint8_t* bookmark) {
  int32_t physical_no;
  std::memcpy(&physical_no, bookmark, kBookmarkSize);
  return physical_no;
}

inline void StoreBookmark(uint8_t* bookmark, int32_t physical_no) {
  std::memcpy(bookmark, &physical_no, kBookmarkSize);
}

}  // namespace xdbf::dataset
