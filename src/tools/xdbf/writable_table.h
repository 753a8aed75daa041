// Opening a table for the commands that change it (append, set, delete).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/dbf_file.h"
#include "tools/xdbf/output.h"

namespace xdbf::tool {

// The table opened through the dataset, as the register opens it: shared, with its index
// files kept and its records locked while they change. Raises for a table the tool must not
// write: one the engine cannot use or reads only best-effort, one whose index file this
// program does not keep, one whose code page has no conversion here, and one announcing a
// production index that is missing unless drop_missing_index (which drops the announcement).
std::unique_ptr<dataset::TxDbf> OpenForWriting(const std::string& path, bool show_deleted,
                                               bool drop_missing_index);

// --- Reading a table that may be damaged ---

// Raises, naming the table and the fault, when the table's geometry is inconsistent: such a
// table is never written.
void RefuseLayoutFault(dbf::TDbfFile& table);

// Warns through `out` of a fault in the table's geometry and answers whether its records read
// soundly. A cut table's whole records do; records placed by sizes the descriptors contradict
// come out shifted, and none of them is printed.
bool WarnOfLayoutFault(dbf::TDbfFile& table, const std::string& path, OutputBuffer& out);

// Hands records on with every memo that cannot be read soundly left out (read as no memo): one
// whose first block lies past the end of the memo file, one whose length runs past it or is
// shorter than its block header, one without the block header a dBase IV memo file gives every
// memo, every memo when the memo file is missing, and every memo of a memo file whose block
// length is not one dBase writes. Warns once of each.
class MemoScreen {
 public:
  MemoScreen(dbf::TDbfFile& table, const std::string& path, OutputBuffer& out);
  // The record itself, or a copy with the unsound memos' pointers emptied.
  const uint8_t* Screen(int64_t recno, const uint8_t* record);

 private:
  // Whether the memo starting at the block reads whole; warns once of each kind that does not.
  bool Sound(int64_t recno, uint64_t block);

  std::string path_;
  OutputBuffer& out_;
  std::vector<const dbf::TDbfFieldDef*> fields_;
  bool binary_pointers_ = false;
  bool all_unsound_ = false;
  bool warned_past_end_ = false;
  bool warned_cut_ = false;
  bool warned_short_ = false;
  bool warned_headless_ = false;
  bool missing_ = false;
  bool with_block_headers_ = false;
  bool headers_required_ = false;
  dbf::TMemoFile* memo_ = nullptr;
  uint64_t memo_length_ = 0;
  uint64_t block_length_ = 0;
  std::string memo_name_;
  std::vector<uint8_t> copy_;
};

// Moves to a record given on the command line, deleted or not; raises when there is none.
void GotoRecord(dataset::TxDbf& table, const std::string& path, int64_t record);

}  // namespace xdbf::tool
