// Tells overdue documents among the register's record images as the filter OverdueCondition
// selects them, without running an expression for each: the grid asks it of every row it lists.
#pragma once

#include <cstdint>

#include "dbf/dbf_file.h"
#include "platform/date_time.h"

namespace xdbf::app {

class TOverdueMarker {
 public:
  // A table without the control and execution date fields has no overdue documents.
  TOverdueMarker(dbf::TDbfFile& table, platform::TDateTime today);

  // record: RecordSize bytes of the table.
  bool operator()(const uint8_t* record) const;

 private:
  // The date the field holds, 0 when it holds none (as DTOS reads it: 18991230).
  double DateOf(int field_no, const uint8_t* record) const;

  const dbf::TDbfFile* table_;
  int time_field_ = -1;
  int out_time_field_ = -1;
  double today_;
};

}  // namespace xdbf::app
