#include "app/register_files.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/register_layout.h"
#include "dataset/table_dataset.h"
#include "db/fields.h"
#include "dbf/table_creation.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

namespace {

[[noreturn]] void Fail(const std::string& path, std::string_view reason) {
  throw std::runtime_error("Cannot create \"" + path + "\": " + std::string(reason));
}

void CreateTable(const std::string& path, const TRegisterTable& layout) {
  std::vector<dbf::FieldSpec> fields;
  for (const TRegisterField& field : layout.fields)
    fields.push_back({field.name, field.letter, field.size});
  try {
    // Never replaces a file: a table another program made meanwhile is not emptied.
    dbf::CreateEmptyTable(path, dbf::TXBaseVersion::xBaseIV, kRegisterLanguageId, fields);
  } catch (const platform::Exception& error) {
    // The engine names the file first; the register says it in the words the window
    // translates.
    const std::string prefix = path + ": ";
    const std::string_view text = error.what();
    if (!text.starts_with(prefix)) throw;
    Fail(path, text.substr(prefix.size()));
  }
}

// The number the next document would take from the counters: past every number in the
// documents table, deleted documents included, whose attachments may still be stored.
int64_t NextDocumentNumber(const std::string& folder) {
  dataset::TxDbf documents;
  documents.SetFilePath(folder);
  documents.SetTableName(kDocumentsTable);
  documents.SetReadOnly(true);
  documents.SetShowDeleted(true);
  documents.Open();
  int64_t next = 0;
  for (documents.First(); !documents.Eof(); documents.Next()) {
    const db::TField& number = documents.FieldByName(kRegisterNumber);
    if (!number.IsNull()) next = std::max<int64_t>(next, number.AsInteger() + int64_t{1});
  }
  return next;
}

// A counter made beside documents that already have numbers starts past them: starting
// at 0 would hand out numbers again, and a second document's attachment would replace the
// first one's.
void StartCounterAt(const std::string& folder, const char* table_name, int64_t next) {
  dataset::TxDbf counter;
  counter.SetFilePath(folder);
  counter.SetTableName(table_name);
  counter.Open();
  counter.Append();
  counter.FieldByName(kNextNumber).SetAsInteger(static_cast<int32_t>(next));
  counter.Post();
}

}  // namespace

std::vector<std::string> CreateMissingRegisterFiles(const std::string& folder) {
  const std::string base = platform::IncludeTrailingPathDelimiter(folder);
  std::vector<std::string> created;
  const bool had_documents = platform::FindFileIgnoringCase(base + kDocumentsTable).has_value();
  for (const TRegisterTable& layout : kRegisterLayout) {
    const std::string path = base + layout.file_name;
    // Tables copied from Windows keep their upper-case names and are found by the engine.
    if (platform::FindFileIgnoringCase(path)) continue;
    CreateTable(path, layout);
    created.push_back(path);
    if (had_documents && layout.is_counter) {
      const int64_t next = NextDocumentNumber(base);
      if (next > 0) StartCounterAt(base, layout.file_name, next);
    }
  }
  const std::string files = base + "files";
  if (!platform::PathExists(files)) {
    std::error_code error;
    if (!platform::CreateNewDirectory(files, error)) Fail(files, error.message());
    created.push_back(files);
  }
  return created;
}

}  // namespace xdbf::app
