#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "dbf/dbf_file.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/record_builder.h"
#include "tools/xdbf/writable_table.h"

namespace xdbf::tool {

using nlohmann::json;

void RunSet(const SetOptions& options) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, true, options.drop_missing_index);
  RecordBuilder builder(*table);
  json object = json::object();
  for (const auto& [name, text] : options.values) {
    try {
      if (object.contains(name)) throw InputError("field \"" + name + "\" is given twice");
      object[name] = builder.ValueFromText(name, text);
    } catch (const InputError& e) {
      throw std::runtime_error(e.what());
    }
  }
  GotoRecord(*table, options.table, options.record);
  // Locks the record (or fails at once with "Record locked.") and reads it anew.
  table->Edit();
  // The new memo text is written before the record: a refused post takes it back with the
  // record, so a refusal leaves every file as it was.
  dbf::TDurableChange durable(*table->DbfFile());
  try {
    builder.Change(object, table->CurrentRecordImage());
    table->Post();
  } catch (const InputError& e) {
    table->Cancel();
    throw std::runtime_error(e.what());
  } catch (...) {
    table->Cancel();
    throw;
  }
  durable.Commit();
  table->Close();
}

void RunDelete(const DeleteOptions& options) {
  std::unique_ptr<dataset::TxDbf> table =
      OpenForWriting(options.table, true, options.drop_missing_index);
  GotoRecord(*table, options.table, options.record);
  // A deleted record stays as it is.
  if (table->CurrentRecordImage()[0] != '*') table->Delete();
  table->Close();
}

}  // namespace xdbf::tool
