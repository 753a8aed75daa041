// Opens the table given on the command line through the engine's dataset and prints its record
// count and the fields of its first record, one "NAME=value" line each.
#include <exception>
#include <iostream>

#include <xdbf/dataset/table_dataset.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: read_first_record TABLE\n";
    return 2;
  }
  try {
    xdbf::dataset::TxDbf table;
    table.SetTableName(argv[1]);
    table.SetReadOnly(true);
    table.Open();
    std::cout << "records=" << table.RecordCount() << '\n';
    table.First();
    for (const char* name : {"NAME", "QTY", "SINCE"}) {
      std::cout << name << '=' << table.FieldByName(name).AsString() << '\n';
    }
    table.Close();
  } catch (const std::exception& error) {
    std::cerr << "read_first_record: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
