// A dataset's fields: made from the definitions, bound to the record buffers, found by name,
// and the calculated ones filled.
#include "db/dataset.h"

#include <algorithm>

#include "db/db_errors.h"
#include "platform/text.h"

namespace xdbf::db {

// at() throws std::out_of_range for an index outside fields_, negative ones included.
TField& TDataSet::Fields(int index) const {
  return *fields_.at(static_cast<size_t>(index));
}

TField* TDataSet::FindField(std::string_view name) const {
  // Callers mostly spell names as the table does: an exact match first is cheap.
  for (const auto& field : fields_) {
    if (field->FieldName() == name) return field.get();
  }
  // Otherwise the first field whose name matches by SameFieldName wins; nullptr when none does.
  for (const auto& field : fields_) {
    if (SameFieldName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(kMsgFieldNotFound, this, {name});
  return *field;
}

void TDataSet::GetFieldList(std::string_view names, std::vector<TField*>& out) const {
  out.clear();
  size_t start = 0;
  // Split at ';', trimmed, empty pieces skipped; the <= reads the piece after the last ';', so "A;
  // B;" gives A and B.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string name = platform::Trim(names.substr(start, end - start));
    // An unknown name raises through FieldByName, leaving out holding the fields found so far.
    if (!name.empty()) out.push_back(&FieldByName(name));
    start = end + 1;
  }
}

TVariant TDataSet::FieldValues(std::string_view names) const {
  std::vector<TField*> fields;
  GetFieldList(names, fields);
  // One name gives that field's value; any other count, zero included, gives an array of values.
  if (fields.size() == 1) return fields[0]->Value();
  std::vector<TVariant> values;
  values.reserve(fields.size());
  for (TField* field : fields) values.push_back(field->Value());
  return TVariant(std::move(values));
}

TField& TDataSet::AddCalculatedField(std::string name, TFieldType type, int size) {
  CheckInactive();
  std::unique_ptr<TField> field = CreateFieldOfType(type, size, name);
  field->SetFieldKind(TFieldKind::fkCalculated);
  field->dataset_ = this;
  field->index_ = FieldCount();
  fields_.push_back(std::move(field));
  // Rebinding without a table lays out the calculated fields again and sets every data field's
  // field_no_ to 0.
  BindFields(false);
  return *fields_.back();
}

void TDataSet::CreateFields() {
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& def = field_defs_.Items(i);
    std::unique_ptr<TField> field = CreateFieldOfType(def.DataType(), def.Size(), def.Name());
    field->SetRequired(def.Required());
    if (auto* number = dynamic_cast<TFloatField*>(field.get()))
      number->SetPrecision(def.Precision());
    field->dataset_ = this;
    fields.push_back(std::move(field));
  }
  // Calculated fields stay after the data fields.
  for (auto& field : fields_) fields.push_back(std::move(field));
  fields_ = std::move(fields);
  for (int i = 0; i < FieldCount(); ++i) fields_[static_cast<size_t>(i)]->index_ = i;
}

void TDataSet::BindFields(bool binding) {
  int offset = 0;
  for (auto& field : fields_) {
    // Calculated fields share one area, each taking DataSize() + 1 bytes: sizes 8 and 4 give
    // offsets 0 and 9 and calc_fields_size_ 14.
    if (field->FieldKind() == TFieldKind::fkCalculated) {
      field->field_no_ = 0;
      field->offset_ = offset;
      offset += field->DataSize() + 1;
    } else if (binding) {
      const int index = field_defs_.IndexOf(field->FieldName());
      if (index < 0) DatabaseError(kMsgFieldNotFound, this, {field->FieldName()});
      // field_no_ is the 1-based position of the matching definition; 0 means unbound.
      field->field_no_ = index + 1;
    } else {
      field->field_no_ = 0;
    }
  }
  calc_fields_size_ = offset;
}

void TDataSet::DestroyFields() {
  // Only data fields go; calculated ones stay and are renumbered.
  std::erase_if(fields_, [](const std::unique_ptr<TField>& field) {
    return field->FieldKind() == TFieldKind::fkData;
  });
  for (int i = 0; i < FieldCount(); ++i) fields_[static_cast<size_t>(i)]->index_ = i;
}

void TDataSet::GetCalcFields(uint8_t* buffer) {
  if (!HasCalcFields()) return;
  // The temporary state lets OnCalcFields write fields through SetData; state and calc_buffer_ are
  // put back on both paths, so nested calls restore their caller's values.
  const TDataSetState old_state = SetTempState(TDataSetState::dsCalcFields);
  uint8_t* old_buffer = std::exchange(calc_buffer_, buffer);
  try {
    CalculateFields(buffer);
  } catch (...) {
    calc_buffer_ = old_buffer;
    RestoreState(old_state);
    throw;
  }
  calc_buffer_ = old_buffer;
  RestoreState(old_state);
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  if (!HasCalcFields()) return;
  // The calculated values are cleared before each OnCalcFields run.
  ClearCalcFields(buffer);
  Fire(OnCalcFields);
}

}  // namespace xdbf::db
