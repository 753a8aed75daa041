// What a table file needs from the index files it owns.
//
// The table file tells each open index file of every record change, while index files read
// records and keys through the table file. To keep that a one-way include, the index engine
// implements this interface and installs a factory; without one, tables open without their
// index files. The index engine installs it with xdbf::index::RegisterIndexEngine().
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "dbf/paged_file.h"

namespace xdbf::dbf {

class TDbfFile;

// Options of a tag, as the dataset's index definitions carry them. Tag creation uses
// ixPrimary (distinct keys), ixUnique, ixDescending and ixExpression and ignores the rest.
enum class TIndexOption : uint8_t {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};

class TIndexOptions {
 public:
  constexpr TIndexOptions() = default;
  constexpr TIndexOptions(std::initializer_list<TIndexOption> options) {
    for (TIndexOption option : options) bits_ |= Bit(option);
  }
  constexpr bool Contains(TIndexOption option) const { return (bits_ & Bit(option)) != 0; }
  constexpr TIndexOptions& operator+=(TIndexOption option) {
    bits_ |= Bit(option);
    return *this;
  }
  constexpr TIndexOptions& operator-=(TIndexOption option) {
    bits_ &= static_cast<uint8_t>(~Bit(option));
    return *this;
  }
  constexpr bool operator==(const TIndexOptions&) const = default;

 private:
  static constexpr uint8_t Bit(TIndexOption option) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(option));
  }
  uint8_t bits_ = 0;
};

// The language check of an index file against its table.
enum class TLocaleError { leNone, leUnknown, leTableIndexMismatch, leNotAvailable };
// What the handler chooses: drop the index file, keep it read-only, or collate in byte order.
enum class TLocaleSolution { lsNotOpen, lsNoEdit, lsBinary };
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

class TTableIndexFile {
 public:
  virtual ~TTableIndexFile() = default;

  virtual const std::string& IndexFileName() const = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Set by Open when the language check asked for the file to be dropped.
  virtual bool ForceClose() const = 0;
  virtual std::vector<std::string> TagNames() const = 0;

  // Record changes, one call per record for every tag of the file. Inserting or updating
  // answers false when a unique tag refuses the key; RaiseKeyViolation then raises the
  // message the file prepared.
  virtual bool InsertRecord(int64_t record, const uint8_t* image) = 0;
  virtual void DeleteRecord(int64_t record, const uint8_t* image) = 0;
  virtual bool UpdateRecord(int64_t record, const uint8_t* old_image, const uint8_t* new_image) = 0;
  virtual void MarkDeleted(int64_t record, const uint8_t* image) = 0;
  [[noreturn]] virtual void RaiseKeyViolation() = 0;

  // Brackets one record change: the index writes, the record write and, for an append, the
  // header count. Calls nest. A file that can be left inconsistent by a process dying inside
  // the bracket notes that in itself, and the next process repairs it (see
  // RecoverInterruptedChange).
  virtual void BeginRecordChange() {}
  virtual void EndRecordChange() {}
  // A lock refused in the middle of its writes (another program held it too long) leaves the
  // file half changed: ChangeInterrupted says so, and AbandonRecordChange ends the bracket
  // without writing what is in memory, leaving the file marked for the next change to rebuild.
  virtual bool ChangeInterrupted() const { return false; }
  virtual void AbandonRecordChange() { EndRecordChange(); }
  // Called once the table is open: repairs what a writer that died inside a record change
  // left behind, before the file is used.
  virtual void RecoverInterruptedChange() {}
  // The commit of a durable change: every block the changes so far wrote is on the disk, or
  // the file is marked so that its next opener rebuilds it. False when a sync failed.
  virtual bool MakeChangesDurable() { return true; }
  // A rolled-back change may have left keys in the tags: the file is marked, on the disk, to
  // be rebuilt from the records (RecoverInterruptedChange does it).
  virtual void MarkForRepair() {}

  virtual bool WriteError() const = 0;
  virtual void ResetError() = 0;
  virtual void AcquireExclusive() = 0;
  virtual void ReleaseExclusive() = 0;
};

// The production index of a table file: an existing file beside it with the table's base name
// and the extension ".mdx", found ignoring letter case (tables come from systems that ignore
// case), or, when there is none, the name a new one gets: the base name as written and ".mdx"
// in the case of the table's extension ("REESTR.shd" -> "REESTR.mdx", "DATA.DBF" ->
// "DATA.MDX").
std::string ProductionIndexFileName(const std::string& table_file_name);

using TIndexFileFactory =
    std::function<std::unique_ptr<TTableIndexFile>(TDbfFile& table, const std::string& file_name)>;

// Installed once by the index engine.
void SetIndexFileFactory(TIndexFileFactory factory);
const TIndexFileFactory& IndexFileFactory();

}  // namespace xdbf::dbf
