// xdbf pack and xdbf reindex: a table rewritten without its deleted records, and the tags of
// its production index rebuilt, so that a crash at any moment loses nothing.
//
// How the switch stays safe. Both commands build a complete new set of files in a work folder
// beside the table, "<table file>.xdbf-work", under the names of the files they replace:
//   1. the table file (pack: the live records only; reindex: a copy that only feeds the index),
//      the memo file (pack only: the memos of live records, renumbered from the first block),
//      and a copy of the production index whose every tag is then rebuilt from those records;
//   2. each new file and the work folder are forced to the disk;
//   3. the file "COMMIT", naming the files to move in, is written under another name, forced to
//      the disk and renamed: from here on the new set is complete and wins;
//   4. the files are renamed over the old ones in the order index, memo, table (reindex moves
//      the index alone), and the table's folder is forced to the disk;
//   5. the work folder is removed.
// A kill before step 3 leaves the old files untouched, and the next pack or reindex removes a
// work folder without "COMMIT" before anything else: nothing in it is ever read as data.
// A kill during step 4 leaves some new files in place beside old ones (a table whose memo
// numbers or index do not match). Every open of the table through the engine finds "COMMIT"
// first and finishes the renames when it can have the table alone (dbf/table_switch.h), which
// gives the whole new set; an open for reading only, or one while another program has the
// table open, is refused with a message saying to run reindex, and xdbf check names the state
// instead of judging it. Programs other than this engine know nothing of the work folder: one
// that opens the table in that state sees the mix. A kill in step 5 leaves a work folder whose
// COMMIT names files already moved: finishing it moves nothing.
//
// The table is held for exclusive use through the whole run, and the new table file from before
// its rename on, so no program writes while the files change places. Readers are not kept out
// by a lock on this system; one through the engine that opens between two renames of step 4
// finds "COMMIT" and is refused rather than shown a mix.
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/field_values.h"
#include "dbf/memo_file.h"
#include "dbf/table_index.h"
#include "dbf/table_switch.h"
#include "index/index_engine.h"
#include "platform/durable.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/progress.h"

namespace xdbf::tool {
namespace {

using dbf::header_layout::kProductionIndexFlag;
using dbf::header_layout::kRecordCountWord;

// Tests stop the tool at a chosen step to see what a crash there leaves:
// XDBF_TEST_KILL_AT=N kills the process with SIGKILL when it reaches its N-th step.
void Step() {
  static int remaining = [] {
    const char* value = std::getenv("XDBF_TEST_KILL_AT");
    return value == nullptr ? 0 : std::atoi(value);
  }();
  if (remaining > 0 && --remaining == 0) ::raise(SIGKILL);
}

std::string BusyMessage(const std::string& table, std::string_view command) {
  return table + " is open in another program; " + std::string(command) +
         " needs the table for itself";
}

bool IsMemoField(const dbf::TDbfFieldDef& field, bool foxpro) {
  const char type = field.NativeFieldType();
  return type == 'M' || type == 'G' || (type == 'B' && !foxpro);
}

// FoxPro keeps a 4-byte memo number as a binary word, the others as right-aligned digits.
bool IsBinaryBlockNumber(const dbf::TDbfFieldDef& field, bool foxpro) {
  return foxpro && field.Size() == 4;
}

int64_t BlockNumber(const dbf::TDbfFieldDef& field, bool foxpro, const uint8_t* record) {
  const uint8_t* p = record + field.Offset();
  if (IsBinaryBlockNumber(field, foxpro)) return dbf::GetLE32(p);
  int64_t block = 0;
  bool digits = false;
  for (int i = 0; i < field.Size(); ++i) {
    const uint8_t c = p[i];
    if (c == ' ' || c == 0) {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '9' || block > 100000000000LL) return 0;
    block = block * 10 + (c - '0');
    digits = true;
  }
  return block;
}

void PutBlockNumber(const dbf::TDbfFieldDef& field, bool foxpro, int64_t block, uint8_t* record) {
  uint8_t* p = record + field.Offset();
  if (IsBinaryBlockNumber(field, foxpro)) {
    dbf::PutLE32(p, static_cast<uint32_t>(block));
  } else if (block == 0) {
    std::fill(p, p + field.Size(), ' ');
  } else {
    dbf::IntToText(block, static_cast<int>(field.Size()), ' ', reinterpret_cast<char*>(p));
  }
}

void WriteAll(platform::TFileStream& file, uint64_t position, const uint8_t* bytes, size_t size) {
  if (file.WriteAt(position, bytes, size) != size)
    dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
}

// A copy the disk has no room for fails as every other write of the command does.
void CopyIndexFile(const std::string& from, const std::string& to) {
  std::error_code error;
  if (platform::CopyFileReplacing(from, to, error)) return;
  if (error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
      error.value() == EDQUOT)
    dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
  throw std::filesystem::filesystem_error("cannot copy file", from, to, error);
}

// Removes the work folder of a run that fails before its commit mark, so nothing half made
// stays beside the table (the next run would remove it too).
class WorkFolder {
 public:
  explicit WorkFolder(std::string path) : path_(std::move(path)) {
    platform::CreateDirectory(path_);
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!committed_) platform::RemoveAll(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& path() const { return path_; }
  void Committed() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

// Pack copies each live record's memo into a new memo file, and a memo it cannot read soundly
// would be copied as garbage or dropped: such a memo file is refused before anything is made.
// A pointer past the end of the memo file names blocks that are not there. dBase IV and 7
// open every memo with a block header (FF FF 08 00 and its length); a .dbt whose memos have it
// but one memo lacking it points that memo into some other memo's text or into free blocks.
// (Memos without block headers throughout are a level-3 style file and read to their 0x1A.)
void RefuseUnsoundMemos(dbf::TDbfFile& table, const std::vector<const dbf::TDbfFieldDef*>& fields,
                        bool foxpro, const std::string& table_path) {
  dbf::TMemoFile& memo = *table.MemoFile();
  const std::string memo_name = platform::ExtractFileName(memo.FileName());
  const uint64_t block_length = memo.RecordSize();
  memo.RecordCount();  // the file's length, asked anew
  const uint64_t memo_length = memo.CachedLength();
  const bool with_block_headers = !foxpro && table.Version() != dbf::TXBaseVersion::xBaseIII;
  std::vector<uint8_t> record(table.RecordSize());
  int64_t with_header = 0, without_header = 0;
  int64_t first_without = 0;
  const int64_t count = table.RecordCount();
  for (int64_t r = 1; r <= count; ++r) {
    if (table.ReadRecord(r, record.data()) != static_cast<int>(record.size()))
      dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
    if (record[0] == '*') continue;
    for (const dbf::TDbfFieldDef* field : fields) {
      const int64_t block = BlockNumber(*field, foxpro, record.data());
      if (block <= 0) continue;
      if (block_length == 0 || memo_length == 0 ||
          static_cast<uint64_t>(block) > (memo_length - 1) / block_length) {
        throw std::runtime_error(table_path + ": record " + std::to_string(r) +
                                 " names memo block " + std::to_string(block) +
                                 ", past the end of " + memo_name +
                                 "; pack would lose the memo; nothing written");
      }
      if (!with_block_headers) continue;
      const uint64_t start = static_cast<uint64_t>(block) * block_length;
      uint8_t head[8] = {};
      memo.ReadBlock(head, sizeof head, start);
      if (dbf::GetLE32(head) != 0x0008FFFF) {
        if (without_header++ == 0) first_without = r;
        continue;
      }
      ++with_header;
      // The length word counts the block header too: one shorter than it has lost the text's
      // length, and a memo running past the file's end was cut short with the file.
      if (dbf::GetLE32(head + 4) < sizeof head) {
        throw std::runtime_error(table_path + ": the memo of record " + std::to_string(r) + " in " +
                                 memo_name +
                                 " has a length shorter than its block header; pack would lose "
                                 "it; nothing written");
      }
      if (start + dbf::GetLE32(head + 4) > memo_length) {
        throw std::runtime_error(table_path + ": the memo of record " + std::to_string(r) +
                                 " runs past the end of " + memo_name +
                                 "; pack would lose part of it; nothing written");
      }
    }
  }
  if (with_header > 0 && without_header > 0) {
    throw std::runtime_error(table_path + ": the memo of record " + std::to_string(first_without) +
                             " has no block header in " + memo_name + ", where " +
                             std::to_string(with_header) +
                             " other memos have one; pack would copy it wrongly; nothing written");
  }
}

struct Rewrite {
  std::string command;  // "pack" or "reindex"
  bool pack = false;
};

void Run(const std::string& table_path, const Rewrite& what, OutputBuffer& out) {
  // A run killed before must be finished or undone before the table is read.
  if (const std::optional<std::string> found = platform::FindFileIgnoringCase(table_path)) {
    std::unique_ptr<platform::TFileStream> alone;
    try {
      alone = platform::TFileStream::Open(*found, platform::FileSharing::kExclusive);
    } catch (const platform::EFOpenError&) {
      throw std::runtime_error(BusyMessage(table_path, what.command));
    }
    dbf::FinishOrDiscardSwitch(*found);
  }

  auto old = std::make_unique<dbf::TDbfFile>();
  old->SetFileName(table_path);
  old->SetMode(dbf::TPagedFileMode::ExclusiveOpen);
  // The old index is only copied, never read: a damaged one is what reindex is for.
  old->SetOpenProductionIndex(false);
  bool index_missing = false;
  old->SetOnIndexMissing([&index_missing](bool& delete_link) {
    index_missing = true;
    delete_link = false;
  });
  try {
    old->Open();
  } catch (const platform::EFOpenError&) {
    if (platform::PathExists(table_path))
      throw std::runtime_error(BusyMessage(table_path, what.command));
    throw;
  }
  const std::string dbf_path = old->FileName();
  const std::string index_path = dbf::ProductionIndexFileName(dbf_path);
  if (index_missing)
    throw std::runtime_error(table_path + " announces the index file " + index_path +
                             ", which is missing");
  // Records read through sizes that do not fit together come out shifted, and written back
  // they would be lost for good.
  if (!old->LayoutFault().empty())
    throw std::runtime_error(table_path + ": " + old->LayoutFault() + "; nothing written");
  if (old->ForceClose() || old->RecordSize() == 0 || old->FieldDefs().Count() == 0 ||
      old->HeaderSize() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);

  const bool foxpro = old->Version() == dbf::TXBaseVersion::xFoxPro;
  const uint32_t header_size = old->HeaderSize();
  const uint32_t record_size = old->RecordSize();
  std::vector<uint8_t> header(header_size);
  if (old->ReadBlock(header.data(), header_size, 0) != header_size)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  const bool has_index = !foxpro && header[kProductionIndexFlag] != 0;
  if (!what.pack && !has_index) {
    out.Append(table_path + ": no production index\n");
    return;
  }

  std::vector<const dbf::TDbfFieldDef*> memo_fields;
  for (int i = 0; i < old->FieldDefs().Count(); ++i)
    if (IsMemoField(old->FieldDefs().Items(i), foxpro))
      memo_fields.push_back(&old->FieldDefs().Items(i));
  dbf::TMemoFile* old_memo = old->MemoFile();
  const bool has_memo = what.pack && !memo_fields.empty() && old_memo != nullptr;
  if (has_memo && dynamic_cast<dbf::TNullMemoFile*>(old_memo) != nullptr)
    throw std::runtime_error(table_path + ": the memo file is missing; pack would lose the " +
                             "memo fields' references");

  if (has_memo) RefuseUnsoundMemos(*old, memo_fields, foxpro, table_path);

  const std::string folder = platform::ContainingFolder(dbf_path);
  WorkFolder work_folder(dbf::SwitchFolderOf(dbf_path));
  const std::string& work = work_folder.path();
  const std::string dbf_name = platform::ExtractFileName(dbf_path);
  const std::string new_dbf = platform::JoinPath(work, dbf_name);

  // 1. The new table file, and the new memo file beside it.
  std::unique_ptr<dbf::TMemoFile> new_memo;
  std::string memo_name;
  if (has_memo) {
    memo_name = platform::ExtractFileName(old_memo->FileName());
    if (foxpro) {
      new_memo =
          std::make_unique<dbf::TFoxProMemoFile>(old->Version(), dbf::TPagedFileMode::ModeNone);
    } else {
      new_memo =
          std::make_unique<dbf::TDbaseMemoFile>(old->Version(), dbf::TPagedFileMode::ModeNone);
    }
    new_memo->SetFileName(platform::JoinPath(work, memo_name));
    new_memo->SetMode(dbf::TPagedFileMode::ExclusiveCreate);
    new_memo->SetAutoCreate(true);
    new_memo->SetRequestedBlockLength(old_memo->RecordSize());
    new_memo->Open();
  }
  platform::TFileStream::CreateEmpty(new_dbf);
  int64_t kept = 0;
  const int64_t old_count = old->RecordCount();
  {
    auto file = platform::TFileStream::Open(new_dbf, platform::FileSharing::kExclusive);
    std::optional<ProgressBar> bar;
    if (platform::StandardErrorIsTerminal()) bar.emplace(what.pack ? "Packing" : "Reading records");
    const int64_t count = old_count;
    std::vector<uint8_t> record(record_size);
    std::string memo;
    uint64_t position = header_size;
    for (int64_t r = 1; r <= count; ++r) {
      if (old->ReadRecord(r, record.data()) != static_cast<int>(record_size))
        dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
      if (bar) bar->Show(r, count);
      if (what.pack && record[0] == '*') continue;
      if (has_memo) {
        for (const dbf::TDbfFieldDef* field : memo_fields) {
          int64_t block = BlockNumber(*field, foxpro, record.data());
          memo.clear();
          if (block > 0) old_memo->ReadMemo(block, memo);
          block = 0;
          if (!memo.empty()) {
            new_memo->WriteMemo(block, 0, memo);
            if (new_memo->WriteError() || block > std::numeric_limits<int32_t>::max())
              dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
          }
          PutBlockNumber(*field, foxpro, block, record.data());
        }
      }
      WriteAll(*file, position, record.data(), record_size);
      position += record_size;
      ++kept;
    }
    const uint8_t end_of_file = 0x1A;
    WriteAll(*file, position, &end_of_file, 1);
    dbf::PutLE32(header.data() + kRecordCountWord, static_cast<uint32_t>(kept));
    WriteAll(*file, 0, header.data(), header_size);
  }
  if (new_memo) {
    new_memo->Flush();
    if (new_memo->WriteError()) dbf::RaiseDbfError<dbf::EDbfWriteError>(dbf::kMsgWriteError);
    new_memo->Close();
  }
  Step();

  // The copied index gets every tag rebuilt from the new records.
  std::string index_name;
  if (has_index) {
    index_name = platform::ExtractFileName(index_path);
    CopyIndexFile(index_path, platform::JoinPath(work, index_name));
    Step();
    auto fresh = std::make_unique<dbf::TDbfFile>();
    fresh->SetFileName(new_dbf);
    fresh->SetMode(dbf::TPagedFileMode::ExclusiveOpen);
    fresh->Open();
    index::TIndexFile* file = index::ProductionIndexFile(*fresh);
    if (file == nullptr)
      throw std::runtime_error(index_path + " cannot be read; its tags cannot be rebuilt");
    std::optional<ProgressBar> bar;
    if (platform::StandardErrorIsTerminal()) {
      bar.emplace("Indexing");
      file->SetFillProgress([&bar](int64_t done, int64_t total) { bar->Show(done, total); });
    }
    index::RebuildTags(*fresh, *file, "");
    file->SetFillProgress({});
    bar.reset();
    fresh->Close();
    Step();
  }

  // 2. and 3. Everything on the disk, then the commit mark.
  std::vector<std::string> moves;
  if (has_index) moves.push_back(index_name);
  if (what.pack) {
    if (has_memo) moves.push_back(memo_name);
    moves.push_back(dbf_name);
  }
  for (const std::string& name : moves) platform::SyncToDisk(platform::JoinPath(work, name));
  platform::SyncToDisk(work);
  Step();
  {
    const std::string pending =
        platform::JoinPath(work, std::string(dbf::kSwitchCommitName) + ".new");
    std::string commit;
    for (const std::string& name : moves) commit += name + '\n';
    std::error_code error;
    if (!platform::WriteWholeFile(pending, commit, error))
      throw std::runtime_error("cannot write " + pending);
    platform::SyncToDisk(pending);
    platform::RenameReplacing(pending, platform::JoinPath(work, dbf::kSwitchCommitName));
    work_folder.Committed();
    platform::SyncToDisk(work);
  }
  Step();

  // 4. The new files take the old ones' places; the new table is held alone meanwhile.
  std::unique_ptr<platform::TFileStream> hold;
  if (what.pack) hold = platform::TFileStream::Open(new_dbf, platform::FileSharing::kExclusive);
  for (const std::string& name : moves) {
    platform::RenameReplacing(platform::JoinPath(work, name), platform::JoinPath(folder, name));
    Step();
  }
  platform::SyncToDisk(folder);

  // 5. The work folder goes.
  std::error_code error;
  platform::RemoveAll(work, error);
  if (!error) platform::SyncToDisk(folder);
  Step();
  old->Close();
  hold.reset();
  if (what.pack) {
    out.Append(std::to_string(kept) + " records kept, " + std::to_string(old_count - kept) +
               " deleted records removed\n");
  }
}

}  // namespace

void RunPack(const PackOptions& options, OutputBuffer& out) {
  Run(options.table, {"pack", true}, out);
}

void RunReindex(const PackOptions& options, OutputBuffer& out) {
  Run(options.table, {"reindex", false}, out);
}

}  // namespace xdbf::tool
