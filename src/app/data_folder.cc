/*
 * Decides whether a folder holds a usable register and turns that verdict into the Russian text
 * shown to the user. InspectRegisterFolder checks, in order, that the folder exists, that it takes
 * new files, and which of the layout's tables it lacks. FolderProblemText reads only the state and
 * the missing names that the inspection returns.
 */
#include "app/data_folder.h"

#include "app/register_layout.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace xdbf::app {

TFolderInspection InspectRegisterFolder(const std::string& folder) {
  // Any failure here stops the checks, so a missing or read-only folder never reports missing
  // tables.
  if (folder.empty() || !platform::IsDirectory(folder)) return {TFolderState::kMissing, {}};
  if (!platform::FolderTakesNewFiles(folder)) return {TFolderState::kNotWritable, {}};
  std::vector<std::string> missing;
  for (const TRegisterTable& table : kRegisterLayout)
    if (!platform::FindFileIgnoringCase(platform::IncludeTrailingPathDelimiter(folder) +
                                        table.file_name))
      missing.emplace_back(table.file_name);
  if (missing.empty()) return {TFolderState::kReady, {}};
  // With none of the tables present, the folder counts as a place for a new register rather than a
  // broken one.
  if (missing.size() == std::size(kRegisterLayout)) return {TFolderState::kNoRegister, {}};
  return {TFolderState::kIncomplete, missing};
}

std::string FolderProblemText(const std::string& folder, const TFolderInspection& inspection) {
  // The trailing delimiter is dropped for display ("/data/reg/" becomes «/data/reg»), except for
  // the root, which would otherwise show as an empty name.
  const std::string shown = folder == "/" ? folder : platform::ExcludeTrailingPathDelimiter(folder);
  const std::string named = "«" + shown + "»";
  switch (inspection.state) {
    case TFolderState::kReady:
      return "";
    case TFolderState::kMissing:
      return "Папка реестра " + named + " не найдена. Выберите папку с реестром документов.";
    case TFolderState::kNotWritable:
      return "В папку " + named +
             " нельзя записывать: реестр, отчёты и файлы документов там не сохранить. Выберите "
             "другую папку.";
    case TFolderState::kNoRegister:
      return "В папке " + named +
             " нет реестра документов. Выберите папку с реестром или создайте в этой папке "
             "новый пустой реестр.";
    case TFolderState::kIncomplete: {
      std::string names;
      for (const std::string& table : inspection.missing_tables)
        names += (names.empty() ? "" : ", ") + table;
      return "В папке " + named + " реестр неполный: нет файлов " + names +
             ". Восстановите их из резервной копии или выберите другую папку.";
    }
  }
  return "";
}

}  // namespace xdbf::app
