#include "dbf/table_creation.h"

#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::dbf {
namespace {

constexpr uint64_t kMaxWord = 0xFFFF;

void CreateNewOrRaise(const std::string& path) {
  if (!platform::TFileStream::CreateNew(path))
    throw platform::Exception(path + ": the file exists; not replaced");
}

}  // namespace

std::string TableLayoutProblem(TXBaseVersion version, const TDbfFieldDefs& fields) {
  uint64_t record_length = 1;  // the deletion flag
  for (int i = 0; i < fields.Count(); ++i)
    record_length += static_cast<uint64_t>(fields.Items(i).Size());
  if (record_length > kMaxWord) return "the fields make a record longer than 65535 bytes";
  if (TDbfFile::HeaderLengthFor(version, static_cast<size_t>(fields.Count())) > kMaxWord)
    return "too many fields for one table header";
  return {};
}

void CreateEmptyTable(const std::string& path, TXBaseVersion version, uint8_t language_id,
                      const TDbfFieldDefs& fields, int memo_block_length) {
  if (const std::string problem = TableLayoutProblem(version, fields); !problem.empty())
    throw EDbfError(problem);
  bool has_blob = false;
  for (int i = 0; i < fields.Count(); ++i) has_blob = has_blob || fields.Items(i).IsBlob();

  TDbfFile table;
  table.SetVersion(version);
  const std::string memo_name = platform::ChangeFileExt(path, table.MemoExtension());
  // A memo file left beside the name would be emptied by the new table.
  if (has_blob && platform::FileExists(memo_name))
    throw platform::Exception(memo_name + ": the file exists; not replaced");
  CreateNewOrRaise(path);
  try {
    table.SetFileName(path);
    table.SetMode(TPagedFileMode::ExclusiveCreate);
    table.SetFileLangId(language_id);
    table.Open();
    table.CreateLayout(fields, memo_block_length);
    // Headers of files used exclusively reach the file only when closed, and closing would
    // drop the memo file's error: both are written and looked at first.
    TMemoFile* memo = table.MemoFile();
    if (memo != nullptr) memo->FlushHeader();
    table.FlushHeader();
    // Made means on the disk, names included: a power cut must not take a table back that
    // was reported made.
    if (memo != nullptr) memo->Sync();
    table.Sync();
    bool failed = (memo != nullptr && memo->WriteError()) || table.WriteError();
    table.Close();
    failed = failed || table.WriteError();
    if (failed) throw platform::Exception(path + ": the table could not be written");
    platform::SyncToDisk(platform::ContainingFolder(path));
  } catch (...) {
    table.Close();
    platform::DeleteFile(path);
    if (has_blob) platform::DeleteFile(memo_name);
    throw;
  }
}

void CreateEmptyTable(const std::string& path, TXBaseVersion version, uint8_t language_id,
                      std::span<const FieldSpec> fields, int memo_block_length) {
  TDbfFieldDefs defs(version);
  for (const FieldSpec& spec : fields) {
    TDbfFieldDef& field = defs.Add();
    field.SetFieldName(spec.name);
    // Size and precision first: the letter derives the dataset type from them.
    field.SetSize(spec.size);
    field.SetPrecision(spec.decimals);
    field.SetNativeFieldType(static_cast<uint8_t>(spec.letter));
    if (field.NativeFieldType() == 0)
      throw EDbfError("field " + spec.name + ": unknown type letter '" + spec.letter + "'");
  }
  CreateEmptyTable(path, version, language_id, defs, memo_block_length);
}

}  // namespace xdbf::dbf
