// The register's tables looked over at start, before the window opens them for writing: a
// damaged file is found and named to the user while nothing has been written into it, and is
// repaired only when the user asks for it, with a copy of every file kept beside it first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xdbf::app {

enum class TTableFault {
  kNotWritable,      // the file cannot be opened for writing (read-only, or held by a program)
  kUnreadable,       // the file cannot be read as a table
  kBadLayout,        // the header's sizes disagree with the field descriptors
  kPartialRecord,    // the file ends inside a record
  kHeaderCount,      // the header's record count differs from the records the file holds
  kIndexUnreadable,  // the production index file cannot be opened
  kBrokenTags,       // tags of the production index disagree with the records
};

struct TTableDamage {
  std::string table;  // the table file's path
  std::string index;  // its production index file's path, when it has one
  std::vector<TTableFault> faults;
  int64_t whole_records = 0;
  int64_t header_count = 0;
  int64_t extra_bytes = 0;  // past the last whole record
  int broken_tags = 0;
  int tags = 0;
};

// The register's tables that fail a check, each with what is wrong; empty when all are sound.
// Reads only: no file is written, whatever is found.
std::vector<TTableDamage> CheckRegisterTables(const std::string& folder);

// Whether every fault found is one RepairRegisterTables mends.
bool CanRepair(const std::vector<TTableDamage>& damages);

// What the user reads about a damaged register, in Russian: the files, what is wrong with each,
// that nothing was written, and what can be done.
std::string DamageText(const std::string& folder, const std::vector<TTableDamage>& damages);

// Mends what CanRepair allows: each file is first copied beside itself to a name no file has
// ("reestr.shd.bak", "reestr.shd.bak2", ...); the bytes of a partial last record stay only in
// that copy; the header's record count becomes the whole records the file holds; broken tags
// are rebuilt from the records, and an index file that cannot be opened is set aside under its
// copy's name. Answers the copies made. Raises, naming the file, when a step fails.
std::vector<std::string> RepairRegisterTables(const std::vector<TTableDamage>& damages);

// What the user reads after a repair: what was done and where the copies are.
std::string RepairDoneText(const std::vector<std::string>& copies);

}  // namespace xdbf::app
