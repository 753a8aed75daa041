/*
 * Finds the column numbers of the control and execution dates once, when the marker is built. It
 * then judges each raw record image by reading those two dates as whole days and comparing them
 * with the day the marker was made for.
 */
#include "app/overdue_marker.h"

#include <cmath>
#include <string_view>

#include "app/register_layout.h"

namespace xdbf::app {

namespace {

// Gets the field's position by matching the definition FindField returns against each entry's
// address. An unknown name gives -1, which makes every record not overdue.
int FieldNumber(dbf::TDbfFile& table, std::string_view name) {
  const dbf::TDbfFieldDef* field = table.FindField(name);
  const dbf::TDbfFieldDefs& defs = table.FieldDefs();
  for (int field_no = 0; field != nullptr && field_no < defs.Count(); ++field_no)
    if (&defs.Items(field_no) == field) return field_no;
  return -1;
}

}  // namespace

TOverdueMarker::TOverdueMarker(dbf::TDbfFile& table, platform::TDateTime today)
    : table_(&table),
      time_field_(FieldNumber(table, kControlDate)),
      out_time_field_(FieldNumber(table, kExecutionDate)),
      today_(std::floor(today)) {}

double TOverdueMarker::DateOf(int field_no, const uint8_t* record) const {
  double value = 0;
  if (!table_->ReadFieldValue(field_no, dbf::TFieldType::ftDateTime, record, &value)) return 0;
  return std::floor(value);
}

// The filter compares DTOS texts; eight-digit dates order as the days do, and 0 is the text
// of an empty date.
bool TOverdueMarker::operator()(const uint8_t* record) const {
  if (time_field_ < 0 || out_time_field_ < 0) return false;
  const double time = DateOf(time_field_, record);
  // Example: today 45000.7 floors to 45000. A control date of 44999 with no execution date is
  // overdue; a control date of 45000 is not yet.
  return time > 0 && time < today_ && DateOf(out_time_field_, record) == 0;
}

}  // namespace xdbf::app
