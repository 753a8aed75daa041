// What a table file needs from the index files it owns.
//
// The table file tells each open index file of every record change, while index files read
// records and keys through the table file. To keep that a one-way include, the index engine
// implements this interface and installs a factory; without one, tables open without their
// index files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/paged_file.h"

namespace xdbf::dbf {

class TDbfFile;

class TTableIndexFile {
 public:
  virtual ~TTableIndexFile() = default;

  virtual const std::string& IndexFileName() const = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual std::vector<std::string> TagNames() const = 0;

  // Record changes, one call per record for every tag of the file. Inserting or updating
  // answers false when a unique tag refuses the key; RaiseKeyViolation then raises the
  // message the file prepared.
  virtual bool InsertRecord(int64_t record, const uint8_t* image) = 0;
  virtual void DeleteRecord(int64_t record, const uint8_t* image) = 0;
  virtual bool UpdateRecord(int64_t record, const uint8_t* old_image, const uint8_t* new_image) = 0;
  virtual void MarkDeleted(int64_t record, const uint8_t* image) = 0;
  [[noreturn]] virtual void RaiseKeyViolation() = 0;

  virtual bool WriteError() const = 0;
  virtual void ResetError() = 0;
  virtual void AcquireExclusive() = 0;
  virtual void ReleaseExclusive() = 0;
};

using TIndexFileFactory =
    std::function<std::unique_ptr<TTableIndexFile>(TDbfFile& table, const std::string& file_name)>;

// Installed once by the index engine.
void SetIndexFileFactory(TIndexFileFactory factory);
const TIndexFileFactory& IndexFileFactory();

}  // namespace xdbf::dbf
