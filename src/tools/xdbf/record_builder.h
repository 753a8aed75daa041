// Builds record images from JSON objects of field values, in the forms dump prints, for append
// and set. Every value is checked before anything is stored, so a refused object changes
// nothing; memo texts go to the memo file only once the whole record is accepted.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dataset/table_dataset.h"
#include "dbf/memo_file.h"
#include "tools/xdbf/field_kind.h"

namespace xdbf::tool {

// Input that does not describe a record of the table; reported with its line number.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RecordBuilder {
 public:
  explicit RecordBuilder(dataset::TxDbf& dataset);

  // Appends the record one JSON object describes and answers its number. Every value is
  // checked before anything is written, so a refused line leaves the table as it was.
  int64_t Append(std::string_view line);

  // Stores the values of a JSON object of fields into a record image of the table (the record
  // being edited): the other fields keep what they hold.
  void Change(const nlohmann::json& object, uint8_t* image);

  // A field's value given as command-line text, in the JSON form its kind takes: text for
  // text, dates and blobs, true or false for logicals, a number otherwise; empty for null.
  nlohmann::json ValueFromText(const std::string& name, const std::string& text) const;

 private:
  struct PendingMemo {
    int field_no = 0;
    std::string bytes;
  };

  bool Fill(const nlohmann::json& object, bool record_keys);
  void BlankBinaryDefaults();
  int FindField(const std::string& key, const std::string& upper) const;
  [[noreturn]] void Refuse(int field_no, const std::string& why) const;
  void Expect(int field_no, bool ok, const char* wanted, const nlohmann::json& value) const;
  void Write(int field_no, dbf::TFieldType type, const void* source);
  void Blank(int field_no);
  void SetValue(int field_no, const nlohmann::json& value);
  void ToTableText(int field_no, const std::string& utf8);
  void SetNumeric(int field_no, const dbf::TDbfFieldDef& field, const nlohmann::json& value);
  int32_t Int32Of(int field_no, const nlohmann::json& value) const;
  int64_t CurrencyOf(int field_no, const nlohmann::json& value) const;
  void AddPending(int field_no, const std::string& bytes);
  void WriteMemos();

  dataset::TxDbf& dataset_;
  dbf::TDbfFile& table_;
  std::vector<uint8_t> image_;
  std::vector<bool> given_;
  std::vector<FieldKind> kinds_;
  std::vector<int> binary_fields_;
  std::unordered_map<std::string, int> by_name_;
  std::vector<PendingMemo> pending_;
  size_t pending_count_ = 0;
  // The memo file's end before the record's first memo, and after its last.
  std::optional<dbf::TMemoFile::TEnd> memo_end_;
  uint64_t memo_written_end_ = 0;
  std::string text_;
};

}  // namespace xdbf::tool
