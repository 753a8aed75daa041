// Opening and closing a table: the header, its version and code page, the memo file and the
// production index.
#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_globals.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/language_drivers.h"
#include "dbf/table_geometry.h"
#include "dbf/table_switch.h"
#include "platform/codepage.h"
#include "platform/path.h"
#include "platform/system_facts.h"

namespace xdbf::dbf {
using namespace header_layout;
namespace {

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
  records_cut_ = false;
  memo_fault_ = false;
  memo_blocks_unsound_ = false;
  layout_fault_.clear();
  FinishSwitchOfPack();
  OpenFile();
  StartJournal();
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
  const bool rolled_back = RollBackUnfinishedChange();
  if (rolled_back) header_changed = GetLE32(&Header()[kRecordCountWord]) != RecordCount();
  CheckFilesAgainstLayout(Header()[kVersionByte]);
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
  if (rolled_back) {
    try {
      FinishRollBack();
      journal_->Unlock();
    } catch (...) {
      Close();
      throw;
    }
  }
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

// The record layout is sound (LoadFieldDefs); the file's length and the memo file must fit it
// too. Looked at after a rollback, which may take back a record cut short.
void TDbfFile::CheckFilesAgainstLayout(uint8_t version_byte) {
  if (layout_damaged_) return;
  TTableSizes sizes;
  sizes.header_length = HeaderSize();
  sizes.record_length = RecordSize();
  sizes.file_length = CachedLength();
  sizes.count_word = GetLE32(&Header()[kRecordCountWord]);
  layout_fault_ = CutRecordFault(sizes);
  if (layout_fault_.empty()) layout_fault_ = MissingRecordsFault(sizes);
  if (!layout_fault_.empty()) {
    layout_damaged_ = records_cut_ = true;
    return;
  }
  const std::string memo_name = platform::CompanionFileName(FileName(), MemoExtension());
  const bool foxpro = version_ == TXBaseVersion::xFoxPro;
  if (memo_file_ && dynamic_cast<TNullMemoFile*>(memo_file_.get()) == nullptr) {
    const std::string fault = MemoBlockLengthFault(version_, memo_file_->BlockLength());
    if (!fault.empty()) {
      layout_fault_ = "its memo file " + platform::ExtractFileName(memo_name) + " has " + fault;
      memo_blocks_unsound_ = true;
    }
  } else if (!HasBlobFields()) {
    // A memo field whose type byte was changed would leave its memos behind unseen; the
    // version byte still says the table has memos.
    const bool announced =
        foxpro ? version_byte == 0xF5 ||
                     ((version_byte == 0x30 || version_byte == 0x31 || version_byte == 0x32) &&
                      (Header()[kProductionIndexFlag] & 0x02) != 0)
               : (version_byte & 0x80) != 0;
    if (announced && platform::FileExists(memo_name)) {
      layout_fault_ = "the header announces the memo file " + platform::ExtractFileName(memo_name) +
                      ", which is there, but no field is a memo";
    }
  }
  layout_damaged_ = memo_fault_ = !layout_fault_.empty();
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
  // A reader writes nothing, and must not wait for a writer's lock to read.
  if (Mode() == TPagedFileMode::ReadOnly) return;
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
  memo_file_->SetWriteGuard(&journal_guard_);
  memo_file_->Open();
}

// A change that reaches the header of a table whose geometry failed its check (a tag made
// for it, whose announcement would be lost) is refused whole rather than left half written.
void TDbfFile::WriteHeader() {
  if (HeaderSize() == 0) return;
  RefuseWriteToDamagedLayout();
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
// A file cut short inside a record gets no marker.
void TDbfFile::WriteEndOfFileMarker() {
  if (RecordSize() == 0) return;
  const uint8_t marker = kEndOfFile;
  for (;;) {
    int64_t count = RecordCount();
    if (NeedLocks()) {
      if (IsPageLockedByOther(count + 1)) return;  // its appender overwrites the marker anyway
      if (RecordCount() != count) continue;
    }
    const uint64_t records_end = HeaderSize() + uint64_t{RecordSize()} * count;
    // More than the marker past the whole records is a record cut short: its bytes are all
    // that is left of it, and not ours to overwrite.
    if (CachedLength() > records_end + 1) return;
    WriteBlock(&marker, 1, records_end);
    return;
  }
}

void TDbfFile::Close() {
  if (!Active()) return;
  for (auto& index : index_files_) index->Close();
  if (memo_file_) memo_file_->Close();
  memo_file_.reset();
  CloseFile();
  SetWriteGuard(nullptr);
  journal_.reset();
  durable_depth_ = 0;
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

}  // namespace xdbf::dbf
