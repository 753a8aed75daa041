#include "index/index_engine.h"

#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "platform/durable.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/text_case.h"

namespace xdbf::index {

using dbf::TPagedFileMode;

TPagedFileMode IndexFileMode(TPagedFileMode table_mode, bool create_tag) {
  switch (table_mode) {
    case TPagedFileMode::MemoryCreate:
    case TPagedFileMode::MemoryOpen:
      return TPagedFileMode::MemoryCreate;
    case TPagedFileMode::ExclusiveCreate:
    case TPagedFileMode::ExclusiveOpen:
      return create_tag ? TPagedFileMode::ExclusiveCreate : TPagedFileMode::ExclusiveOpen;
    case TPagedFileMode::ReadWriteCreate:
    case TPagedFileMode::ReadWriteOpen:
      return create_tag ? TPagedFileMode::ReadWriteCreate : TPagedFileMode::ReadWriteOpen;
    default:
      return TPagedFileMode::ReadOnly;
  }
}

namespace {

std::unique_ptr<TIndexFile> MakeIndexFile(dbf::TDbfFile& table, const std::string& file_name,
                                          bool create_tag, bool auto_create) {
  auto file = std::make_unique<TIndexFile>(table);
  file->SetFileName(file_name);
  file->SetMode(IndexFileMode(table.Mode(), create_tag));
  file->SetAutoCreate(auto_create);
  file->SetCodePage(table.UseCodePage());
  file->SetOnLocaleError(table.OnLocaleError());
  return file;
}

}  // namespace

void RegisterIndexEngine() {
  dbf::SetIndexFileFactory([](dbf::TDbfFile& table, const std::string& file_name) {
    return std::unique_ptr<dbf::TTableIndexFile>(MakeIndexFile(table, file_name, false, false));
  });
}

TIndexFile* IndexFileByName(const dbf::TDbfFile& table, std::string_view name) {
  return dynamic_cast<TIndexFile*>(table.IndexFileByName(name));
}

TIndexFile* ProductionIndexFile(dbf::TDbfFile& table) {
  return dynamic_cast<TIndexFile*>(table.ProductionIndex());
}

namespace {

// Lends a caller's progress report to a file for one fill; the file's own comes back after.
class TLentProgress {
 public:
  TLentProgress(TIndexFile& file, const TIndexFile::TFillProgress& progress)
      : file_(progress ? &file : nullptr) {
    if (file_) previous_ = file_->SetFillProgress(progress);
  }
  ~TLentProgress() {
    if (file_) file_->SetFillProgress(std::move(previous_));
  }
  TLentProgress(const TLentProgress&) = delete;
  TLentProgress& operator=(const TLentProgress&) = delete;

 private:
  TIndexFile* file_;
  TIndexFile::TFillProgress previous_;
};

}  // namespace

TIndexFile* OpenIndexFile(dbf::TDbfFile& table, const std::string& index_name,
                          const std::string& expression, bool create, dbf::TIndexOptions options,
                          const TIndexFile::TFillProgress& progress) {
  TIndexFile* file = IndexFileByName(table, index_name);
  TIndexFile* production = ProductionIndexFile(table);
  // A failed build (a full disk, a refused key) gives back the file as it was, old tag and all.
  TIndexFile::TTagBuildSnapshot snapshot;
  TIndexFile* snapshot_file = nullptr;
  if (production && create && (!file || file == production)) {
    snapshot = production->SnapshotBeforeTagBuild(platform::Utf8UpperCase(index_name));
    snapshot_file = production;
  }
  if (file && file == production && create) {
    // Before exclusive use is taken: on a shared table this refuses and changes nothing.
    file->DeleteTag(index_name);
    file = nullptr;
  }
  bool opened_here = false;
  bool name_added = false;
  if (!file && !index_name.empty()) {
    std::string path;
    bool new_production = false;
    if (platform::ExtractFileExt(index_name).empty()) {
      if (production) {
        file = production;
      } else {
        path = dbf::ProductionIndexFileName(table.FileName());
        new_production = true;
      }
    } else {
      // A file copied from Windows may differ from the name given in letter case only.
      path = platform::FindFileIgnoringCase(index_name).value_or(index_name);
    }
    const bool auto_create = create || !expression.empty();
    const bool memory =
        table.Mode() == TPagedFileMode::MemoryCreate || table.Mode() == TPagedFileMode::MemoryOpen;
    if (!file && !auto_create && !memory && !platform::FileExists(path)) {
      // Nothing to open and nothing to make it from.
      return nullptr;
    }
    if (!file) {
      std::unique_ptr<TIndexFile> fresh = MakeIndexFile(table, path, create, auto_create);
      fresh->Open();
      if (!fresh->ForceClose()) {
        create = fresh->FileCreated();
        if (create && expression.empty()) {
          // Nothing to put in it: the file made by this open goes again.
          fresh->Close();
          fresh->DeleteFile();
          create = false;
        } else {
          file = fresh.get();
          table.AddIndexFile(std::move(fresh));
          opened_here = true;
          if (new_production) table.SetProductionIndex(file);
        }
      }
    }
    if (file) {
      table.AddIndexName(index_name, file);
      name_added = true;
    }
  }
  if (!file) return nullptr;
  if (!create && file == ProductionIndexFile(table)) create = file->FindTag(index_name) < 0;
  if (!create) return file;

  const bool switched = table.IsSharedAccess();
  if (switched) table.AcquireExclusive();
  try {
    file->ResetError();
    file->CreateTag(platform::Utf8UpperCase(expression), index_name, options);
    {
      // Ends before a failure may free the file.
      TLentProgress lent(*file, progress);
      RebuildTags(table, *file, index_name);
    }
    // Writes go through a cache and fail quietly; a tag that did not reach the file whole
    // must not be left as if it had.
    if (file->WriteError()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    // The tag is made once it is on the disk, and a new file's name with it.
    if (!file->Sync()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    const bool in_memory =
        table.Mode() == TPagedFileMode::MemoryCreate || table.Mode() == TPagedFileMode::MemoryOpen;
    if (opened_here && !in_memory)
      platform::SyncToDisk(platform::ContainingFolder(file->FileName()));
    if (table.Mode() == TPagedFileMode::ReadOnly) {
      file->Close();
      file->SetMode(TPagedFileMode::ReadOnly);
      file->Open();
    }
    // The flag announces a production file; a single-index file is not looked for at open.
    if (file == ProductionIndexFile(table)) {
      table.Header()[dbf::header_layout::kProductionIndexFlag] = 1;
      table.WriteHeader();
      table.FlushHeader();
      if (!table.Sync()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    }
  } catch (...) {
    // Any failure, a key expression that does not compile included.
    if (name_added || opened_here) {
      if (opened_here) {
        std::unique_ptr<dbf::TTableIndexFile> detached = table.DetachIndexFile(file);
        file->Close();
        file->DeleteFile();
      } else {
        table.RemoveIndexName(index_name, file);
      }
    }
    // The old tag comes back under the name the table still has registered for it.
    if (!opened_here && file == snapshot_file) snapshot_file->AbandonTagBuild(snapshot);
    if (switched) table.ReleaseExclusive();
    throw;
  }
  if (file == snapshot_file) {
    try {
      file->FinishTagBuild(snapshot);
    } catch (const dbf::EDbfError&) {
      // The new tag is in place; the old blocks stay where they were, unused.
    }
  }
  if (switched) table.ReleaseExclusive();
  return file;
}

void RebuildTags(dbf::TDbfFile& table, TIndexFile& file, const std::string& tag_name) {
  (void)table;
  const TIndexUpdateMode scope = file.UpdateScope();
  const std::string remembered = file.SelectedTag() >= 0 ? file.CurrentName() : std::string();
  if (!tag_name.empty()) {
    file.UseTag(tag_name);
    file.ResetTag();
    file.SetUpdateScope(TIndexUpdateMode::umCurrent);
  } else {
    file.UseTag("");
    file.InitialiseFile();
    file.SetUpdateScope(TIndexUpdateMode::umAll);
  }
  try {
    file.FillFromTable();
  } catch (const dbf::EDbfError&) {
    try {
      if (file.SelectedTag() >= 0) file.DeleteTag(file.CurrentName());
    } catch (const dbf::EDbfError&) {
      // A shared file keeps the half-filled tag; the first error is the one to report.
    }
    throw;
  }
  file.Flush();
  file.SetUpdateScope(scope);
  file.UseTag(remembered);
}

}  // namespace xdbf::index
