// Small real tables for the table-expression tests: created in a private folder, opened, and
// filled with record images that the tests evaluate directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/register_layout.h"
#include "dbf/dbf_file.h"
#include "platform/date_time.h"
#include "support/table_file.h"
#include "support/temp_dir.h"

namespace xdbf::expr::testing {

using FieldLayout = xdbf::testing::FieldSpec;

// Russian Windows (1251), the register's code page.
inline constexpr uint8_t kLang1251 = app::kRegisterLanguageId;

// The register's documents table.
inline const std::vector<FieldLayout> kRegisterFields = [] {
  // Copies each register document field's name, type letter and size into a test layout, keeping
  // the register's order, so a test table has the same columns as the documents table.
  std::vector<FieldLayout> fields;
  for (const app::TRegisterField& field : app::kDocumentFields)
    fields.push_back({field.name, field.letter, field.size});
  return fields;
}();

// Owns one table file in its own temporary folder. The file object is destroyed before the folder
// because dir_ is declared before file_, and members are destroyed in reverse order.
class TestTable {
 public:
  // Creates an xBase IV table named t.dbf with the given columns and code page, then opens it for
  // reading and writing; any failure to create or open surfaces from the constructor.
  explicit TestTable(const std::vector<FieldLayout>& fields, uint8_t lang_id = kLang1251) {
    const std::string path = dir_.File("t.dbf");
    xdbf::testing::CreateTableFile(path, fields, dbf::TXBaseVersion::xBaseIV, lang_id);
    file_ = std::make_unique<dbf::TDbfFile>();
    file_->SetFileName(path);
    file_->SetMode(dbf::TPagedFileMode::ReadWriteOpen);
    file_->Open();
  }

  dbf::TDbfFile& File() { return *file_; }

  // Returns a buffer of exactly one record, initialised by the file itself; the Set methods fill
  // such buffers, and nothing here writes a record to the file.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> record(file_->RecordSize());
    file_->InitRecord(record.data());
    return record;
  }

  // Program text, stored in the table's code page.
  void SetText(std::vector<uint8_t>& record, const std::string& field, const std::string& utf8) {
    std::string bytes;
    file_->Utf8ToText(utf8, bytes);
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftString, bytes.c_str(), record.data());
  }
  // The value goes in as a 64-bit integer (ftLargeint), whatever the field's width on disk.
  void SetNumber(std::vector<uint8_t>& record, const std::string& field, int64_t value) {
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftLargeint, &value, record.data());
  }
  void SetFloat(std::vector<uint8_t>& record, const std::string& field, double value) {
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftFloat, &value, record.data());
  }
  // The date is first encoded as a TDateTime, and it is that double that goes in as ftDateTime.
  void SetDate(std::vector<uint8_t>& record, const std::string& field, int year, int month,
               int day) {
    const platform::TDateTime value = platform::EncodeDate(year, month, day);
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftDateTime, &value, record.data());
  }
  // A boolean goes in as a 16-bit flag holding 1 or 0.
  void SetBool(std::vector<uint8_t>& record, const std::string& field, bool value) {
    const uint16_t flag = value ? 1 : 0;
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftBoolean, &flag, record.data());
  }

  // Finds the definition by name, then gets its index by comparing addresses with each item of
  // FieldDefs. An unknown name, or a null definition, matches no item and gives -1.
  int FieldNo(const std::string& name) {
    const dbf::TDbfFieldDef* def = file_->FindField(name);
    for (int i = 0; i < file_->FieldDefs().Count(); ++i) {
      if (&file_->FieldDefs().Items(i) == def) return i;
    }
    return -1;
  }

 private:
  xdbf::testing::TempDir dir_;
  std::unique_ptr<dbf::TDbfFile> file_;
};

}  // namespace xdbf::expr::testing
