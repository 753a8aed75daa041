#include "dataset/table_dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "dataset/blob_stream.h"
#include "dataset/index_cursor.h"
#include "db/db_errors.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_globals.h"
#include "dbf/memo_file.h"
#include "expr/expr_node.h"
#include "index/index_engine.h"
#include "index/index_file.h"
#include "index/index_keys.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace xdbf::dataset {
namespace {

using db::TBookmarkFlag;
using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;
using dbf::TPagedFileMode;

// Record buffer header.
constexpr size_t kPhysicalNoOffset = 0;
constexpr size_t kFlagOffset = 4;
constexpr size_t kSequenceOffset = 8;
constexpr size_t kImageOffset = 12;

int32_t Load32(const uint8_t* p) {
  int32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void Store32(uint8_t* p, int32_t value) {
  std::memcpy(p, &value, sizeof value);
}

// The folder relative to base unless it is absolute, expanded, with a trailing delimiter.
std::string ResolveFolder(const std::string& base, const std::string& folder) {
  std::string result;
  if (platform::IsPathAbsolute(folder)) {
    result = folder;
  } else if (!base.empty()) {
    result = platform::ExpandFileName(base + "/" + folder);
  } else {
    result = platform::ExpandFileName(folder);
  }
  return result.empty() ? result : platform::IncludeTrailingPathDelimiter(result);
}

TPagedFileMode MemoryCounterpart(TPagedFileMode mode) {
  switch (mode) {
    case TPagedFileMode::MemoryCreate:
    case TPagedFileMode::ExclusiveCreate:
    case TPagedFileMode::ReadWriteCreate:
      return TPagedFileMode::MemoryCreate;
    case TPagedFileMode::ModeNone:
      return TPagedFileMode::ModeNone;
    default:
      return TPagedFileMode::MemoryOpen;
  }
}

// The first `characters` characters of UTF-8 text.
std::string_view Utf8Prefix(std::string_view text, size_t characters) {
  size_t pos = 0;
  while (pos < text.size() && characters > 0) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    --characters;
  }
  return text.substr(0, pos);
}

size_t Utf8Length(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool IsEditing(TDataSetState state) {
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

}  // namespace

TxDbf::TxDbf() {
  dbf::TDbfGlobals::Instance();
  // Tables opened here keep their index files.
  index::RegisterIndexEngine();
  SetBookmarkSize(4);
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { CancelKeyRange(); };
  SetFilePath("");
}

TxDbf::~TxDbf() {
  destroying_ = true;
  master_link_.SetDataSource(nullptr);
  Close();
}

// --- Properties ---

void TxDbf::SetTableName(std::string_view name) {
  const std::string folder = platform::ExtractFilePath(name);
  table_name_ = platform::ExtractFileName(name);
  if (!folder.empty()) SetFilePath(folder);
}

void TxDbf::SetFilePath(std::string_view path) {
  CheckInactive();
  const std::string value(path);
  file_path_ = value.empty() ? value : platform::IncludeTrailingPathDelimiter(value);
  file_path_full_ = platform::IsPathAbsolute(value)
                        ? platform::IncludeTrailingPathDelimiter(value)
                        : ResolveFolder(platform::ProgramFolder(), file_path_);
}

void TxDbf::SetTableLevel(int level) {
  if (level != 3 && level != 4 && level != 7 && level != 25) return;
  if (level == table_level_) return;
  CheckInactive();
  table_level_ = level;
}

void TxDbf::SetShowDeleted(bool on) {
  if (on == show_deleted_) return;
  show_deleted_ = on;
  if (cursor_ != nullptr) Refresh();
}

std::string TxDbf::Version() const {
  // The run-time library pads "%.2d" with zeros ("%02d" would pad with a blank).
  return platform::Format("%d.%.2d", {6, 9});
}

int32_t TxDbf::PhysicalRecNo() {
  const uint8_t* buffer = CurrentBuffer();
  if (buffer == nullptr) return 0;
  return std::max(Load32(buffer + kPhysicalNoOffset), 0);
}

bool TxDbf::PeekRecord(int32_t record, const std::function<void()>& read) {
  CheckActive();
  if (record <= 0 || !table_->IsRecordPresent(record)) return false;
  // Our own buffer: a peek from inside a filter or locate walk must not clobber theirs.
  std::unique_ptr<uint8_t[]> buffer = AllocRecordBuffer();
  table_->ReadRecord(record, buffer.get() + kImageOffset);
  Store32(buffer.get() + kPhysicalNoOffset, record);
  Store32(buffer.get() + kFlagOffset, static_cast<int32_t>(TBookmarkFlag::bfCurrent));
  GetCalcFields(buffer.get());
  uint8_t* const saved_buffer = filter_buffer_;
  filter_buffer_ = buffer.get();
  const TDataSetState old_state = SetTempState(TDataSetState::dsFilter);
  try {
    read();
  } catch (...) {
    RestoreState(old_state);
    filter_buffer_ = saved_buffer;
    throw;
  }
  RestoreState(old_state);
  filter_buffer_ = saved_buffer;
  return true;
}

// --- Opening and closing ---

std::unique_ptr<dbf::TDbfFile> TxDbf::PrepareTableFile(TPagedFileMode mode) {
  auto file = std::make_unique<dbf::TDbfFile>();
  if (storage_ == TDbfStorage::stoFile) {
    file->SetFileName(TableFileName());
    file->SetMode(mode);
  } else {
    file->SetStream(user_stream_);
    file->SetMode(MemoryCounterpart(mode));
  }
  file->SetAutoCreate(false);
  file->SetDateTimeHandling(date_time_handling_);
  if (OnIndexMissing) file->SetOnIndexMissing(OnIndexMissing);
  if (OnLocaleError) file->SetOnLocaleError(OnLocaleError);
  return file;
}

void TxDbf::InternalOpen() {
  table_.reset();
  const bool must_create =
      storage_ == TDbfStorage::stoFile
          ? open_mode_ != TDbfOpenMode::omNormal && !platform::FileExists(TableFileName())
          : user_stream_ == nullptr;
  if (must_create) {
    bool do_create = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, do_create);
    if (!do_create) return;
    CreateTableFile();
  }
  try {
    OpenTable();
  } catch (...) {
    FreeOpenState();
    throw;
  }
}

void TxDbf::OpenTable() {
  const TPagedFileMode mode = read_only_   ? TPagedFileMode::ReadOnly
                              : exclusive_ ? TPagedFileMode::ExclusiveOpen
                                           : TPagedFileMode::ReadWriteOpen;
  table_ = PrepareTableFile(mode);
  table_->Open();
  // The table file found it must not be used (a refused missing production index).
  if (table_->ForceClose()) {
    FreeOpenState();
    return;
  }
  switch (table_->Version()) {
    case dbf::TXBaseVersion::xBaseIII:
      table_level_ = 3;
      break;
    case dbf::TXBaseVersion::xBaseIV:
      table_level_ = 4;
      break;
    case dbf::TXBaseVersion::xBaseVII:
      table_level_ = 7;
      break;
    case dbf::TXBaseVersion::xFoxPro:
      table_level_ = 25;
      break;
  }
  language_id_ = table_->FileLangId();
  InternalInitFieldDefs();
  CreateFields();
  AdjustFields();
  BindFields(true);
  blob_streams_.clear();
  blob_streams_.resize(static_cast<size_t>(FieldDefs().Count()));

  ChooseTextConversion();
  if (text_conversion_ == TTextConversion::tcUnavailable) {
    TDbfLanguageAction action = TDbfLanguageAction::laReadOnly;
    if (OnLanguageWarning) OnLanguageWarning(*this, action);
    switch (action) {
      case TDbfLanguageAction::laReadOnly:
        break;
      case TDbfLanguageAction::laForceOEM:
        table_->SetUseCodePage(platform::OemCodePage());
        text_conversion_ = TTextConversion::tcOem;
        break;
      case TDbfLanguageAction::laForceANSI:
        table_->SetUseCodePage(platform::AnsiCodePage());
        text_conversion_ = TTextConversion::tcNotNeeded;
        break;
      case TDbfLanguageAction::laDefault:
        table_->SetUseCodePage(dbf::TDbfGlobals::Instance().DefaultOpenCodePage());
        ChooseTextConversion();
        break;
    }
  }
  temp_buffer_ = AllocRecordBuffer();
  OpenIndexDefs(*table_, false);

  try {
    CompileFilter(Filter());
  } catch (const dbf::EDbfError&) {
    // A filter naming what this table lacks is dropped without a word.
    db::TDataSet::SetFilterText("");
  }
  // Selecting the order applies the master range too.
  SelectIndex();
  InternalFirst();
}

void TxDbf::FreeOpenState() {
  DropFileIndexDefs();
  blob_streams_.clear();
  temp_buffer_.reset();
  filter_buffer_ = nullptr;
  DestroyFields();
  filter_parser_.reset();
  filter_compiled_ = false;
  cursor_.reset();
  current_index_ = nullptr;
  table_.reset();
  editing_record_ = -1;
}

void TxDbf::InternalClose() {
  FreeOpenState();
}

void TxDbf::InternalInitFieldDefs() {
  if (table_ != nullptr) {
    BuildFieldDefs();
    return;
  }
  table_ = PrepareTableFile(TPagedFileMode::ReadOnly);
  try {
    table_->Open();
    BuildFieldDefs();
  } catch (...) {
    table_.reset();
    throw;
  }
  table_.reset();
}

void TxDbf::BuildFieldDefs() {
  db::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  dbf::TDbfFieldDefs& table_defs = table_->FieldDefs();
  for (int i = 0; i < table_defs.Count(); ++i) {
    dbf::TDbfFieldDef& table_def = table_defs.Items(i);
    std::string name = table_def.FieldName();
    for (int n = 2; defs.IndexOf(name) >= 0; ++n) name = table_def.FieldName() + std::to_string(n);
    // Expressions bind to the table's names: the renamed column must be found by its new name.
    if (name != table_def.FieldName()) table_def.SetFieldName(name);
    const dbf::TFieldType type = table_def.FieldType();
    const bool sized = type == dbf::TFieldType::ftString || type == dbf::TFieldType::ftBCD ||
                       type == dbf::TFieldType::ftBytes;
    db::TFieldDef& def = defs.Add(name, type, sized ? table_def.Size() : 0, false);
    if (type == dbf::TFieldType::ftFloat) {
      def.SetSize(0);
      def.SetPrecision(table_def.Precision());
    }
  }
  AddProductionTagDefs();
}

void TxDbf::AdjustFields() {
  for (int i = 0; i < FieldCount(); ++i) {
    db::TField& field = Fields(i);
    if (field.FieldKind() != db::TFieldKind::fkData) continue;
    if (auto* text = dynamic_cast<db::TStringField*>(&field)) text->SetTransliterate(true);
    if (auto* number = dynamic_cast<db::TFloatField*>(&field); number && number->Precision() > 0)
      number->SetDisplayFormat("0." + std::string(static_cast<size_t>(number->Precision()), '0'));
  }
}

void TxDbf::ChooseTextConversion() {
  const int code_page = table_ != nullptr ? table_->UseCodePage() : 0;
  if (code_page == 866 || code_page == 1251) {
    text_conversion_ = TTextConversion::tcCodePage;
  } else if (code_page == platform::AnsiCodePage()) {
    text_conversion_ = TTextConversion::tcNotNeeded;
  } else if (code_page == platform::OemCodePage()) {
    text_conversion_ = TTextConversion::tcOem;
  } else if (code_page != 0 && dbf::TDbfGlobals::Instance().IsCodePageInstalled(code_page)) {
    text_conversion_ = TTextConversion::tcCodePage;
  } else {
    text_conversion_ = TTextConversion::tcUnavailable;
  }
}

void TxDbf::CreateTableFile(const dbf::TDbfFieldDefs* defs) {
  CheckInactive();
  const dbf::TXBaseVersion version = table_level_ == 3    ? dbf::TXBaseVersion::xBaseIII
                                     : table_level_ == 7  ? dbf::TXBaseVersion::xBaseVII
                                     : table_level_ == 25 ? dbf::TXBaseVersion::xFoxPro
                                                          : dbf::TXBaseVersion::xBaseIV;
  dbf::TDbfFieldDefs made(version);
  if (defs == nullptr) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const db::TFieldDef& def = FieldDefs().Items(i);
      made.Add().CopyFromFieldDef(def.Name(), def.DataType(), std::max(def.Size(), 0),
                                  def.Precision(), def.Required());
    }
    defs = &made;
  }
  if (storage_ == TDbfStorage::stoMemory && user_stream_ == nullptr) {
    owned_stream_ = std::make_unique<platform::TMemoryStream>();
    user_stream_ = owned_stream_.get();
  }
  std::unique_ptr<dbf::TDbfFile> file = PrepareTableFile(TPagedFileMode::ExclusiveCreate);
  file->SetCopyDateTimeAsString(false);
  file->SetVersion(version);
  file->SetFileLangId(language_id_ != 0 ? language_id_
                                        : dbf::TDbfGlobals::Instance().DefaultCreateLangId());
  try {
    file->Open();
    file->CreateLayout(*defs, 512);
    OpenIndexDefs(*file, true);
  } catch (...) {
    file.reset();
    if (storage_ == TDbfStorage::stoFile) platform::DeleteFile(TableFileName());
    throw;
  }
}

int32_t TxDbf::AppendRecordImage(uint8_t* image) {
  CheckBrowseMode();
  CheckCanModify();
  const int64_t record = table_->AppendRecord(image);
  cursor_->SetPhysicalNo(static_cast<int32_t>(record));
  CursorPosChanged();
  Resync({});
  return static_cast<int32_t>(record);
}

void TxDbf::GotoRecord(int32_t record) {
  // 0 and the largest number are the first and last record as bookmarks.
  if (record <= 0 || record == std::numeric_limits<int32_t>::max())
    db::DatabaseError(db::kMsgRecordNotFound, this);
  db::TBookmark bookmark(4);
  Store32(bookmark.data(), record);
  GotoBookmark(bookmark);
}

// --- Record buffers ---

std::unique_ptr<uint8_t[]> TxDbf::AllocRecordBuffer() {
  return std::make_unique<uint8_t[]>(kImageOffset + table_->RecordSize() +
                                     static_cast<size_t>(CalcFieldsSize()));
}

void TxDbf::InternalInitRecord(uint8_t* buffer) {
  Store32(buffer + kPhysicalNoOffset, 0);
  Store32(buffer + kFlagOffset, 0);
  Store32(buffer + kSequenceOffset, 0);
  table_->InitRecord(buffer + kImageOffset);
}

void TxDbf::ClearCalcFields(uint8_t* buffer) {
  std::memset(buffer + kImageOffset + table_->RecordSize(), 0,
              static_cast<size_t>(CalcFieldsSize()));
}

uint8_t* TxDbf::CurrentBuffer() const {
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
  return buffer == nullptr ? nullptr : buffer + kImageOffset;
}

// --- Reading values ---

bool TxDbf::GetFieldData(const db::TField& field, void* buffer) {
  uint8_t* record = CurrentBuffer();
  if (record == nullptr || table_ == nullptr) return false;
  if (field.FieldKind() == db::TFieldKind::fkCalculated) {
    const uint8_t* value = record + kImageOffset + table_->RecordSize() + field.Offset();
    if (value[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, value + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }
  const int field_no = field.FieldNo() - 1;
  const uint8_t* image = record + kImageOffset;
  if (buffer == nullptr && field.IsBlob()) {
    // A memo is null when the record names no block and no text waits to be posted.
    const auto& stream = blob_streams_[static_cast<size_t>(field_no)];
    if (stream != nullptr && stream->Dirty()) return stream->Size() > 0;
    int32_t block = 0;
    return table_->ReadFieldValue(field_no, dbf::TFieldType::ftInteger, image, &block) &&
           block != 0;
  }
  return table_->ReadFieldValue(field_no, field.DataType(), image, buffer);
}

void TxDbf::SetFieldData(db::TField& field, const void* buffer) {
  uint8_t* record = CurrentBuffer();
  if (record == nullptr) db::DatabaseError(db::kMsgNotEditing, this);
  const TDataSetState state = State();
  if (field.FieldKind() == db::TFieldKind::fkCalculated) {
    uint8_t* value = record + kImageOffset + table_->RecordSize() + field.Offset();
    value[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(value + 1, buffer, static_cast<size_t>(field.DataSize()));
  } else {
    if (IsEditing(state) || state == TDataSetState::dsNewValue) field.Validate(buffer);
    table_->WriteFieldValue(field.FieldNo() - 1, field.DataType(), buffer, record + kImageOffset);
  }
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
      state != TDataSetState::dsNewValue) {
    DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field));
  }
}

int TxDbf::Translate(std::string_view src, std::string& dest, bool to_oem) {
  // The source may be dest's own text.
  if (!dest.empty() && src.data() >= dest.data() && src.data() < dest.data() + dest.size()) {
    translate_scratch_.assign(src);
    src = translate_scratch_;
  }
  if (OnTranslate) {
    int length = OnTranslate(*this, src, dest, to_oem);
    if (length == -1) length = static_cast<int>(std::strlen(dest.c_str()));
    if (length >= 0 && static_cast<size_t>(length) < dest.size())
      dest.resize(static_cast<size_t>(length));
    return length;
  }
  if (table_ == nullptr) {
    dest.assign(src);
  } else if (to_oem) {
    table_->Utf8ToText(src, dest);
  } else {
    table_->TextToUtf8(src, dest);
  }
  return static_cast<int>(dest.size());
}

bool TxDbf::GetCanModify() {
  return !read_only_ && text_conversion_ != TTextConversion::tcUnavailable;
}

// --- Navigation ---

db::TGetResult TxDbf::ReadCursorRecord(uint8_t* buffer, bool current, bool& accepted) {
  const int32_t record = cursor_->PhysicalNo();
  if (record <= 0 || !table_->IsRecordPresent(record)) {
    accepted = false;
    return TGetResult::grError;
  }
  uint8_t* image = buffer + kImageOffset;
  // The current record must be what the disk holds now; walks may read ahead.
  if (current) {
    table_->ReadRecord(record, image);
  } else {
    table_->ReadRecordAhead(record, image);
  }
  accepted = show_deleted_ || image[0] != '*';
  return TGetResult::grOK;
}

db::TGetResult TxDbf::GetRecord(uint8_t* buffer, TGetMode mode, bool /*do_check*/) {
  if (cursor_ == nullptr) return TGetResult::grEOF;
  TGetResult result;
  bool accepted = true;
  // A step that passes over records the filter hides may go far through the tag: from the
  // first one it passes over, other processes' index writers wait, so that its steps trust the
  // leaf they hold instead of reading it again at each one.
  std::optional<index::THeldWriters> held;
  do {
    if (mode != TGetMode::gmCurrent && !accepted && !held) held.emplace(current_index_);
    result = TGetResult::grOK;
    accepted = true;
    if (mode == TGetMode::gmNext) {
      accepted = cursor_->Next();
      result = accepted ? TGetResult::grOK : TGetResult::grEOF;
    } else if (mode == TGetMode::gmPrior) {
      accepted = cursor_->Prev();
      result = accepted ? TGetResult::grOK : TGetResult::grBOF;
    }
    if (result == TGetResult::grOK)
      result = ReadCursorRecord(buffer, mode == TGetMode::gmCurrent, accepted);
    if (result == TGetResult::grOK && accepted) {
      Store32(buffer + kPhysicalNoOffset, cursor_->PhysicalNo());
      Store32(buffer + kFlagOffset, static_cast<int32_t>(TBookmarkFlag::bfCurrent));
      Store32(buffer + kSequenceOffset, cursor_->SequenceNo());
      GetCalcFields(buffer);
      if (Filtered() || find_in_progress_) {
        filter_buffer_ = buffer;
        const TDataSetState old_state = SetTempState(TDataSetState::dsFilter);
        try {
          accepted = ApplyFilter();
        } catch (...) {
          RestoreState(old_state);
          throw;
        }
        RestoreState(old_state);
      }
    }
    if (mode == TGetMode::gmCurrent && !accepted) result = TGetResult::grError;
  } while (result == TGetResult::grOK && !accepted);
  if (result != TGetResult::grOK) Store32(buffer + kPhysicalNoOffset, -1);
  return result;
}

void TxDbf::InternalFirst() {
  cursor_->First();
  // A walk from the start reads what the disk holds now.
  table_->BeginWalk();
}

void TxDbf::InternalLast() {
  cursor_->Last();
  table_->BeginWalk();
}

void TxDbf::InternalRefresh() {
  table_->BeginWalk();
}

void TxDbf::InternalSetToRecord(uint8_t* buffer) {
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
      cursor_->SetSequenceNo(Load32(buffer + kSequenceOffset));
      break;
    case TBookmarkFlag::bfEOF:
      cursor_->Last();
      break;
    case TBookmarkFlag::bfBOF:
      cursor_->First();
      break;
    case TBookmarkFlag::bfInserted:
      break;
  }
}

void TxDbf::GetBookmarkData(const uint8_t* buffer, uint8_t* data) {
  std::memcpy(data, buffer + kPhysicalNoOffset, 4);
}

void TxDbf::SetBookmarkData(uint8_t* buffer, const uint8_t* data) {
  std::memcpy(buffer + kPhysicalNoOffset, data, 4);
}

db::TBookmarkFlag TxDbf::GetBookmarkFlag(const uint8_t* buffer) {
  return static_cast<TBookmarkFlag>(Load32(buffer + kFlagOffset));
}

void TxDbf::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
  Store32(buffer + kFlagOffset, static_cast<int32_t>(flag));
}

void TxDbf::InternalGotoBookmark(const uint8_t* bookmark) {
  const int32_t record = Load32(bookmark);
  if (record == 0) {
    // The first and the last record the dataset shows.
    cursor_->First();
    GetRecord(temp_buffer_.get(), TGetMode::gmNext, false);
  } else if (record == std::numeric_limits<int32_t>::max()) {
    cursor_->Last();
    GetRecord(temp_buffer_.get(), TGetMode::gmPrior, false);
  } else if (cursor_->PhysicalNo() != record) {
    cursor_->SetPhysicalNo(record);
  }
}

int TxDbf::CompareBookmarkData(const uint8_t* a, const uint8_t* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const int32_t x = Load32(a);
  const int32_t y = Load32(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int TxDbf::GetRecNo() {
  if (cursor_ == nullptr) return 0;
  const uint8_t* buffer = State() == TDataSetState::dsCalcFields
                              ? CalcBuffer()
                              : (IsEmpty() ? nullptr : ActiveBuffer());
  return buffer == nullptr ? 0 : Load32(buffer + kSequenceOffset);
}

void TxDbf::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  cursor_->SetSequenceNo(value);
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

int TxDbf::GetRecordCount() {
  return cursor_ == nullptr ? 0 : cursor_->SequenceCount();
}

bool TxDbf::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  const int32_t position = cursor_->SequenceNo();
  find_in_progress_ = true;
  bool found = false;
  try {
    if (go_forward) {
      if (restart) cursor_->First();
      found = GetRecord(temp_buffer_.get(), TGetMode::gmNext, true) == TGetResult::grOK;
    } else {
      if (restart) cursor_->Last();
      found = GetRecord(temp_buffer_.get(), TGetMode::gmPrior, true) == TGetResult::grOK;
    }
  } catch (...) {
    find_in_progress_ = false;
    cursor_->SetSequenceNo(position);
    CursorPosChanged();
    throw;
  }
  find_in_progress_ = false;
  CursorPosChanged();
  if (found) {
    Resync({});
    DoAfterScroll();
  } else {
    cursor_->SetSequenceNo(position);
  }
  return found;
}

void TxDbf::SelectIndex() {
  int32_t record = 1;
  if (cursor_ != nullptr) {
    UpdateCursorPos();
    record = std::max(cursor_->PhysicalNo(), 0);
  }
  cursor_.reset();
  current_index_ = nullptr;
  const std::string name = ResolveIndexName(index_name_);
  index::TIndexFile* file = name.empty() ? nullptr : index::IndexFileByName(*table_, name);
  if (file != nullptr) {
    cursor_ = std::make_unique<TDbfIndexCursor>(*file);
    file->UseTag(name);
    current_index_ = file;
    CheckMasterRange();
  } else {
    // A name that selects nothing gives physical order, without a word.
    cursor_ = std::make_unique<TDbfCursor>(*table_);
    index_name_.clear();
  }
  cursor_->SetPhysicalNo(record);
  if (State() == TDataSetState::dsBrowse) Resync({});
}

std::string TxDbf::ResolveIndexName(std::string_view name) const {
  const std::string trimmed = platform::Trim(name);
  if (platform::ExtractFileExt(trimmed).empty()) return trimmed;
  return ResolveFolder(file_path_full_, platform::ExtractFilePath(trimmed)) +
         platform::ExtractFileName(trimmed);
}

void TxDbf::OpenIndexDefs(dbf::TDbfFile& table, bool create) {
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const TDbfIndexDef& def = index_defs_.Items(i);
    index::OpenIndexFile(table, ResolveIndexName(def.IndexFile()), def.SortField(), create,
                         def.Options());
  }
}

void TxDbf::AddProductionTagDefs() {
  index::TIndexFile* production = index::ProductionIndexFile(*table_);
  if (production == nullptr) return;
  // Copied: describing a tag must not disturb the list being walked.
  const std::vector<dbf::TDbfFile::TIndexName> names = table_->IndexNames();
  for (const dbf::TDbfFile::TIndexName& entry : names) {
    if (entry.file != production || index_defs_.FindByName(NormalizedIndexText(entry.name)))
      continue;
    const index::TTagInfo info = production->DescribeTag(entry.name);
    if (info.name.empty()) continue;
    TDbfIndexDef& def = index_defs_.Add();
    def.SetIndexFile(entry.name);
    def.SetSortField(info.expression);
    dbf::TIndexOptions options{dbf::TIndexOption::ixExpression};
    if (info.descending) options += dbf::TIndexOption::ixDescending;
    if (info.unique) options += dbf::TIndexOption::ixUnique;
    if (info.distinct) options += dbf::TIndexOption::ixPrimary;
    def.SetOptions(options);
    def.SetFromFile(true);
  }
}

void TxDbf::DropFileIndexDefs() {
  for (int i = index_defs_.Count() - 1; i >= 0; --i) {
    const TDbfIndexDef& def = index_defs_.Items(i);
    if (def.FromFile() && platform::ExtractFileExt(def.IndexFile()).empty()) index_defs_.Delete(i);
  }
}

void TxDbf::SetIndexName(std::string_view name) {
  index_name_ = std::string(name);
  if (table_ != nullptr) SelectIndex();
}

std::string TxDbf::IndexFieldNames() {
  const TDbfIndexDef* def = index_defs_.FindByName(index_name_);
  return def != nullptr ? def->SortField() : std::string();
}

void TxDbf::SetIndexFieldNames(std::string_view fields) {
  const TDbfIndexDef* def = index_defs_.FindByFields(fields);
  SetIndexName(def != nullptr ? def->IndexFile() : std::string());
}

void TxDbf::AddTag(std::string_view name, std::string_view expression, dbf::TIndexOptions options,
                   const TTagProgress& progress) {
  CheckActive();
  index::OpenIndexFile(*table_, ResolveIndexName(name), std::string(expression), true, options,
                       progress);
  InternalInitFieldDefs();
}

void TxDbf::UpdateIndexDefs() {
  InternalInitFieldDefs();
}

void TxDbf::ApplyKeyRange(const uint8_t* low, const uint8_t* high) {
  if (current_index_ == nullptr) return;
  current_index_->SetKeyRange(low, high);
  if (Active()) First();
}

void TxDbf::ApplyKeyRange(const db::TVariant& low, const db::TVariant& high) {
  uint8_t low_key[index::kKeyBufferSize];
  uint8_t high_key[index::kKeyBufferSize];
  if (!KeyOfValue(low, low_key) || !KeyOfValue(high, high_key)) return;
  ApplyKeyRange(low_key, high_key);
}

void TxDbf::CancelKeyRange() {
  if (current_index_ == nullptr) return;
  current_index_->ClearKeyRange();
  if (Active()) Refresh();
}

bool TxDbf::KeyOfValue(const db::TVariant& value, uint8_t* key) {
  auto* cursor = dynamic_cast<TDbfIndexCursor*>(cursor_.get());
  if (cursor == nullptr || value.IsArray()) return false;
  std::memset(key, 0, index::kKeyBufferSize);
  switch (value.Kind()) {
    case db::TVariant::TKind::vkInteger:
    case db::TVariant::TKind::vkFloat:
    case db::TVariant::TKind::vkDateTime:
      cursor->Cursor().KeyFromValue(value.AsFloat(), key);
      break;
    default:
      // Text is converted to the table's code page and filled with blanks to the key length,
      // as stored keys are.
      cursor->Cursor().KeyFromValue(value.AsString(), key);
      break;
  }
  return true;
}

void TxDbf::MasterChanged() {
  CheckBrowseMode();
  CheckMasterRange();
}

void TxDbf::CheckMasterRange() {
  auto* cursor = dynamic_cast<TDbfIndexCursor*>(cursor_.get());
  if (!master_link_.Active() || !master_link_.ValidExpression() || cursor == nullptr) return;
  TxDbf& master = *master_link_.Master();
  const uint8_t* image = master.CurrentRecordImage();
  std::vector<uint8_t> blank;
  if (image == nullptr) {
    // An empty master: its default record, so the detail shows what a blank key finds.
    blank.resize(master.DbfFile()->RecordSize());
    master.DbfFile()->InitRecord(blank.data());
    image = blank.data();
  }
  expr::TDbfParser& parser = *master_link_.Parser();
  const char* value = parser.EvaluateRecord(image);
  db::TVariant key_value;
  switch (parser.ResultType()) {
    case expr::TExprType::xtString:
      key_value = db::TVariant(std::string_view(value, strnlen(value, 300)));
      break;
    case expr::TExprType::xtInteger: {
      int32_t number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtLargeInt: {
      int64_t number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtFloat:
    case expr::TExprType::xtDateTime: {
      double number;
      std::memcpy(&number, value, sizeof number);
      key_value = db::TVariant(number);
      break;
    }
    case expr::TExprType::xtBoolean:
      key_value = db::TVariant(value[0] != 0 ? "T" : "F");
      break;
    default:
      return;
  }
  uint8_t key[index::kKeyBufferSize];
  if (KeyOfValue(key_value, key)) ApplyKeyRange(key, key);
}

// --- Filter ---

void TxDbf::CompileFilter(std::string_view text) {
  if (text.empty()) return;
  if (filter_parser_ == nullptr && table_ != nullptr) {
    filter_parser_ = std::make_unique<expr::TDbfParser>(*table_);
    filter_parser_->SetTextFieldMode(expr::TextFieldMode::tfConvertedTrimmed);
  }
  if (filter_parser_ == nullptr) return;
  filter_compiled_ = false;
  const db::TFilterOptions options = FilterOptions();
  filter_parser_->SetPartialCompare(!options.Contains(db::TFilterOption::foNoPartialCompare));
  filter_parser_->SetCaseInsensitive(options.Contains(db::TFilterOption::foCaseInsensitive));
  filter_parser_->Prepare(text);
  filter_compiled_ = true;
}

void TxDbf::SetFilterText(std::string_view text) {
  // The same text again changes nothing, unless its program was lost by a failed compilation.
  if (text == Filter() && (filter_compiled_ || text.empty() || table_ == nullptr)) return;
  CompileFilter(text);
  db::TDataSet::SetFilterText(text);
  if (table_ != nullptr && Filtered()) Refresh();
}

void TxDbf::SetFiltered(bool on) {
  if (on == Filtered()) return;
  db::TDataSet::SetFiltered(on);
  if (cursor_ != nullptr) Refresh();
}

bool TxDbf::ApplyFilter() {
  bool accepted = true;
  if (!Filter().empty()) {
    // A text whose compilation failed accepts nothing rather than run a stale program.
    if (!filter_compiled_ || filter_parser_ == nullptr) return false;
    filter_parser_->SetRecordNumber(PhysicalRecNo());
    const char* value = filter_parser_->EvaluateRecord(CurrentRecordImage());
    accepted = value != nullptr && value[0] != 0;
  }
  if (accepted && OnFilterRecord) OnFilterRecord(*this, accepted);
  return accepted;
}

// --- Locate and lookup ---

bool TxDbf::Locate(std::string_view key_fields, const db::TVariant& key_values,
                   db::TLocateOptions options) {
  if (cursor_ == nullptr) CheckActive();
  CheckBrowseMode();
  DoBeforeScroll();
  const int32_t position = cursor_->SequenceNo();
  located_record_ = -1;
  bool found = false;
  try {
    found = SearchRecord(key_fields, key_values, options);
  } catch (...) {
    cursor_->SetSequenceNo(position);
    CursorPosChanged();
    throw;
  }
  CursorPosChanged();
  if (!found) {
    cursor_->SetSequenceNo(position);
    return false;
  }
  if (located_record_ != -1) cursor_->SetPhysicalNo(located_record_);
  Resync({});
  DoAfterScroll();
  return true;
}

db::TVariant TxDbf::Lookup(std::string_view key_fields, const db::TVariant& key_values,
                           std::string_view result_fields) {
  db::TVariant result;
  if (cursor_ == nullptr || key_values.IsNull()) return result;
  const int32_t position = cursor_->SequenceNo();
  try {
    if (SearchRecord(key_fields, key_values, {})) {
      const TDataSetState old_state = SetTempState(TDataSetState::dsCalcFields);
      uint8_t* old_calc = CalcBuffer();
      SetCalcBuffer(filter_buffer_);
      try {
        CalculateFields(filter_buffer_);
        // A single key given as an array of one compares as that value.
        const db::TVariant& key = key_values.IsArray() && key_values.Elements().size() == 1
                                      ? key_values.Elements()[0]
                                      : key_values;
        if (key == FieldValues(key_fields)) result = FieldValues(result_fields);
      } catch (...) {
        SetCalcBuffer(old_calc);
        RestoreState(old_state);
        throw;
      }
      SetCalcBuffer(old_calc);
      RestoreState(old_state);
    }
  } catch (...) {
    cursor_->SetSequenceNo(position);
    throw;
  }
  cursor_->SetSequenceNo(position);
  return result;
}

bool TxDbf::SearchRecord(std::string_view key_fields, const db::TVariant& key_values,
                         db::TLocateOptions options) {
  // The selected tag when its expression is exactly the key fields.
  if (current_index_ != nullptr && current_index_->Expression() == key_fields)
    return SearchRecordIndexed(key_values, options);
  // Else the tag of an index definition on those fields, through a cursor of its own.
  const TDbfIndexDef* def = index_defs_.FindByFields(key_fields);
  const std::string name = def != nullptr ? ResolveIndexName(def->IndexFile()) : std::string();
  index::TIndexFile* file = name.empty() ? nullptr : index::IndexFileByName(*table_, name);
  if (file == nullptr) return SearchRecordLinear(key_fields, key_values, options);

  std::unique_ptr<TVirtualCursor> kept_cursor = std::exchange(cursor_, nullptr);
  index::TIndexFile* kept_index = current_index_;
  const std::string kept_tag = file->CurrentName();
  auto restore = [&] {
    cursor_ = std::move(kept_cursor);
    if (!kept_tag.empty()) file->UseTag(kept_tag);
    current_index_ = kept_index;
  };
  bool found = false;
  try {
    cursor_ = std::make_unique<TDbfIndexCursor>(*file);
    file->UseTag(name);
    current_index_ = file;
    found = SearchRecordIndexed(key_values, options);
    located_record_ = static_cast<int32_t>(file->RecordNumber());
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return found;
}

bool TxDbf::SearchRecordIndexed(const db::TVariant& key_values, db::TLocateOptions options) {
  const db::TVariant* value = &key_values;
  if (key_values.IsArray()) {
    if (key_values.Elements().size() != 1) return false;
    value = &key_values.Elements()[0];
  }
  uint8_t key[index::kKeyBufferSize];
  if (!KeyOfValue(*value, key)) return false;
  const bool partial = options.Contains(db::TLocateOption::loPartialKey);
  index::TIndexFile& file = *current_index_;
  if (!file.SeekKey(key,
                    partial ? index::TSearchKeyType::skNotBefore : index::TSearchKeyType::skEqual))
    return false;
  uint8_t* buffer = temp_buffer_.get();
  bool moved = false;
  for (;;) {
    const int32_t record = cursor_->PhysicalNo();
    if (record <= 0 || !table_->IsRecordPresent(record)) return false;
    table_->ReadRecord(record, buffer + kImageOffset);
    Store32(buffer + kPhysicalNoOffset, record);
    Store32(buffer + kFlagOffset, static_cast<int32_t>(TBookmarkFlag::bfCurrent));
    Store32(buffer + kSequenceOffset, cursor_->SequenceNo());
    if (show_deleted_ || buffer[kImageOffset] != '*') break;
    if (!cursor_->Next()) return false;
    moved = true;
  }
  bool matched = true;
  if (moved) {
    const uint8_t* current = file.CurrentKey();
    const int order = current == nullptr ? -1 : file.KeyCompare(key, current);
    matched = partial ? order <= 0 : order == 0;
  }
  filter_buffer_ = buffer;
  return matched;
}

bool TxDbf::SearchRecordLinear(std::string_view key_fields, const db::TVariant& key_values,
                               db::TLocateOptions options) {
  std::vector<db::TField*> fields;
  GetFieldList(key_fields, fields);
  const bool single = !key_values.IsArray();
  if (fields.empty() ||
      (single ? fields.size() != 1 : key_values.Elements().size() != fields.size()))
    return false;
  uint8_t* buffer = temp_buffer_.get();
  filter_buffer_ = buffer;
  const TDataSetState old_state = SetTempState(TDataSetState::dsFilter);
  bool matched = false;
  try {
    cursor_->First();
    table_->BeginWalk();
    while (!matched && cursor_->Next()) {
      const int32_t record = cursor_->PhysicalNo();
      if (record <= 0 || !table_->IsRecordPresent(record)) break;
      table_->ReadRecordAhead(record, buffer + kImageOffset);
      Store32(buffer + kPhysicalNoOffset, record);
      Store32(buffer + kFlagOffset, static_cast<int32_t>(TBookmarkFlag::bfCurrent));
      Store32(buffer + kSequenceOffset, cursor_->SequenceNo());
      bool acceptable = show_deleted_ || buffer[kImageOffset] != '*';
      if (acceptable && Filtered()) acceptable = ApplyFilter();
      for (size_t i = 0; acceptable && i < fields.size(); ++i) {
        const db::TVariant& value = single ? key_values : key_values.Elements()[i];
        acceptable = KeyFieldMatches(*fields[i], value, i + 1 == fields.size(), options);
      }
      matched = acceptable;
    }
  } catch (...) {
    RestoreState(old_state);
    throw;
  }
  RestoreState(old_state);
  return matched;
}

bool TxDbf::KeyFieldMatches(db::TField& field, const db::TVariant& value, bool last,
                            db::TLocateOptions options) {
  if (dynamic_cast<db::TStringField*>(&field) == nullptr) return field.Value() == value;
  const bool ignore_case = options.Contains(db::TLocateOption::loCaseInsensitive);
  const std::string text = field.AsString();
  const std::string key = value.AsString();
  auto same = [&](std::string_view a, std::string_view b) {
    return ignore_case ? platform::SameTextIgnoreCase(a, b) : a == b;
  };
  if (same(text, key)) return true;
  if (!last || !options.Contains(db::TLocateOption::loPartialKey)) return false;
  if (key.empty()) return true;
  const size_t key_length = Utf8Length(key);
  return key_length < Utf8Length(text) && same(Utf8Prefix(text, key_length), key);
}

// --- Editing ---

db::TBlobStreamRef TxDbf::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
  if (mode != db::TBlobStreamMode::bmRead && !IsEditing(State()))
    db::DatabaseError(db::kMsgNotEditing, this);
  TDbfBlobStream& stream = BlobStreamOf(field);
  stream.Open(mode);
  return db::TBlobStreamRef(&stream);
}

TDbfBlobStream& TxDbf::BlobStreamOf(db::TField& field) {
  const int slot = field.FieldNo() - 1;
  if (table_ == nullptr || slot < 0 || static_cast<size_t>(slot) >= blob_streams_.size())
    db::DatabaseError(db::kMsgNoBlobStream, this, {field.FieldName()});
  auto& stream = blob_streams_[static_cast<size_t>(slot)];
  if (stream == nullptr) stream = std::make_unique<TDbfBlobStream>(*this, field);
  return *stream;
}

void TxDbf::CancelBlobStreams() {
  for (auto& stream : blob_streams_) {
    if (stream != nullptr) stream->Cancel();
  }
}

void TxDbf::CommitBlobStreams() {
  // Refuse before anything is written: text for a missing memo file would be lost.
  const bool null_memo = dynamic_cast<dbf::TNullMemoFile*>(table_->MemoFile()) != nullptr ||
                         table_->MemoFile() == nullptr;
  for (auto& stream : blob_streams_) {
    if (null_memo && stream != nullptr && stream->Dirty() && stream->PendingSize() > 0)
      dbf::RaiseDbfError(kMsgMemoFileMissing, {stream->Field().FieldName()});
  }
  for (auto& stream : blob_streams_) {
    if (stream != nullptr) stream->Commit(ActiveBuffer() + kImageOffset);
  }
}

void TxDbf::InternalEdit() {
  editing_record_ = cursor_->PhysicalNo();
  CancelBlobStreams();
  try {
    table_->LockRecordForEdit(editing_record_, ActiveBuffer() + kImageOffset);
  } catch (...) {
    editing_record_ = -1;
    throw;
  }
}

void TxDbf::InternalPost() {
  CommitBlobStreams();
  uint8_t* image = ActiveBuffer() + kImageOffset;
  if (State() == TDataSetState::dsEdit) {
    table_->WriteEditedRecord(editing_record_, image);
    // In key order the record may have moved: the cursor follows it.
    cursor_->SetPhysicalNo(std::exchange(editing_record_, -1));
  } else {
    const int64_t record = table_->AppendRecord(image);
    if (record > 0) {
      last_appended_record_ = static_cast<int32_t>(record);
      cursor_->SetPhysicalNo(last_appended_record_);
    }
  }
}

void TxDbf::InternalCancel() {
  CancelBlobStreams();
  if (editing_record_ != -1) {
    table_->UnlockRecord(editing_record_);
    editing_record_ = -1;
  }
}

void TxDbf::InternalDelete() {
  const int32_t record = cursor_->PhysicalNo();
  CancelBlobStreams();
  uint8_t* image = ActiveBuffer() + kImageOffset;
  table_->LockRecordForEdit(record, image);
  editing_record_ = record;
  try {
    image[0] = '*';
    dbf::TRecordChange change(*table_);
    table_->NotifyRecordDeleted(record, image);
    table_->WriteEditedRecord(record, image);
  } catch (...) {
    table_->UnlockRecord(record);
    editing_record_ = -1;
    throw;
  }
  editing_record_ = -1;
}

}  // namespace xdbf::dataset
