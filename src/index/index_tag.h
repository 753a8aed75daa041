// Accessors over one tag descriptor inside a multiple-tag file's header buffer.
//
// dBase IV form (32 bytes): header page (4), name (11, NUL-terminated, at most 10 characters),
// key source, three link bytes, marker, key type. Level-7 form: header page (4), name (33, at
// most 32 characters), key source, three link bytes, marker, key type: 43 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xdbf::index {

class TIndexTag {
 public:
  explicit TIndexTag(uint8_t* data) : data_(data) {}
  virtual ~TIndexTag() = default;

  uint8_t* Data() const { return data_; }
  void Bind(uint8_t* data) { data_ = data; }

  uint32_t HeaderPage() const;
  std::string Name() const;
  uint8_t KeySource() const { return data_[NameSize() + 4]; }
  uint8_t LinkByte(int n) const { return data_[NameSize() + 4 + n]; }
  uint8_t Marker() const { return data_[NameSize() + 8]; }
  uint8_t KeyType() const { return data_[NameSize() + 9]; }

  void SetHeaderPage(uint32_t page);
  // Copies at most MaxNameLength characters and always leaves a terminating zero.
  void SetName(std::string_view name);
  void SetKeySource(uint8_t value) { data_[NameSize() + 4] = value; }
  void SetLinkByte(int n, uint8_t value) { data_[NameSize() + 4 + n] = value; }
  void SetMarker(uint8_t value) { data_[NameSize() + 8] = value; }
  void SetKeyType(uint8_t value) { data_[NameSize() + 9] = value; }

  // Bytes of the name field (the name plus its terminator) and of the whole form.
  virtual int NameSize() const = 0;
  int FormSize() const { return NameSize() + 10; }
  int MaxNameLength() const { return NameSize() - 1; }

 private:
  uint8_t* data_;
};

class TMdx4Tag : public TIndexTag {
 public:
  using TIndexTag::TIndexTag;
  int NameSize() const override { return 11; }
};

class TMdx7Tag : public TIndexTag {
 public:
  using TIndexTag::TIndexTag;
  int NameSize() const override { return 33; }
};

}  // namespace xdbf::index
