// The rollback journal of a table: the old bytes a change overwrites, kept on the disk before
// the change may reach it, so that a change cut short by a power cut can be undone.
//
// The journal is a side file named after the table ("reestr.dbf" -> "reestr.dbf-journal")
// that other dBase programs ignore. It covers the table file and its memo file (file 0 and
// file 1). While no change is under way it is empty. A change writes a header holding each
// file's length before the change, then one entry for each stretch of old bytes the change is
// about to overwrite (or cut off), each with a checksum, and syncs the journal before the
// first byte of any covered file is changed. The change is done (committed) once the journal
// is empty again on the disk. A journal that holds a valid header when no writer holds its
// lock is hot: its writer died or the power went, and RollBack puts every saved stretch back
// and cuts each file to its old length, which brings the files back to the moment before the
// change. Entries after the first with a bad checksum were never synced, so the bytes they
// would have kept were never changed either.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace xdbf::dbf {

class TPagedFile;

class TTableJournal {
 public:
  static std::string PathFor(const std::string& table_path);

  explicit TTableJournal(std::string table_path);
  ~TTableJournal();
  TTableJournal(const TTableJournal&) = delete;
  TTableJournal& operator=(const TTableJournal&) = delete;

  // Takes the journal for one change, waiting while another writer has it, first creating the
  // file when there is none (its folder synced, so that the name survives a power cut).
  // Raises EDbfWriteError when the file cannot be made or the wait runs out.
  void Lock();
  void Unlock();
  bool Locked() const { return locked_; }
  // Whether the journal, locked, holds a change that was never finished.
  bool IsHot();
  // Undoes the unfinished change on the files it covers (nullptr for a file the table does
  // not have) and syncs them; the journal itself is left as it was (see Clear). Raises
  // EDbfWriteError when a file cannot be written back.
  void RollBack(const std::vector<TPagedFile*>& files);

  // Starts recording a change of files of these lengths.
  void Start(const std::vector<uint64_t>& lengths);
  bool Recording() const { return recording_; }
  // Keeps the old bytes of file[offset, offset + length) that the change may change, unless
  // kept already or past the file's length before the change. False when the journal could
  // not be written.
  bool Keep(TPagedFile& file, int file_no, uint64_t offset, uint64_t length);
  // Keep, then sync the journal: the bytes are about to be changed.
  bool KeepBeforeChange(TPagedFile& file, int file_no, uint64_t offset, uint64_t length) {
    return Keep(file, file_no, offset, length) && MakeDurable();
  }
  // Puts what was recorded on the disk; false when that failed.
  bool MakeDurable();
  // The commit point: empties the journal on the disk. False when that failed.
  bool Clear();

 private:
  bool Append(const std::vector<uint8_t>& bytes);

  std::string path_;
  std::unique_ptr<platform::TStream> stream_;
  bool locked_ = false;
  bool recording_ = false;
  bool unsynced_ = false;
  uint32_t nonce_ = 0;
  uint64_t end_ = 0;
  std::vector<uint64_t> lengths_;
  // Per file, the stretches kept so far: start -> end.
  std::vector<std::map<uint64_t, uint64_t>> kept_;
};

}  // namespace xdbf::dbf
