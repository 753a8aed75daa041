// TxDbf: opening and closing the table, describing its fields to the framework, choosing how
// its text converts, and creating a new table file.
#include "dataset/table_dataset.h"

#include <algorithm>
#include <memory>

#include "dataset/blob_stream.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_globals.h"
#include "platform/path.h"
#include "platform/system_facts.h"

namespace xdbf::dataset {
namespace {

using dbf::TPagedFileMode;

// Maps a file mode to the mode used over a stream: each create mode becomes MemoryCreate, ModeNone
// stays, and every other mode, ReadOnly included, becomes MemoryOpen.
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

}  // namespace

// Builds a configured but unopened table file, which the caller opens. File storage opens by name
// with the mode as given; any other storage works over user_stream_ with the mode mapped above.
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
  // A file table is created only when the open mode allows it and the file is missing; a stream
  // table is created whenever no stream was given.
  const bool must_create =
      storage_ == TDbfStorage::stoFile
          ? open_mode_ != TDbfOpenMode::omNormal && !platform::FileExists(TableFileName())
          : user_stream_ == nullptr;
  if (must_create) {
    bool do_create = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, do_create);
    // A handler that clears do_create leaves the dataset with no table, and nothing is opened.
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
    // Returning with table_ reset leaves the dataset without an open table instead of raising.
    FreeOpenState();
    return;
  }
  table_level_ = dbf::TableLevelOf(table_->Version());
  language_id_ = table_->FileLangId();
  // Field defs, then field objects, then their formats and bindings: each step works on what the
  // step before made.
  InternalInitFieldDefs();
  CreateFields();
  AdjustFields();
  BindFields(true);
  blob_streams_.clear();
  blob_streams_.resize(static_cast<size_t>(FieldDefs().Count()));

  ChooseTextConversion();
  if (text_conversion_ == TTextConversion::tcUnavailable) {
    // With no handler, or a handler that keeps laReadOnly, text_conversion_ stays tcUnavailable.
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
        // The default open code page may itself be unavailable, and then text_conversion_ is
        // tcUnavailable again.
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

// Releases everything OpenTable builds; each step resets a member, so it serves both a normal
// close and an open that failed part way.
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

// With a table already open, the field defs are rebuilt from it. Otherwise a read-only table file
// is opened only to read its layout and is dropped again, on success or failure, so the dataset
// stays closed.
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
    // A taken name gets the lowest free suffix from 2: three columns named NAME become NAME, NAME2
    // and NAME3.
    for (int n = 2; defs.IndexOf(name) >= 0; ++n) name = table_def.FieldName() + std::to_string(n);
    // Expressions bind to the table's names: the renamed column must be found by its new name.
    if (name != table_def.FieldName()) table_def.SetFieldName(name);
    const dbf::TFieldType type = table_def.FieldType();
    // Only string, BCD and bytes fields carry a size; every other type is added with size 0, and
    // no field is marked required.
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
    // A float with precision 2 gets the display format "0.00"; precision 0 leaves the format
    // unchanged.
    if (auto* number = dynamic_cast<db::TFloatField*>(&field); number && number->Precision() > 0)
      number->SetDisplayFormat("0." + std::string(static_cast<size_t>(number->Precision()), '0'));
  }
}

void TxDbf::ChooseTextConversion() {
  const int code_page = table_ != nullptr ? table_->UseCodePage() : 0;
  // The checks run in order, so these two pages always convert by code page, even when one of them
  // is the platform's ANSI or OEM page.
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

// Writes a new empty table with the given layout, or with one made from FieldDefs when defs is
// null, and then releases the file; the dataset must be closed.
void TxDbf::CreateTableFile(const dbf::TDbfFieldDefs* defs) {
  CheckInactive();
  const dbf::TXBaseVersion version = dbf::VersionOfTableLevel(table_level_);
  dbf::TDbfFieldDefs made(version);
  if (defs == nullptr) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const db::TFieldDef& def = FieldDefs().Items(i);
      made.Add().CopyFromFieldDef(def.Name(), def.DataType(), std::max(def.Size(), 0),
                                  def.Precision(), def.Required());
    }
    defs = &made;
  }
  // A memory table with no stream gets one owned by the dataset, set as user_stream_ so that the
  // open that follows reads the same stream.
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
    // Only a file is deleted after a failed creation; an owned memory stream stays in place.
    if (storage_ == TDbfStorage::stoFile) platform::DeleteFile(TableFileName());
    throw;
  }
}

}  // namespace xdbf::dataset
