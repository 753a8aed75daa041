/*
 * Checks each register table found in the folder by opening it read-only, collecting its faults
 * without writing anything. The checks cover whether the table opens for writing, whether it and
 * its production index read, whether its header sizes are usable, whether the index tags match,
 * and whether the length and header count agree with the whole records. Short pauses wait out
 * moments when another copy of the program is mid-write. The collected TTableDamage list then
 * drives the Russian report, whether a repair is offered, and the repair itself, which copies each
 * file beside it before changing it.
 */
#include "app/register_check.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/register_layout.h"
#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/table_index.h"
#include "index/index_check.h"
#include "index/index_engine.h"
#include "platform/durable.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

using dbf::header_layout::kEndOfFile;
using dbf::header_layout::kHeaderLengthWord;
using dbf::header_layout::kProductionIndexFlag;
using dbf::header_layout::kRecordCountWord;
using dbf::header_layout::kRecordLengthWord;

// Another copy of the program appending holds the header from writing the count until its
// record is written: meanwhile the two differ. Such a moment is waited out, a bounded while.
constexpr int kAppendLooks = 50;
// With 50 looks of 20 ms, a locked header is waited on for about a second at most; the count is
// then read anyway.
constexpr auto kAppendPause = std::chrono::milliseconds(20);
// Another copy writes an index key before its record: a check in between sees tags that
// disagree a moment later no more. Tags are broken only when every look finds them so.
constexpr int kIndexLooks = 5;
// Five looks allow at most four pauses of 50 ms between the first check and the last.
constexpr auto kIndexPause = std::chrono::milliseconds(50);

bool Has(const TTableDamage& damage, TTableFault fault) {
  return std::find(damage.faults.begin(), damage.faults.end(), fault) != damage.faults.end();
}

// Opening shared and dropping the stream at once tells whether the file can be written; any
// platform error counts as no.
bool OpensForWriting(const std::string& path) {
  try {
    platform::TFileStream::Open(path, platform::FileSharing::kShared);
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

std::unique_ptr<dbf::TDbfFile> OpenForReading(const std::string& path, bool with_index) {
  auto table = std::make_unique<dbf::TDbfFile>();
  table->SetFileName(path);
  table->SetMode(dbf::TPagedFileMode::ReadOnly);
  table->SetOpenProductionIndex(with_index);
  // A missing index file is the window's to report; read-only, dropping its link writes
  // nothing.
  table->SetOnIndexMissing([](bool& delete_link) { delete_link = true; });
  table->Open();
  return table;
}

// Any of these leaves sizes the record checks cannot use, so CheckTable stops there.
bool LayoutUnusable(const dbf::TDbfFile& table) {
  return table.ForceClose() || table.LayoutDamaged() || table.RecordSize() == 0 ||
         table.FieldDefs().Count() == 0;
}

int BrokenTags(const index::TIndexCheck& check) {
  const auto broken = std::count_if(check.tags.begin(), check.tags.end(),
                                    [](const index::TTagCheck& tag) { return !tag.ok(); });
  return static_cast<int>(broken);
}

// Notes broken tags; answers whether a writer died in the middle of a change, which the
// window's open repairs (tags and header count both).
bool LookAtIndex(dbf::TDbfFile& table, TTableDamage& damage) {
  // A header without the production index flag has no index to check.
  if (table.Header()[kProductionIndexFlag] == 0) return false;
  index::TIndexFile* file = index::ProductionIndexFile(table);
  if (file == nullptr) return false;
  // No tag check runs in this case and damage.index stays empty; the window's open rebuilds the
  // tags.
  if (file->LeftMidChange()) return true;
  damage.index = file->FileName();
  index::TIndexCheck check = index::CheckIndexFile(table, damage.index);
  // The first check counts as one look; rechecks stop as soon as one agrees.
  for (int look = 1; look < kIndexLooks && !check.ok(); ++look) {
    std::this_thread::sleep_for(kIndexPause);
    check = index::CheckIndexFile(table, damage.index);
  }
  if (check.ok()) return false;
  damage.faults.push_back(TTableFault::kBrokenTags);
  damage.tags = static_cast<int>(check.tags.size());
  damage.broken_tags = BrokenTags(check);
  return false;
}

void LookAtRecords(dbf::TDbfFile& table, TTableDamage& damage, bool writer_died) {
  // Page 0 holds the header; while another copy locks it mid-append, the count and the length may
  // disagree for a moment.
  for (int look = 0; look < kAppendLooks && table.IsPageLockedByOther(0); ++look)
    std::this_thread::sleep_for(kAppendPause);
  uint8_t word[4] = {};
  // The stored count is read from the header bytes themselves, to be compared with what
  // RecordCount reports.
  table.ReadBlock(word, sizeof word, kRecordCountWord);
  damage.header_count = dbf::GetLE32(word);
  damage.whole_records = table.RecordCount();
  const uint64_t records_end =
      uint64_t{table.HeaderSize()} + uint64_t{table.RecordSize()} * damage.whole_records;
  // One byte past the records is the end-of-file marker.
  if (table.CachedLength() > records_end + 1) {
    // Example: a 500-byte header, 100-byte records and 10 whole records give records_end 1500. A
    // length of 1501 is only the marker, while a length of 1550 gives 50 extra bytes.
    damage.extra_bytes = static_cast<int64_t>(table.CachedLength() - records_end);
    damage.faults.push_back(TTableFault::kPartialRecord);
  }
  // After a writer died mid-change, the window's open sets the count again, so a difference then
  // is not reported.
  if (!writer_died && damage.header_count != damage.whole_records)
    damage.faults.push_back(TTableFault::kHeaderCount);
}

TTableDamage CheckTable(const std::string& path) {
  TTableDamage damage;
  damage.table = path;
  // Checked apart from reading, so a read-only file still gets all its other checks.
  if (!OpensForWriting(path)) damage.faults.push_back(TTableFault::kNotWritable);
  std::unique_ptr<dbf::TDbfFile> table;
  try {
    table = OpenForReading(path, true);
  } catch (const std::exception&) {
    // A second open without the index tells a bad index file from a bad table.
    try {
      table = OpenForReading(path, false);
      damage.index = dbf::ProductionIndexFileName(path);
      damage.faults.push_back(TTableFault::kIndexUnreadable);
    } catch (const std::exception&) {
      damage.faults.push_back(TTableFault::kUnreadable);
      return damage;
    }
  }
  if (LayoutUnusable(*table)) {
    damage.faults.push_back(TTableFault::kBadLayout);
    return damage;
  }
  // The index is looked at first, because a writer's death found there decides whether the header
  // count is judged.
  const bool writer_died = LookAtIndex(*table, damage);
  LookAtRecords(*table, damage, writer_died);
  // The table's own faults are said before its index's.
  std::sort(damage.faults.begin(), damage.faults.end());
  return damage;
}

// Only the file's name, without its folder, appears in the messages.
std::string Quoted(const std::string& path) {
  return "«" + platform::ExtractFileName(path) + "»";
}

std::string FaultText(const TTableDamage& damage, TTableFault fault) {
  switch (fault) {
    case TTableFault::kNotWritable:
      return "файл нельзя открыть для записи: он только для чтения или занят другой программой";
    case TTableFault::kUnreadable:
      return "файл не читается как таблица";
    case TTableFault::kBadLayout:
      return "заголовок файла повреждён: размеры в нём не совпадают с описанием полей";
    case TTableFault::kPartialRecord:
      return "файл обрывается на середине записи: после " + std::to_string(damage.whole_records) +
             " целых записей лишние " + std::to_string(damage.extra_bytes) + " байт";
    case TTableFault::kHeaderCount:
      return "в заголовке указано записей: " + std::to_string(damage.header_count) +
             ", а в файле их " + std::to_string(damage.whole_records);
    case TTableFault::kIndexUnreadable:
      return "файл индексов " + Quoted(damage.index) + " не читается";
    case TTableFault::kBrokenTags:
      return "индексы в файле " + Quoted(damage.index) + " не совпадают с записями (повреждено " +
             std::to_string(damage.broken_tags) + " из " + std::to_string(damage.tags) + ")";
  }
  return "";
}

// A file that only cannot be written is not damaged.
bool OnlyNotWritable(const std::vector<TTableDamage>& damages) {
  // An empty list also counts as only not writable, since all_of holds over no elements.
  return std::all_of(damages.begin(), damages.end(), [](const TTableDamage& damage) {
    return std::all_of(damage.faults.begin(), damage.faults.end(),
                       [](TTableFault fault) { return fault == TTableFault::kNotWritable; });
  });
}

// The repair has no step for these three faults, so any one of them keeps CanRepair false.
bool Repairable(TTableFault fault) {
  return fault != TTableFault::kNotWritable && fault != TTableFault::kUnreadable &&
         fault != TTableFault::kBadLayout;
}

[[noreturn]] void RepairFailed(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot repair \"" + path + "\": " + reason);
}

// The first of "NAME.bak", "NAME.bak2", ... that names nothing.
std::string FreeCopyName(const std::string& path) {
  // Example: with reestr.shd.bak and reestr.shd.bak2 present, reestr.shd.bak3 is chosen; no .bak1
  // is ever made.
  std::string name = path + ".bak";
  for (int n = 2; platform::PathExists(name); ++n) name = path + ".bak" + std::to_string(n);
  return name;
}

std::string KeepCopy(const std::string& path) {
  const std::string copy = FreeCopyName(path);
  platform::CopyFileReplacing(path, copy);
  // The copy is synced to disk before the caller changes the original.
  platform::SyncToDisk(copy);
  return copy;
}

// Cuts a partial last record off (its bytes stay in the copy) and makes the header count the
// whole records, under exclusive use, so that no copy of the program writes meanwhile.
std::string MendRecords(const std::string& path) {
  const std::unique_ptr<platform::TFileStream> file =
      platform::TFileStream::Open(path, platform::FileSharing::kExclusive);
  // The copy is taken while the exclusive hold is in place, so it has the very bytes being mended.
  const std::string copy = KeepCopy(path);
  uint8_t header[32] = {};
  if (file->ReadAt(0, header, sizeof header) != sizeof header)
    RepairFailed(path, "the header cannot be read");
  const uint64_t header_length = dbf::GetLE16(&header[kHeaderLengthWord]);
  const uint64_t record_length = dbf::GetLE16(&header[kRecordLengthWord]);
  // A zero record length would divide by zero below, and a header length shorter than the 32 bytes
  // read cannot be a real header.
  if (header_length < sizeof header || record_length == 0)
    RepairFailed(path, "the header's sizes are damaged");
  const uint64_t size = file->Size();
  // Example: a 500-byte header, 100-byte records and a size of 1550 give whole 10 and records_end
  // 1500. The file is cut there, the marker makes it 1501 bytes, and the header then says 10. A
  // size of 1501 gives the same 10.
  const uint64_t whole = size > header_length ? (size - header_length) / record_length : 0;
  const uint64_t records_end = header_length + whole * record_length;
  dbf::PutLE32(&header[kRecordCountWord], static_cast<uint32_t>(whole));
  const uint8_t marker = kEndOfFile;
  // The file is cut first, then the marker is written past the records, then the header; each
  // write must be complete.
  if (!file->SetSize(records_end) || file->WriteAt(records_end, &marker, 1) != 1 ||
      file->WriteAt(0, header, sizeof header) != sizeof header)
    RepairFailed(path, "the file cannot be written");
  platform::SyncToDisk(path);
  return copy;
}

std::string RebuildIndex(const std::string& path, const std::string& index_path) {
  index::RegisterIndexEngine();
  dbf::TDbfFile table;
  table.SetFileName(path);
  // The exclusive open keeps other copies from writing while the tags are rebuilt.
  table.SetMode(dbf::TPagedFileMode::ExclusiveOpen);
  table.Open();
  index::TIndexFile* file = index::ProductionIndexFile(table);
  if (file == nullptr) RepairFailed(index_path, "the index file is not open");
  // Only the index file is copied here, before its tags are rebuilt.
  const std::string copy = KeepCopy(index_path);
  index::RebuildTags(table, *file, "");
  table.Close();
  return copy;
}

// The table opens without the file, and the window says its link was dropped.
std::string SetAside(const std::string& index_path) {
  const std::string copy = FreeCopyName(index_path);
  // The file is moved rather than copied, so the returned name holds its only bytes.
  platform::RenameReplacing(index_path, copy);
  return copy;
}

}  // namespace

std::vector<TTableDamage> CheckRegisterTables(const std::string& folder) {
  // The index engine is registered before any table opens with its production index.
  index::RegisterIndexEngine();
  std::vector<TTableDamage> damages;
  for (const TRegisterTable& layout : kRegisterLayout) {
    const std::optional<std::string> path =
        platform::FindFileIgnoringCase(platform::JoinPath(folder, layout.file_name));
    if (!path) continue;
    TTableDamage damage = CheckTable(*path);
    if (!damage.faults.empty()) damages.push_back(std::move(damage));
  }
  return damages;
}

// An empty list gives true.
bool CanRepair(const std::vector<TTableDamage>& damages) {
  return std::all_of(damages.begin(), damages.end(), [](const TTableDamage& damage) {
    return std::all_of(damage.faults.begin(), damage.faults.end(), Repairable);
  });
}

std::string DamageText(const std::string& folder, const std::vector<TTableDamage>& damages) {
  std::string text = "Реестр документов в папке «" + folder + "» " +
                     (OnlyNotWritable(damages) ? "нельзя открыть" : "повреждён") + ":\n";
  for (const TTableDamage& damage : damages) {
    text += "\n" + Quoted(damage.table) + ": ";
    for (size_t i = 0; i < damage.faults.size(); ++i)
      text += (i > 0 ? "; " : "") + FaultText(damage, damage.faults[i]);
    text += ".";
  }
  text += "\n\nПрограмма ничего не записала в эти файлы. ";
  if (CanRepair(damages))
    return text +
           "Восстановите реестр из резервной копии или нажмите «Исправить»: программа сохранит "
           "копии файлов рядом с ними (с расширением .bak) и исправит то, что можно.";
  return text +
         "Восстановите файлы из резервной копии (или дайте право записи в них и закройте "
         "программу, которая их заняла) и запустите программу снова, или выберите другую "
         "папку.";
}

std::vector<std::string> RepairRegisterTables(const std::vector<TTableDamage>& damages) {
  std::vector<std::string> copies;
  for (const TTableDamage& damage : damages) {
    // Records are mended before the index is touched, so a rebuild that follows opens the table as
    // already mended.
    if (Has(damage, TTableFault::kPartialRecord) || Has(damage, TTableFault::kHeaderCount))
      copies.push_back(MendRecords(damage.table));
    // An unreadable index is set aside instead of rebuilt; the two index steps never both run for
    // one table.
    if (Has(damage, TTableFault::kIndexUnreadable))
      copies.push_back(SetAside(damage.index));
    else if (Has(damage, TTableFault::kBrokenTags))
      copies.push_back(RebuildIndex(damage.table, damage.index));
  }
  return copies;
}

std::string RepairDoneText(const std::vector<std::string>& copies) {
  std::string names;
  // Names are joined by commas, each shown by Quoted without its folder.
  for (const std::string& copy : copies) names += (names.empty() ? "" : ", ") + Quoted(copy);
  return "Реестр исправлен. Файлы до исправления сохранены рядом с ними: " + names + ".";
}

}  // namespace xdbf::app
