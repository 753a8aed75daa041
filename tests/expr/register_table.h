// Small real tables for the table-expression tests: created in a private folder, opened, and
// filled with record images that the tests evaluate directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "platform/date_time.h"
#include "support/temp_dir.h"

namespace xdbf::expr::testing {

struct FieldLayout {
  std::string name;
  char letter;
  int size;
  int decimals = 0;
};

// Russian Windows (1251), the register's code page.
inline constexpr uint8_t kLang1251 = 0xC9;

// The register's table, with widths as a user's table would have them.
inline const std::vector<FieldLayout> kRegisterFields = {
    {"DATA", 'D', 8},     {"FAMILY", 'C', 20}, {"FOTO4", 'C', 20},   {"PROPNUM", 'C', 50},
    {"TIME", 'D', 8},     {"OUTTIME", 'D', 8}, {"NAME", 'C', 100},   {"NAME1", 'C', 50},
    {"ADRESS", 'C', 100}, {"KUDA", 'C', 254},  {"SERPAS", 'C', 100}, {"PASSNUM", 'C', 100},
    {"NN", 'N', 10},      {"FOTO1", 'C', 100}, {"FOTO2", 'C', 10},   {"FOTO3", 'C', 10}};

class TestTable {
 public:
  explicit TestTable(const std::vector<FieldLayout>& fields, uint8_t lang_id = kLang1251) {
    const std::string path = dir_.File("t.dbf");
    {
      dbf::TDbfFile creator;
      creator.SetFileName(path);
      creator.SetMode(dbf::TPagedFileMode::ExclusiveCreate);
      creator.SetVersion(dbf::TXBaseVersion::xBaseIV);
      creator.SetFileLangId(lang_id);
      creator.Open();
      dbf::TDbfFieldDefs defs(dbf::TXBaseVersion::xBaseIV);
      for (const FieldLayout& layout : fields) {
        dbf::TDbfFieldDef& def = defs.Add();
        def.SetFieldName(layout.name);
        def.SetSize(layout.size);
        def.SetPrecision(layout.decimals);
        def.SetNativeFieldType(static_cast<uint8_t>(layout.letter));
      }
      creator.CreateLayout(defs, 512);
      creator.Close();
    }
    file_ = std::make_unique<dbf::TDbfFile>();
    file_->SetFileName(path);
    file_->SetMode(dbf::TPagedFileMode::ReadWriteOpen);
    file_->Open();
  }

  dbf::TDbfFile& File() { return *file_; }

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
  void SetNumber(std::vector<uint8_t>& record, const std::string& field, int64_t value) {
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftLargeint, &value, record.data());
  }
  void SetFloat(std::vector<uint8_t>& record, const std::string& field, double value) {
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftFloat, &value, record.data());
  }
  void SetDate(std::vector<uint8_t>& record, const std::string& field, int year, int month,
               int day) {
    const platform::TDateTime value = platform::EncodeDate(year, month, day);
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftDateTime, &value, record.data());
  }
  void SetBool(std::vector<uint8_t>& record, const std::string& field, bool value) {
    const uint16_t flag = value ? 1 : 0;
    file_->WriteFieldValue(FieldNo(field), dbf::TFieldType::ftBoolean, &flag, record.data());
  }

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
