// A table's field descriptors: read into field definitions at open, laid out for a new table.
#include <algorithm>
#include <cstring>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "dbf/dbf_globals.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/language_drivers.h"
#include "dbf/table_geometry.h"
#include "platform/text_case.h"

namespace xdbf::dbf {
using namespace header_layout;

// Rebuilds the field definitions from the descriptors, which it reads as numbered records: header
// size and record size are set to the base header and descriptor sizes so that ReadRecord(i)
// fetches descriptor i. The lock field, null-flags field, auto-increment flag and default record
// are cleared first, so a table without them ends with none.
void TDbfFile::LoadFieldDefs() {
  field_defs_.Clear();
  field_defs_.SetVersion(version_);
  lock_field_ = nullptr;
  null_field_ = nullptr;
  auto_increment_present_ = false;
  default_record_.clear();

  const uint32_t header_length = GetLE16(&Header()[kHeaderLengthWord]);
  const uint32_t record_length = GetLE16(&Header()[kRecordLengthWord]);
  const uint32_t descriptor_size = DescriptorSize();
  const uint32_t base_size = BaseHeaderSize();
  const bool level7 = version_ == TXBaseVersion::xBaseVII;
  const bool foxpro = version_ == TXBaseVersion::xFoxPro;
  // Whatever happens below, the table's own sizes come back.
  struct RestoreSizes {
    TDbfFile& file;
    uint32_t record_length, header_length;
    ~RestoreSizes() {
      file.SetRecordSize(record_length);
      file.SetHeaderSize(header_length);
    }
  } restore{*this, record_length, header_length};

  SetHeaderSize(base_size);
  SetRecordSize(descriptor_size);
  // An upper bound on descriptors from the header length; for example, with a base of 32,
  // descriptors of 32 and a header length of 97 it is (97 - 32) / 32 = 2. At zero, descriptor 1 is
  // still read, because the loop tests the bound only after a field is added.
  const int64_t max_count =
      header_length > base_size ? (header_length - base_size) / descriptor_size : 0;

  std::vector<uint8_t> descriptor(descriptor_size);
  const size_t name_length = level7 ? 32 : 11;
  uint32_t offset = 1;
  int null_position = 0;
  for (int64_t i = 1;; ++i) {
    std::fill(descriptor.begin(), descriptor.end(), 0);
    ReadRecord(i, descriptor.data());
    // A name ends at its first zero byte or after 32 bytes at level 7 (11 otherwise).
    size_t name_end = 0;
    while (name_end < name_length && descriptor[name_end] != 0) ++name_end;
    std::string name = platform::Utf8UpperCase(
        std::string_view(reinterpret_cast<const char*>(descriptor.data()), name_end));
    uint8_t type = descriptor[level7 ? 32 : 11];
    int length = descriptor[level7 ? 33 : 16];
    int decimals = descriptor[level7 ? 34 : 17];
    uint32_t auto_increment = level7 ? GetLE32(&descriptor[42]) : 0;
    if (level7 && type == '+') auto_increment_present_ = true;
    // FoxPro keeps a character field's high length byte in the decimals byte: length byte 44 with
    // decimals 1 gives 44 + 256 = 300 characters and no decimals.
    if (foxpro && type == 'C') {
      length += decimals * 256;
      decimals = 0;
    }

    TDbfFieldDef& field = field_defs_.Add();
    field.SetFieldName(name);
    field.SetOffset(static_cast<int>(offset));
    field.SetSize(length);
    field.SetPrecision(decimals);
    field.SetAutoInc(auto_increment);
    field.SetNativeFieldType(type);
    // Nullable fields take null positions 0, 1, 2 in descriptor order; _NULLFLAGS itself never
    // takes one.
    bool nullable = foxpro && (descriptor[18] & 2) != 0 && name != "_NULLFLAGS";
    field.SetNullPosition(nullable ? null_position++ : -1);
    // Raising here still restores the sizes through RestoreSizes.
    if (name.empty() || field.FieldType() == TFieldType::ftUnknown)
      RaiseDbfError(kMsgInvalidDbfFile);

    if (name == "_DBASELOCK") {
      lock_field_ = &field;
      int user_length = static_cast<int>(TDbfGlobals::Instance().UserName().size());
      // The user name goes after the 8 bytes that StampLockInfo fills with the count and time; for
      // example, a 24-byte lock field and a 20-character name give min(16, 20) = 16, and a field
      // of 8 bytes or fewer gives 0.
      lock_user_length_ = std::clamp(length - 8, 0, user_length);
    } else if (name == "_NULLFLAGS") {
      null_field_ = &field;
    }
    // The stored length places the next field, also where the definition clamps its size,
    // so foreign tables with odd lengths still read at the right offsets.
    offset += static_cast<uint32_t>(length);

    // Checked after each add, so the descriptor that would make one field too many raises.
    if (field_defs_.Count() > kMaxFieldCount)
      RaiseDbfError(kMsgInvalidFieldCount, {field_defs_.Count()});
    if (i >= max_count || ReadChar() == kTerminator) break;
  }
  // Fields reaching past the record would be read and written outside the record image; a
  // definition may be wider than its descriptor says (a date is always 8 bytes).
  if (offset > record_length) RaiseDbfError(kMsgInvalidDbfFile);
  // Each definition is checked on its own too, because its size may differ from the stored length
  // that moved the offset.
  for (int f = 0; f < field_defs_.Count(); ++f) {
    const TDbfFieldDef& field = field_defs_.Items(f);
    if (uint64_t(field.Offset()) + uint64_t(std::max(field.Size(), 0)) > record_length)
      RaiseDbfError(kMsgInvalidDbfFile);
  }
  // Writing through sizes the descriptors contradict would put records over descriptors or
  // over other records; see RecordLayoutFault for how a padded header is told from a wrong one.
  TTableSizes sizes;
  sizes.header_length = header_length;
  sizes.record_length = record_length;
  sizes.fields_length = offset;
  sizes.field_count = field_defs_.Count();
  // The + 1 counts the terminator byte after the last descriptor.
  sizes.descriptors_end = uint64_t{base_size} + uint64_t{descriptor_size} * field_defs_.Count() + 1;
  sizes.known_header_end = KnownHeaderEnd(sizes.descriptors_end, header_length);
  sizes.file_length = CachedLength();
  // A non-empty fault still leaves the fields loaded, but layout_damaged_ makes
  // RefuseWriteToDamagedLayout raise on every later append or edit.
  layout_fault_ = RecordLayoutFault(sizes, [this](uint64_t at, uint8_t* bytes, size_t size) {
    return ReadBlock(bytes, size, at);
  });
  layout_damaged_ = !layout_fault_.empty();
  if (level7) LoadFieldProperties();
}

// Where what the header holds past the descriptors ends: FoxPro's backlink to its database
// container, level 7's field properties (see LoadFieldProperties). Never past the header.
uint64_t TDbfFile::KnownHeaderEnd(uint64_t descriptors_end, uint64_t header_length) {
  // Level-7 ends come from the property head's entry table and each entry's value stretch, all
  // relative to the end of the descriptors.
  uint64_t end = descriptors_end;
  if (version_ == TXBaseVersion::xFoxPro) end += kFoxProBacklinkSize;
  // The head is read only when its 16 bytes lie inside the header; otherwise the descriptors' end
  // stands.
  if (version_ == TXBaseVersion::xBaseVII && descriptors_end + 16 < header_length) {
    uint8_t head[16] = {};
    if (ReadBlock(head, sizeof head, descriptors_end) == sizeof head) {
      const uint16_t entry_count = GetLE16(&head[0]);
      const uint64_t entries = descriptors_end + GetLE16(&head[2]);
      end = std::max(end, std::max(descriptors_end + 16, entries + 15u * entry_count));
      for (uint16_t e = 0; e < entry_count; ++e) {
        uint8_t entry[15] = {};
        if (ReadBlock(entry, sizeof entry, entries + 15u * e) != sizeof entry) break;
        // An entry's value offset at byte 11 plus its length at byte 13 can push the end further;
        // a short read stops at the entries read so far.
        end = std::max(end, descriptors_end + GetLE16(&entry[11]) + GetLE16(&entry[13]));
      }
    }
  }
  return std::min(end, header_length);
}

// Level 7 keeps required flags and default/minimum/maximum values in an area after the
// descriptors: a 16-byte head, then 15-byte entries pointing at values relative to the head.
void TDbfFile::LoadFieldProperties() {
  // Properties are matched to fields by a 1-based field number, so the fields must already be
  // loaded.
  const uint32_t header_length = GetLE16(&Header()[kHeaderLengthWord]);
  const uint64_t head =
      uint64_t{BaseHeaderSize()} + uint64_t{DescriptorSize()} * field_defs_.Count() + 1;
  // A header with no room for the 16-byte head has no properties, and nothing is set.
  if (head + 16 >= header_length) return;
  uint8_t head_bytes[16] = {};
  if (ReadBlock(head_bytes, sizeof head_bytes, head) != sizeof head_bytes) return;
  uint16_t entry_count = GetLE16(&head_bytes[0]);
  uint16_t entries_offset = GetLE16(&head_bytes[2]);
  for (uint16_t e = 0; e < entry_count; ++e) {
    uint8_t entry[15] = {};
    if (ReadBlock(entry, sizeof entry, head + entries_offset + 15u * e) != sizeof entry) return;
    int field_no = GetLE16(&entry[2]);
    // Numbers outside 1 to the field count are skipped rather than raised.
    if (field_no == 0 || field_no > field_defs_.Count()) continue;
    TDbfFieldDef& field = field_defs_.Items(field_no - 1);
    uint8_t kind = entry[4];
    if (kind == 1) {
      field.SetRequired(true);
      continue;
    }
    // Kind 1 marks a required field; only kinds 2 to 4 carry a value, and any other kind is
    // ignored.
    if (kind < 2 || kind > 4) continue;
    uint16_t value_offset = GetLE16(&entry[11]);
    // A stored value is cut to the field's size and then to its buffer's size.
    size_t value_length = std::min<size_t>(GetLE16(&entry[13]), field.Size());
    field.AllocValueBuffers();
    std::span<uint8_t> value = kind == 2   ? field.MinValue()
                               : kind == 3 ? field.MaxValue()
                                           : field.DefaultValue();
    // Zeroed first, so a shorter value or a short read leaves zero bytes after it.
    std::fill(value.begin(), value.end(), 0);
    ReadBlock(value.data(), std::min(value_length, value.size()), head + value_offset);
    if (kind == 2) field.SetHasMin(true);
    if (kind == 3) field.SetHasMax(true);
    if (kind == 4) field.SetHasDefault(true);
  }
}

// Lays out a new table from the given definitions: it zeroes the header, writes one descriptor per
// field and then the terminator, and sets the length words. FinishHeader then takes the sizes from
// those words and writes the header under the page-0 lock. A memo file is opened only after that
// block closes.
void TDbfFile::CreateLayout(const TDbfFieldDefs& field_defs, int memo_block_size) {
  const bool level7 = version_ == TXBaseVersion::xBaseVII;
  const bool foxpro = version_ == TXBaseVersion::xFoxPro;
  const uint32_t descriptor_size = DescriptorSize();
  const uint32_t base_size = BaseHeaderSize();
  bool has_blob = false;
  {
    // Its destructor runs on a raised error as well, so a header is written even for a layout cut
    // short.
    struct FinishHeader {
      TDbfFile& file;
      ~FinishHeader() {
        file.SetRecordSize(GetLE16(&file.Header()[kRecordLengthWord]));
        file.SetHeaderSize(GetLE16(&file.Header()[kHeaderLengthWord]));
        TPageLock header(file, 0);
        file.WriteHeader();
      }
    } finish{*this};

    SetRecordCount(0);
    // A language id of zero takes the default for new tables, and the code pages and locale follow
    // from the id.
    if (file_lang_id_ == 0) file_lang_id_ = TDbfGlobals::Instance().DefaultCreateLangId();
    file_code_page_ = CodePageOfLanguageId(file_lang_id_);
    use_code_page_ = file_code_page_;
    file_locale_ = LocaleOfLanguageId(file_lang_id_);

    SetHeaderSize(base_size);
    std::fill(Header().begin(), Header().end(), 0);
    if (level7) {
      Header()[kVersionByte] = 0x04;
      std::string name = LanguageNameOf(file_code_page_, file_locale_, false);
      std::memcpy(&Header()[kLanguageNameOffset], name.data(),
                  std::min(name.size(), kLanguageNameLength));
    } else {
      Header()[kVersionByte] = foxpro ? 0x02 : 0x03;
      // dBase III tables keep the language byte at zero.
      Header()[kLanguageIdByte] = version_ == TXBaseVersion::xBaseIII ? 0 : file_lang_id_;
    }
    SetRecordSize(descriptor_size);

    field_defs_.Clear();
    field_defs_.SetVersion(version_);
    lock_field_ = nullptr;
    null_field_ = nullptr;
    default_record_.clear();
    uint32_t offset = 1;
    std::vector<uint8_t> descriptor(descriptor_size);
    for (int i = 0; i < field_defs.Count(); ++i) {
      TDbfFieldDef& field = field_defs_.Add();
      field.CopyFrom(field_defs.Items(i));
      // Date-time fields then store 22-character strings.
      if (copy_date_time_as_string_ && field.FieldType() == TFieldType::ftDateTime) {
        field.SetFieldType(TFieldType::ftString);
        field.SetSize(22);
      }
      field.SetFieldName(platform::Utf8UpperCase(field.FieldName()));
      field.SetOffset(static_cast<int>(offset));
      field.SetAutoInc(0);
      has_blob = has_blob || field.IsBlob();

      std::fill(descriptor.begin(), descriptor.end(), 0);
      const std::string& name = field.FieldName();
      // At most 31 or 10 bytes are copied, so the zero-filled name area keeps a zero byte that
      // LoadFieldDefs stops at.
      std::memcpy(descriptor.data(), name.data(), std::min<size_t>(name.size(), level7 ? 31 : 10));
      uint8_t type = field.NativeFieldType();
      int size = field.Size();
      int length_byte = size, decimals_byte = field.Precision();
      // The reverse of the split on load: a size of 300 stores length byte 44 and decimals byte 1.
      if (foxpro && type == 'C') {
        length_byte = size & 0xFF;
        decimals_byte = size >> 8;
      }
      descriptor[level7 ? 32 : 11] = static_cast<uint8_t>(type);
      descriptor[level7 ? 33 : 16] = static_cast<uint8_t>(length_byte);
      descriptor[level7 ? 34 : 17] = static_cast<uint8_t>(decimals_byte);
      if (foxpro) {
        PutLE32(&descriptor[12], offset);
        uint8_t& version_byte = Header()[kVersionByte];
        // These two steps run in this order, so a '+' field moves 0x02 to 0x30 and then to 0x31 in
        // the same pass; later fields never lower the byte.
        if (version_byte == 0x02 && IsOneOf(type, "+0OTY")) version_byte = 0x30;
        if (version_byte == 0x30 && type == '+') version_byte = 0x31;
      }
      // Descriptor i is written as record i + 1, the numbering LoadFieldDefs reads back.
      WriteRecord(i + 1, descriptor.data());
      if (field.FieldName() == "_DBASELOCK") lock_field_ = &field;
      if (field.FieldName() == "_NULLFLAGS") null_field_ = &field;
      offset += static_cast<uint32_t>(size);
    }
    uint8_t terminator = kTerminator;
    WriteBlock(&terminator, 1, base_size + uint64_t{descriptor_size} * field_defs.Count());

    uint8_t& version_byte = Header()[kVersionByte];
    if (has_blob) {
      if (version_ == TXBaseVersion::xBaseIII) version_byte |= 0x80;
      if (version_ == TXBaseVersion::xBaseIV || level7) version_byte |= 0x88;
      // A FoxPro byte already raised to 0x30 or 0x31 keeps its value when blobs are present.
      if (foxpro && version_byte == 0x02) version_byte = 0xF5;
    }
    // Offsets start at 1, leaving byte 0 of every record for the delete mark that appends test as
    // '*'.
    PutLE16(&Header()[kRecordLengthWord], static_cast<uint16_t>(offset));
    PutLE16(&Header()[kHeaderLengthWord], static_cast<uint16_t>(HeaderLengthFor(
                                              version_, static_cast<size_t>(field_defs.Count()))));
    TPagedFile::WriteHeader();
  }
  if (has_blob && !memo_file_) OpenMemoFile(memo_block_size, AutoCreate());
}

// Base header, all descriptors, the terminator byte and, for FoxPro only, the backlink; for FoxPro
// this is descriptors_end plus kFoxProBacklinkSize.
uint64_t TDbfFile::HeaderLengthFor(TXBaseVersion version, size_t field_count) {
  return BaseHeaderSizeOf(version) + uint64_t{DescriptorSizeOf(version)} * field_count + 1 +
         (version == TXBaseVersion::xFoxPro ? kFoxProBacklinkSize : 0);
}

// Stored names are upper-cased on load and on create, so upper-casing the query makes the match
// ignore case; the result points into field_defs_, or is null when no field matches.
TDbfFieldDef* TDbfFile::FindField(std::string_view name) {
  std::string upper = platform::Utf8UpperCase(name);
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_.Items(i).FieldName() == upper) return &field_defs_.Items(i);
  return nullptr;
}

bool TDbfFile::HasBlobFields() const {
  for (int i = 0; i < field_defs_.Count(); ++i)
    if (field_defs_.Items(i).IsBlob()) return true;
  return false;
}

}  // namespace xdbf::dbf
