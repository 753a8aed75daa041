// Reads the fields of record images as output cells, straight from the record bytes.
//
// Text letters are decoded here (trimming, checking and reformatting the stored text); binary
// letters go through the engine's value reader into plain numbers. Nothing is allocated per
// record once the scratch buffers have grown to the largest value seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_file.h"
#include "tools/xdbf/field_kind.h"

namespace xdbf::tool {

enum class CellKind {
  kNull,
  kNumber,  // text is a JSON number
  kBool,    // flag
  kText,    // text is UTF-8, possibly with ill-formed bytes still to be replaced
};

struct Cell {
  CellKind kind = CellKind::kNull;
  bool flag = false;
  std::string_view text;
  // The text is known to be well-formed UTF-8.
  bool valid_utf8 = false;
};

class RecordDecoder {
 public:
  using Kind = FieldKind;

  struct Column {
    std::string name;
    int field_no = 0;
    uint8_t letter = 0;
    Kind kind = Kind::kCharacter;
    uint32_t offset = 0;
    // Bytes of the field inside the record: the definition's size, less when a damaged
    // descriptor gives the field fewer bytes than its type needs.
    uint32_t length = 0;
    uint32_t size = 0;
    // FoxPro null flag of the field, or null_index < 0.
    int64_t null_index = -1;
    uint8_t null_mask = 0;
    // Columns a readable table gives the field by default, and its alignment.
    int natural_width = 0;
    bool right_aligned = false;
  };

  // Columns for every field of the open table except FoxPro's internal null flags.
  explicit RecordDecoder(dbf::TDbfFile& table);

  const std::vector<Column>& Columns() const { return columns_; }
  // The record must hold RecordSize() bytes. The cell's text stays valid until the next call.
  Cell Decode(const Column& column, const uint8_t* record);

 private:
  Cell Text(std::string_view bytes);
  Cell Number(std::string_view text);
  Cell Memo(const Column& column, int64_t block);

  dbf::TDbfFile& table_;
  std::vector<Column> columns_;
  // True when the working code page leaves ASCII bytes as they are, so ASCII text needs no
  // conversion.
  bool ascii_identity_ = false;
  // True when the working code page converts into well-formed UTF-8; otherwise the bytes are
  // passed on as they are and may not be.
  bool converts_to_utf8_ = false;
  std::string scratch_;
  std::string memo_;
  char number_[64];
};

}  // namespace xdbf::tool
