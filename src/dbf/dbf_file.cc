#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_globals.h"
#include "dbf/language_drivers.h"
#include "dbf/table_switch.h"
#include "platform/codepage.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "platform/text_case.h"

namespace xdbf::dbf {
namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint32_t kFoxProBacklinkSize = 263;
constexpr int kMaxFieldCount = 4095;
constexpr int kMaxAppendTries = 4096;

// Header offsets.
constexpr size_t kVersionByte = 0;
constexpr size_t kRecordCountWord = 4;
constexpr size_t kHeaderLengthWord = 8;
constexpr size_t kRecordLengthWord = 10;
constexpr size_t kProductionIndexFlag = 28;
constexpr size_t kLanguageIdByte = 29;
constexpr size_t kLanguageNameOffset = 32;
constexpr size_t kLanguageNameLength = 31;

void ResetErrors(const std::vector<std::unique_ptr<TTableIndexFile>>& files) {
  for (const auto& file : files) file->ResetError();
}

bool IsOneOf(uint8_t letter, std::string_view letters) {
  return letters.find(static_cast<char>(letter)) != std::string_view::npos;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The code page a level-7 language driver name stands for. "WIN" is the Windows Latin code
// page, as the names are built, and "HEBREW" the DOS Hebrew one of the dbHebrew driver.
int CodePageOfLanguageName(std::string_view name) {
  auto digits_at = [&](size_t pos, size_t count) {
    if (name.size() < pos + count) return false;
    return std::all_of(name.begin() + pos, name.begin() + pos + count, IsDigit);
  };
  auto number_at = [&](size_t pos, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) value = value * 10 + (name[pos + i] - '0');
    return value;
  };
  if (name.substr(0, 2) == "DB") {
    if (name.substr(2, 3) == "WIN") return 1252;
    if (name.substr(2, 6) == "HEBREW") return 862;
    if (digits_at(2, 3)) {
      int code_page = number_at(2, 3);
      return digits_at(5, 1) ? code_page * 10 + (name[5] - '0') : code_page;
    }
  } else if (name.substr(0, 3) == "FOX" && name.size() >= 5) {  // a cut name names none
    if (name.substr(5, 3) == "WIN") return 1252;
    if (digits_at(5, 3)) return number_at(5, 3);
  }
  return 0;
}

}  // namespace

TDbfFile::TDbfFile() = default;

TDbfFile::~TDbfFile() {
  Close();
}

TFieldCodecContext TDbfFile::CodecContext() const {
  return TFieldCodecContext{version_, null_field_, date_time_handling_};
}

void TDbfFile::DetectVersion() {
  uint8_t version_byte = Header()[kVersionByte];
  switch (version_byte & 7) {
    case 3:
      version_ = Header()[kLanguageIdByte] != 0 ? TXBaseVersion::xBaseIV : TXBaseVersion::xBaseIII;
      return;
    case 4:
      version_ = TXBaseVersion::xBaseVII;
      return;
    case 2:
    case 5:
      version_ = TXBaseVersion::xFoxPro;
      return;
    default:
      if (version_byte == 0x30 || version_byte == 0x31) {
        version_ = TXBaseVersion::xFoxPro;
        return;
      }
      RaiseDbfError(kMsgInvalidDbfFile);
  }
}

void TDbfFile::DetectCodePage() {
  if (version_ == TXBaseVersion::xBaseVII) {
    std::string name = LanguageName();
    file_code_page_ = CodePageOfLanguageName(name);
    file_lang_id_ = static_cast<uint8_t>(LanguageIdFromName(name));
  } else {
    file_lang_id_ = Header()[kLanguageIdByte];
    file_code_page_ = CodePageOfLanguageId(file_lang_id_);
  }
  use_code_page_ =
      file_code_page_ != 0 ? file_code_page_ : TDbfGlobals::Instance().DefaultOpenCodePage();
}

void TDbfFile::Open() {
  if (Active()) return;
  force_close_ = false;
  layout_damaged_ = false;
  FinishSwitchOfPack();
  OpenFile();
  if (FileCreated()) return;

  SetHeaderSize(32);
  DetectVersion();
  uint32_t record_length = GetLE16(&Header()[kRecordLengthWord]);
  uint32_t header_length = GetLE16(&Header()[kHeaderLengthWord]);
  SetRecordSize(record_length);
  SetHeaderSize(header_length);
  if (record_length == 0 || header_length == 0) {
    SetHeaderSize(0);
    SetRecordSize(0);
    force_close_ = true;
    return;
  }
  bool header_changed = GetLE32(&Header()[kRecordCountWord]) != RecordCount();

  try {
    DetectCodePage();
  } catch (const platform::EConvertError&) {
    // A level-7 language name whose code-page part is not a number names no known driver.
    file_lang_id_ = 0;
    use_code_page_ = TDbfGlobals::Instance().DefaultOpenCodePage();
  }
  LoadFieldDefs();

  uint8_t version_byte = Header()[kVersionByte];
  bool foxpro = version_ == TXBaseVersion::xFoxPro;
  if (HasBlobFields()) {
    OpenMemoFile(0, false);
    if (!foxpro) version_byte |= 0x80;
  } else if (!foxpro) {
    version_byte &= 0x7F;
  }
  header_changed = header_changed || !foxpro;

  bool clear_index_flag = false;
  if (!foxpro && Header()[kProductionIndexFlag] != 0) {
    std::string index_name = ProductionIndexFileName(FileName());
    if (platform::FileExists(index_name)) {
      if (IndexFileFactory() && open_production_index_) {
        // A file whose language does not fit the table's asks to be dropped when it opens.
        std::unique_ptr<TTableIndexFile> index = IndexFileFactory()(*this, index_name);
        OpenIndexOrClose(*index);
        if (!index->ForceClose()) {
          production_index_ = AddIndexFile(std::move(index));
          for (std::string& tag : production_index_->TagNames())
            AddIndexName(std::move(tag), production_index_);
        }
      }
    } else {
      bool delete_link = true;
      if (on_index_missing_) on_index_missing_(delete_link);
      if (delete_link) {
        clear_index_flag = true;
        header_changed = true;
      } else {
        force_close_ = true;
      }
    }
  }

  if (header_changed && !layout_damaged_) RewriteHeaderAtOpen(version_byte, clear_index_flag);
  for (auto& index : index_files_) OpenIndexOrClose(*index);
  if (!layout_damaged_) {
    for (auto& index : index_files_) {
      try {
        index->RecoverInterruptedChange();
      } catch (...) {
        Close();
        throw;
      }
    }
  }
}

// A pack or reindex killed between its renames leaves a mix of old and new files: the switch
// is finished before the table is read, or the open refused.
void TDbfFile::FinishSwitchOfPack() {
  const TPagedFileMode mode = Mode();
  if (mode != TPagedFileMode::ExclusiveOpen && mode != TPagedFileMode::ReadWriteOpen &&
      mode != TPagedFileMode::ReadOnly)
    return;
  std::string name = FileName();
  if (!platform::FileExists(name)) {
    const std::optional<std::string> found = platform::FindFileIgnoringCase(name);
    if (!found) return;
    name = *found;
  }
  FinishSwitchBeforeOpen(name, mode != TPagedFileMode::ReadOnly);
}

// Waits while another handle holds the header; a lock call that fails for another reason
// leaves the caller without it, and it must not write as if it held it.
void TDbfFile::LockHeaderOrRaise() {
  if (!LockPage(0, true)) RaiseDbfError(kMsgRecordLocked);
}

// An index file that cannot be read (its key expression no longer compiles, say) leaves the
// table closed rather than open without the maintenance its index needs.
void TDbfFile::OpenIndexOrClose(TTableIndexFile& index) {
  try {
    index.Open();
  } catch (...) {
    Close();
    throw;
  }
}

// Another process may append while we open, so in shared use the header is re-read under its
// lock before our changes go back; otherwise we could write back a stale record count.
void TDbfFile::RewriteHeaderAtOpen(uint8_t version_byte, bool clear_index_flag) {
  TPageLock header(*this, 0);
  if (!header.Held()) {
    Close();
    RaiseDbfError(kMsgRecordLocked);
  }
  if (NeedLocks()) ReadHeader();
  Header()[kVersionByte] = version_byte;
  if (clear_index_flag) Header()[kProductionIndexFlag] = 0;
  WriteHeader();
}

void TDbfFile::OpenMemoFile(int requested_block_length, bool auto_create) {
  std::string name = platform::CompanionFileName(FileName(), MemoExtension());
  bool foxpro = version_ == TXBaseVersion::xFoxPro;
  if (!FileCreated() && !platform::FileExists(name)) {
    memo_file_ = std::make_unique<TNullMemoFile>(version_, TemporaryMode());
  } else if (foxpro) {
    memo_file_ = std::make_unique<TFoxProMemoFile>(version_, TemporaryMode());
  } else {
    memo_file_ = std::make_unique<TDbaseMemoFile>(version_, TemporaryMode());
  }
  memo_file_->SetFileName(name);
  memo_file_->SetMode(Mode());
  memo_file_->SetAutoCreate(auto_create);
  memo_file_->SetRequestedBlockLength(requested_block_length);
  memo_file_->Open();
}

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
  const int64_t max_count =
      header_length > base_size ? (header_length - base_size) / descriptor_size : 0;

  std::vector<uint8_t> descriptor(descriptor_size);
  const size_t name_length = level7 ? 32 : 11;
  uint32_t offset = 1;
  int null_position = 0;
  for (int64_t i = 1;; ++i) {
    std::fill(descriptor.begin(), descriptor.end(), 0);
    ReadRecord(i, descriptor.data());
    size_t name_end = 0;
    while (name_end < name_length && descriptor[name_end] != 0) ++name_end;
    std::string name = platform::Utf8UpperCase(
        std::string_view(reinterpret_cast<const char*>(descriptor.data()), name_end));
    uint8_t type = descriptor[level7 ? 32 : 11];
    int length = descriptor[level7 ? 33 : 16];
    int decimals = descriptor[level7 ? 34 : 17];
    uint32_t auto_increment = level7 ? GetLE32(&descriptor[42]) : 0;
    if (level7 && type == '+') auto_increment_present_ = true;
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
    bool nullable = foxpro && (descriptor[18] & 2) != 0 && name != "_NULLFLAGS";
    field.SetNullPosition(nullable ? null_position++ : -1);
    if (name.empty() || field.FieldType() == TFieldType::ftUnknown)
      RaiseDbfError(kMsgInvalidDbfFile);

    if (name == "_DBASELOCK") {
      lock_field_ = &field;
      int user_length = static_cast<int>(TDbfGlobals::Instance().UserName().size());
      lock_user_length_ = std::clamp(length - 8, 0, user_length);
    } else if (name == "_NULLFLAGS") {
      null_field_ = &field;
    }
    // The stored length places the next field, also where the definition clamps its size,
    // so foreign tables with odd lengths still read at the right offsets.
    offset += static_cast<uint32_t>(length);

    if (field_defs_.Count() > kMaxFieldCount)
      RaiseDbfError(kMsgInvalidFieldCount, {field_defs_.Count()});
    if (i >= max_count || ReadChar() == kTerminator) break;
  }
  // Fields reaching past the record would be read and written outside the record image; a
  // definition may be wider than its descriptor says (a date is always 8 bytes).
  if (offset > record_length) RaiseDbfError(kMsgInvalidDbfFile);
  for (int f = 0; f < field_defs_.Count(); ++f) {
    const TDbfFieldDef& field = field_defs_.Items(f);
    if (uint64_t(field.Offset()) + uint64_t(std::max(field.Size(), 0)) > record_length)
      RaiseDbfError(kMsgInvalidDbfFile);
  }
  // Writing through sizes the descriptors contradict would put records over descriptors or
  // over other records. A header longer than its descriptors is left alone: some writers pad it.
  const uint64_t descriptors_end =
      uint64_t{base_size} + uint64_t{descriptor_size} * field_defs_.Count() + 1;
  layout_damaged_ =
      offset != record_length || header_length < descriptors_end || CachedLength() < header_length;
  if (level7) LoadFieldProperties();
}

void TDbfFile::RefuseWriteToDamagedLayout() const {
  if (layout_damaged_) RaiseDbfError(kMsgInvalidDbfFile);
}

// Level 7 keeps required flags and default/minimum/maximum values in an area after the
// descriptors: a 16-byte head, then 15-byte entries pointing at values relative to the head.
void TDbfFile::LoadFieldProperties() {
  const uint32_t header_length = GetLE16(&Header()[kHeaderLengthWord]);
  const uint64_t head =
      uint64_t{BaseHeaderSize()} + uint64_t{DescriptorSize()} * field_defs_.Count() + 1;
  if (head + 16 >= header_length) return;
  uint8_t head_bytes[16] = {};
  if (ReadBlock(head_bytes, sizeof head_bytes, head) != sizeof head_bytes) return;
  uint16_t entry_count = GetLE16(&head_bytes[0]);
  uint16_t entries_offset = GetLE16(&head_bytes[2]);
  for (uint16_t e = 0; e < entry_count; ++e) {
    uint8_t entry[15] = {};
    if (ReadBlock(entry, sizeof entry, head + entries_offset + 15u * e) != sizeof entry) return;
    int field_no = GetLE16(&entry[2]);
    if (field_no == 0 || field_no > field_defs_.Count()) continue;
    TDbfFieldDef& field = field_defs_.Items(field_no - 1);
    uint8_t kind = entry[4];
    if (kind == 1) {
      field.SetRequired(true);
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    uint16_t value_offset = GetLE16(&entry[11]);
    size_t value_length = std::min<size_t>(GetLE16(&entry[13]), field.Size());
    field.AllocValueBuffers();
    std::span<uint8_t> value = kind == 2   ? field.MinValue()
                               : kind == 3 ? field.MaxValue()
                                           : field.DefaultValue();
    std::fill(value.begin(), value.end(), 0);
    ReadBlock(value.data(), std::min(value_length, value.size()), head + value_offset);
    if (kind == 2) field.SetHasMin(true);
    if (kind == 3) field.SetHasMax(true);
    if (kind == 4) field.SetHasDefault(true);
  }
}

void TDbfFile::CreateLayout(const TDbfFieldDefs& field_defs, int memo_block_size) {
  const bool level7 = version_ == TXBaseVersion::xBaseVII;
  const bool foxpro = version_ == TXBaseVersion::xFoxPro;
  const uint32_t descriptor_size = DescriptorSize();
  const uint32_t base_size = BaseHeaderSize();
  bool has_blob = false;
  {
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
      std::memcpy(descriptor.data(), name.data(), std::min<size_t>(name.size(), level7 ? 31 : 10));
      uint8_t type = field.NativeFieldType();
      int size = field.Size();
      int length_byte = size, decimals_byte = field.Precision();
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
        if (version_byte == 0x02 && IsOneOf(type, "+0OTY")) version_byte = 0x30;
        if (version_byte == 0x30 && type == '+') version_byte = 0x31;
      }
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
      if (foxpro && version_byte == 0x02) version_byte = 0xF5;
    }
    PutLE16(&Header()[kRecordLengthWord], static_cast<uint16_t>(offset));
    PutLE16(&Header()[kHeaderLengthWord], static_cast<uint16_t>(HeaderLengthFor(
                                              version_, static_cast<size_t>(field_defs.Count()))));
    TPagedFile::WriteHeader();
  }
  if (has_blob && !memo_file_) OpenMemoFile(memo_block_size, AutoCreate());
}

uint64_t TDbfFile::HeaderLengthFor(TXBaseVersion version, size_t field_count) {
  return BaseHeaderSizeOf(version) + uint64_t{DescriptorSizeOf(version)} * field_count + 1 +
         (version == TXBaseVersion::xFoxPro ? kFoxProBacklinkSize : 0);
}

void TDbfFile::WriteHeader() {
  if (HeaderSize() == 0 || layout_damaged_) return;
  platform::SystemTime now = platform::LocalTime();
  Header()[1] = static_cast<uint8_t>(now.year - 1900);
  Header()[2] = static_cast<uint8_t>(now.month);
  Header()[3] = static_cast<uint8_t>(now.day);
  TPagedFile::WriteHeader();
  WriteEndOfFileMarker();
}

// The marker goes right after the last whole record. In shared use another process may be
// appending exactly there, and the marker must not land on its record. Shared header writes
// happen under the header lock, so an appender that has not yet passed its own header write
// cannot write its record before we are done; one that has passed it holds its record lock,
// which we see without taking it (taking it would turn that appender away to the next
// number). Counting again afterwards catches a record finished just before we looked.
void TDbfFile::WriteEndOfFileMarker() {
  if (RecordSize() == 0) return;
  const uint8_t marker = kEndOfFile;
  for (;;) {
    int64_t count = RecordCount();
    if (NeedLocks()) {
      if (IsPageLockedByOther(count + 1)) return;  // its appender overwrites the marker anyway
      if (RecordCount() != count) continue;
    }
    WriteBlock(&marker, 1, HeaderSize() + uint64_t{RecordSize()} * count);
    return;
  }
}

void TDbfFile::Close() {
  if (!Active()) return;
  for (auto& index : index_files_) index->Close();
  if (memo_file_) memo_file_->Close();
  memo_file_.reset();
  CloseFile();
  if (production_index_) DetachIndexFile(production_index_);
  production_index_ = nullptr;
  previous_image_.clear();
  default_record_.clear();
  file_lang_id_ = 0;
}

void TDbfFile::SetRecordSize(uint32_t size) {
  TPagedFile::SetRecordSize(size);
  previous_image_.assign(size, 0);
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  if (IsSharedAccess()) return;
  for (auto& index : index_files_) index->AcquireExclusive();
  if (memo_file_) memo_file_->AcquireExclusive();
}

void TDbfFile::ReleaseExclusive() {
  for (auto& index : index_files_) index->ReleaseExclusive();
  if (memo_file_) memo_file_->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

TTableIndexFile* TDbfFile::IndexFileByName(std::string_view name) const {
  for (const TIndexName& entry : index_names_)
    if (platform::SameTextIgnoreCase(entry.name, name)) return entry.file;
  return nullptr;
}

TTableIndexFile* TDbfFile::AddIndexFile(std::unique_ptr<TTableIndexFile> file) {
  index_files_.push_back(std::move(file));
  return index_files_.back().get();
}

void TDbfFile::AddIndexName(std::string name, TTableIndexFile* file) {
  index_names_.push_back(TIndexName{std::move(name), file});
}

void TDbfFile::RemoveIndexName(std::string_view name, TTableIndexFile* file) {
  for (size_t i = index_names_.size(); i-- > 0;) {
    if (index_names_[i].file == file && platform::SameTextIgnoreCase(index_names_[i].name, name)) {
      index_names_.erase(index_names_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

std::unique_ptr<TTableIndexFile> TDbfFile::DetachIndexFile(TTableIndexFile* file) {
  std::erase_if(index_names_, [&](const TIndexName& entry) { return entry.file == file; });
  if (production_index_ == file) production_index_ = nullptr;
  auto it = std::find_if(index_files_.begin(), index_files_.end(),
                         [&](const auto& index) { return index.get() == file; });
  if (it == index_files_.end()) return nullptr;
  std::unique_ptr<TTableIndexFile> detached = std::move(*it);
  index_files_.erase(it);
  return detached;
}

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

std::string TDbfFile::MemoExtension() const {
  return version_ == TXBaseVersion::xFoxPro ? ".fpt" : ".dbt";
}

uint8_t TDbfFile::LanguageId() const {
  return HeaderSize() > kLanguageIdByte ? Header()[kLanguageIdByte] : 0;
}

std::string TDbfFile::LanguageName() const {
  if (version_ != TXBaseVersion::xBaseVII || HeaderSize() < kLanguageNameOffset + 32) return {};
  const char* name = reinterpret_cast<const char*>(&Header()[kLanguageNameOffset]);
  return std::string(name, strnlen(name, kLanguageNameLength));
}

void TDbfFile::BuildDefaultRecord() {
  default_record_.assign(RecordSize(), ' ');
  if (null_field_) {
    std::fill_n(default_record_.begin() + null_field_->Offset(),
                std::min<size_t>(null_field_->Size(), RecordSize() - null_field_->Offset()), 0xFF);
  }
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TDbfFieldDef& field = field_defs_.Items(i);
    if (static_cast<size_t>(field.Offset()) >= RecordSize()) continue;
    size_t size = std::min<size_t>(field.Size(), RecordSize() - field.Offset());
    uint8_t type = field.NativeFieldType();
    // FoxPro's binary doubles, date-times and 4-byte blob numbers are blank when zero; spaces
    // there would read as garbage numbers.
    bool foxpro_binary = version_ == TXBaseVersion::xFoxPro &&
                         (IsOneOf(type, "BT") || (IsOneOf(type, "G") && size == 4));
    bool zero_filled = IsOneOf(type, "+0@IOY") || (type == 'M' && size == 4) || foxpro_binary;
    if (zero_filled) std::fill_n(default_record_.begin() + field.Offset(), size, 0);
    if (field.HasDefault()) {
      std::copy_n(field.DefaultValue().begin(), std::min(size, field.DefaultValue().size()),
                  default_record_.begin() + field.Offset());
      if (null_field_ && field.NullPosition() >= 0) {
        int bit = field.NullPosition();
        size_t at = null_field_->Offset() + bit / 8;
        if (at < RecordSize()) default_record_[at] &= static_cast<uint8_t>(~(1u << (bit % 8)));
      }
    }
  }
}

void TDbfFile::InitRecord(uint8_t* dest) {
  if (default_record_.size() != RecordSize()) BuildDefaultRecord();
  std::copy(default_record_.begin(), default_record_.end(), dest);
}

bool TDbfFile::ReadFieldValue(int field_no, TFieldType requested, const uint8_t* record, void* dest,
                              bool native_format) const {
  if (field_no < 0 || field_no >= field_defs_.Count()) return false;
  return dbf::ReadFieldValue(CodecContext(), field_defs_.Items(field_no), requested, record, dest,
                             native_format);
}

void TDbfFile::WriteFieldValue(int field_no, TFieldType requested, const void* source,
                               uint8_t* record, bool native_format) const {
  if (field_no < 0 || field_no >= field_defs_.Count()) return;
  dbf::WriteFieldValue(CodecContext(), field_defs_.Items(field_no), requested, source, record,
                       native_format);
}

void TDbfFile::TextToUtf8(std::string_view table_bytes, std::string& out) const {
  out.clear();
  platform::AppendCodePageToUtf8(use_code_page_, table_bytes, out);
}

void TDbfFile::Utf8ToText(std::string_view utf8, std::string& out) const {
  out.clear();
  platform::AppendUtf8ToCodePage(use_code_page_, utf8, out);
}

void TDbfFile::DeleteFromIndexes(size_t count, int64_t record, const uint8_t* image) {
  for (size_t i = 0; i < count && i < index_files_.size(); ++i)
    index_files_[i]->DeleteRecord(record, image);
}

int64_t TDbfFile::AppendRecord(uint8_t* image) {
  RefuseWriteToDamagedLayout();
  ResetError();
  ResetErrors(index_files_);
  StampAutoIncrement(image);
  // The header lock is held from choosing the number until the record is written or given
  // up. An appender that passed over a number another one later gives up (a refused key, a
  // failed write) would leave a hole of zero bytes in the file; under the lock the next
  // appender takes that number again. A lock call that keeps failing for another reason must
  // not spin, and an append without the lock could take a number another appender holds.
  LockHeaderOrRaise();
  TPageLock header(*this, 0, std::adopt_lock);
  int64_t record = RecordCount() + 1;
  for (int tries = 0; !LockPage(record, false); ++tries, ++record) {
    if (tries > kMaxAppendTries) RaiseDbfError(kMsgRecordLocked);
  }
  TPageLock record_lock(*this, record, std::adopt_lock);
  TRecordChange change(*this);

  for (size_t i = 0; i < index_files_.size(); ++i) {
    TTableIndexFile& index = *index_files_[i];
    const bool accepted = index.InsertRecord(record, image);
    if (accepted && !index.WriteError()) continue;
    // A file whose writes failed may hold the key in some of its tags: it is undone too.
    DeleteFromIndexes(accepted ? i + 1 : i, record, image);
    ResetError();
    ResetErrors(index_files_);
    if (!accepted) index.RaiseKeyViolation();
    RaiseDbfError<EDbfWriteError>(kMsgWriteIndexError);
  }

  auto change_header_count = [&](int delta) {
    ReadHeader();
    PutLE32(&Header()[kRecordCountWord], GetLE32(&Header()[kRecordCountWord]) + delta);
    WriteHeader();
  };
  // Inside the same change as the keys: a writer dying before the record is written leaves
  // no deleted record in a distinct tag.
  if (image[0] == '*') NotifyRecordDeleted(record, image);
  change_header_count(+1);
  if (WriteError()) {
    DeleteFromIndexes(index_files_.size(), record, image);
    ResetError();
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }

  if (lock_field_) StampLockInfo(image);
  WriteRecord(record, image);
  if (WriteError()) {
    ResetError();
    change_header_count(-1);
    DeleteFromIndexes(index_files_.size(), record, image);
    ResetError();
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }
  // The record overwrote the marker the header write put at its place; the file ends with one
  // again. Without it (a full disk) the record is still whole: readers count by length.
  WriteEndOfFileMarker();
  ResetError();
  return record;
}

void TDbfFile::LockRecordForEdit(int64_t record, uint8_t* image) {
  RefuseWriteToDamagedLayout();
  if (!LockPage(record, false)) RaiseDbfError(kMsgRecordLocked);
  // From here to the write, index write errors (a delete's too) belong to this change.
  ResetErrors(index_files_);
  ReadRecord(record, image);
  std::copy_n(image, RecordSize(), previous_image_.begin());
  if (lock_field_) {
    StampLockInfo(image);
    WriteRecord(record, image);
  }
}

void TDbfFile::WriteEditedRecord(int64_t record, uint8_t* image) {
  RefuseWriteToDamagedLayout();
  ResetError();
  TRecordChange change(*this);
  for (size_t i = 0; i < index_files_.size(); ++i) {
    TTableIndexFile& index = *index_files_[i];
    const bool accepted = index.UpdateRecord(record, previous_image_.data(), image);
    if (accepted && !index.WriteError()) continue;
    // The files before are put back. One whose writes failed may hold some keys old and some
    // new, and undoing through it would meet that (a distinct tag refusing the record's own old
    // key): as on append, it is left and reported, and the record is not written.
    for (size_t j = i; j-- > 0;)
      index_files_[j]->UpdateRecord(record, image, previous_image_.data());
    ResetErrors(index_files_);
    if (!accepted) index.RaiseKeyViolation();
    RaiseDbfError<EDbfWriteError>(kMsgWriteIndexError);
  }
  WriteRecord(record, image);
  if (WriteError()) {
    // Whatever part of the record reached the file goes back to what it held, and so do the
    // keys: the caller may retry or cancel instead of seeing a lost edit reported as saved.
    ResetError();
    WriteRecord(record, previous_image_.data());
    ResetError();
    for (size_t j = index_files_.size(); j-- > 0;)
      index_files_[j]->UpdateRecord(record, image, previous_image_.data());
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }
  UnlockPage(record);
}

void TDbfFile::NotifyRecordDeleted(int64_t record, const uint8_t* image) {
  for (auto& index : index_files_) index->MarkDeleted(record, image);
}

void TDbfFile::BeginRecordChange() {
  for (size_t i = 0; i < index_files_.size(); ++i) {
    try {
      index_files_[i]->BeginRecordChange();
    } catch (...) {
      for (size_t j = i; j-- > 0;) index_files_[j]->EndRecordChange();
      throw;
    }
  }
}

void TDbfFile::ForgetUnwrittenRecords() {
  ReadHeader();
  const int64_t records = RecordCount();
  if (GetLE32(&Header()[kRecordCountWord]) <= records) return;
  PutLE32(&Header()[kRecordCountWord], static_cast<uint32_t>(records));
  WriteHeader();
  FlushHeader();
}

void TDbfFile::EndRecordChange() {
  for (size_t i = index_files_.size(); i-- > 0;) index_files_[i]->EndRecordChange();
}

void TDbfFile::StampAutoIncrement(uint8_t* image) {
  if (version_ != TXBaseVersion::xBaseVII || !auto_increment_present_) return;
  LockHeaderOrRaise();
  TPageLock header(*this, 0, std::adopt_lock);
  const bool shared = NeedLocks();
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TDbfFieldDef& field = field_defs_.Items(i);
    if (field.NativeFieldType() != '+') continue;
    uint64_t position = BaseHeaderSize() + uint64_t{DescriptorSize()} * i + 42;
    uint32_t current = field.AutoInc();
    if (shared) {
      uint8_t word[4] = {};
      if (ReadBlock(word, 4, position) == 4) current = GetLE32(word);
    }
    int32_t value = static_cast<int32_t>(current);
    dbf::WriteFieldValue(CodecContext(), field, TFieldType::ftAutoInc, &value, image, false);
    field.SetAutoInc(current + 1);
    if (position + 4 <= HeaderSize()) PutLE32(&Header()[position], current + 1);
  }
  WriteHeader();
}

void TDbfFile::StampLockInfo(uint8_t* image) {
  if (!lock_field_ || lock_field_->Size() < 8) return;
  uint8_t* p = image + lock_field_->Offset();
  platform::SystemTime now = platform::LocalTime();
  PutLE16(p, static_cast<uint16_t>(GetLE16(p) + 1));
  p[2] = static_cast<uint8_t>(now.hour);
  p[3] = static_cast<uint8_t>(now.minute);
  p[4] = static_cast<uint8_t>(now.second);
  p[5] = static_cast<uint8_t>(now.year - 1900);
  p[6] = static_cast<uint8_t>(now.month);
  p[7] = static_cast<uint8_t>(now.day);
  const std::string& user = TDbfGlobals::Instance().UserName();
  std::fill(p + 8, p + lock_field_->Size(), ' ');
  std::copy_n(user.begin(), std::min<size_t>(lock_user_length_, user.size()), p + 8);
}

}  // namespace xdbf::dbf
