// One tag descriptor inside a multiple-tag file's header buffer.
//
// dBase IV form (32 bytes): header page (4), name (11, NUL-terminated, at most 10 characters),
// key source, three link bytes, marker, key type. Level-7 form: header page (4), name (33, at
// most 32 characters), key source, three link bytes, marker, key type: 43 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xdbf::index {

// Bytes of the name field (the name plus its terminator) of a tag format (4 or 7).
constexpr int DescriptorNameSize(int tag_format) {
  return tag_format == 7 ? 33 : 11;
}

// Reads a descriptor; the header buffer it points into outlives it.
class TTagDescriptorView {
 public:
  TTagDescriptorView(const uint8_t* data, int tag_format)
      : data_(data), name_size_(DescriptorNameSize(tag_format)) {}

  uint32_t HeaderPage() const;
  std::string Name() const;
  uint8_t KeySource() const { return data_[KeySourceOffset()]; }
  uint8_t LinkByte(int n) const { return data_[KeySourceOffset() + n]; }
  uint8_t Marker() const { return data_[MarkerOffset()]; }
  uint8_t KeyType() const { return data_[KeyTypeOffset()]; }

  int NameSize() const { return name_size_; }
  int FormSize() const { return name_size_ + 10; }
  int MaxNameLength() const { return name_size_ - 1; }

 protected:
  static constexpr int kHeaderPageLong = 0;
  static constexpr int kName = 4;
  int KeySourceOffset() const { return kName + name_size_; }
  int MarkerOffset() const { return KeySourceOffset() + 4; }
  int KeyTypeOffset() const { return KeySourceOffset() + 5; }

 private:
  const uint8_t* data_;
  int name_size_;
};

// Reads and writes a descriptor.
class TTagDescriptor : public TTagDescriptorView {
 public:
  TTagDescriptor(uint8_t* data, int tag_format)
      : TTagDescriptorView(data, tag_format), data_(data) {}

  uint8_t* Data() const { return data_; }
  void SetHeaderPage(uint32_t page);
  // Copies at most MaxNameLength characters and always leaves a terminating zero.
  void SetName(std::string_view name);
  void SetKeySource(uint8_t value) { data_[KeySourceOffset()] = value; }
  void SetLinkByte(int n, uint8_t value) { data_[KeySourceOffset() + n] = value; }
  void SetMarker(uint8_t value) { data_[MarkerOffset()] = value; }
  void SetKeyType(uint8_t value) { data_[KeyTypeOffset()] = value; }

 private:
  uint8_t* data_;
};

}  // namespace xdbf::index
