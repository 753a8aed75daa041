// Record images and field values of a table: the default record and the conversions
// between record bytes, values and program text.
#include <algorithm>
#include <string>

#include "dbf/dbf_file.h"
#include "dbf/dbf_header_layout.h"
#include "platform/codepage.h"

namespace xdbf::dbf {
using namespace header_layout;

// Bundles the version, the null-flags field and the date-time handling that the free codec
// functions in field_values need for each conversion.
TFieldCodecContext TDbfFile::CodecContext() const {
  return TFieldCodecContext{version_, null_field_, date_time_handling_};
}

void TDbfFile::BuildDefaultRecord() {
  // The blank record starts as spaces, the empty form of text fields.
  default_record_.assign(RecordSize(), ' ');
  if (null_field_) {
    // Fills the null-flags bytes with 0xFF, clipped to the record end. A set bit is what
    // WriteFieldValue writes for a null field.
    std::fill_n(default_record_.begin() + null_field_->Offset(),
                std::min<size_t>(null_field_->Size(), RecordSize() - null_field_->Offset()), 0xFF);
  }
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& field = field_defs_.Items(i);
    // A field starting at or past the record end is skipped, and one running past it is clipped.
    if (static_cast<size_t>(field.Offset()) >= RecordSize()) continue;
    size_t size = std::min<size_t>(field.Size(), RecordSize() - field.Offset());
    uint8_t type = field.NativeFieldType();
    // FoxPro's binary doubles, date-times and 4-byte blob numbers are blank when zero; spaces
    // there would read as garbage numbers.
    bool foxpro_binary = version_ == TXBaseVersion::xFoxPro &&
                         (IsOneOf(type, "BT") || (IsOneOf(type, "G") && size == 4));
    // These letters hold binary values whose all-zero form is the empty one: ReadBinary treats a
    // zero 'I', '+', 'O', '@' or 4-byte block number as no value.
    bool zero_filled = IsOneOf(type, "+0@IOY") || (type == 'M' && size == 4) || foxpro_binary;
    if (zero_filled) std::fill_n(default_record_.begin() + field.Offset(), size, 0);
    if (field.HasDefault()) {
      // Copies at most Size bytes, or fewer when the default buffer was made for a smaller size.
      std::copy_n(field.DefaultValue().begin(), std::min(size, field.DefaultValue().size()),
                  default_record_.begin() + field.Offset());
      if (null_field_ && field.NullPosition() >= 0) {
        int bit = field.NullPosition();
        size_t at = null_field_->Offset() + bit / 8;
        // Bit n sits in byte n / 8 of the flags at mask 1 << (n % 8). For example, bit 10 is byte
        // 1 under mask 0x04. Clearing it marks the default as a value rather than null.
        if (at < RecordSize()) default_record_[at] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      }
    }
  }
}

void TDbfFile::InitRecord(uint8_t* dest) {
  // The cached image is rebuilt only when its length differs from RecordSize(); otherwise it is
  // reused as it is. dest must hold RecordSize() bytes.
  if (default_record_.size() != RecordSize()) BuildDefaultRecord();
  std::copy(default_record_.begin(), default_record_.end(), dest);
}

bool TDbfFile::ReadFieldValue(int field_no, TFieldType requested, const uint8_t* record, void* dest,
                              bool native_format) const {
  // An out-of-range field number reads as no value here, instead of reaching the throwing Items.
  if (field_no < 0 || field_no >= field_defs_.Count()) return false;
  return dbf::ReadFieldValue(CodecContext(), field_defs_.Items(field_no), requested, record, dest,
                             native_format);
}

void TDbfFile::WriteFieldValue(int field_no, TFieldType requested, const void* source,
                               uint8_t* record, bool native_format) const {
  // An out-of-range field number is ignored and the record is left unchanged.
  if (field_no < 0 || field_no >= field_defs_.Count()) return;
  dbf::WriteFieldValue(CodecContext(), field_defs_.Items(field_no), requested, source, record,
                       native_format);
}

void TDbfFile::TextToUtf8(std::string_view table_bytes, std::string& out) const {
  // out is cleared first because the platform call appends; the conversion uses the table's code
  // page, use_code_page_.
  out.clear();
  platform::AppendCodePageToUtf8(use_code_page_, table_bytes, out);
}

void TDbfFile::Utf8ToText(std::string_view utf8, std::string& out) const {
  out.clear();
  platform::AppendUtf8ToCodePage(use_code_page_, utf8, out);
}

}  // namespace xdbf::dbf
