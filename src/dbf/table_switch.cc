#include "dbf/table_switch.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "dbf/dbf_errors.h"
#include "platform/durable.h"
#include "platform/exceptions.h"
#include "platform/file.h"

namespace xdbf::dbf {
namespace {

namespace fs = std::filesystem;

fs::path FolderOf(const std::string& path) {
  fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

[[noreturn]] void RefuseMixedTable(const std::string& table_file, const std::string& why) {
  throw EDbfError(table_file + ": a pack or reindex was cut short while replacing its files (" +
                  SwitchFolderOf(table_file) + " holds the new ones); " + why +
                  "run \"xdbf reindex\" on the table to finish it.");
}

}  // namespace

std::string SwitchFolderOf(const std::string& table_file) {
  return table_file + kSwitchFolderSuffix;
}

bool SwitchCommitted(const std::string& table_file) {
  std::error_code error;
  return fs::exists(fs::path(SwitchFolderOf(table_file)) / kSwitchCommitName, error);
}

void FinishOrDiscardSwitch(const std::string& table_file) {
  const fs::path work = SwitchFolderOf(table_file);
  std::error_code error;
  if (!fs::is_directory(work, error)) return;
  const fs::path folder = FolderOf(table_file);
  std::ifstream commit(work / kSwitchCommitName);
  if (commit) {
    std::string name;
    while (std::getline(commit, name)) {
      // Only plain names of files in the work folder are moved.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        continue;
      if (fs::exists(work / name, error))
        platform::RenameReplacing((work / name).string(), (folder / name).string());
    }
    platform::SyncToDisk(folder.string());
  }
  fs::remove_all(work, error);
  if (error) throw std::runtime_error("cannot remove " + work.string() + ": " + error.message());
  platform::SyncToDisk(folder.string());
}

void FinishSwitchBeforeOpen(const std::string& table_file, bool may_write) {
  if (!SwitchCommitted(table_file)) return;
  if (!may_write) RefuseMixedTable(table_file, "it is opened for reading only; ");
  std::unique_ptr<platform::TFileStream> alone;
  try {
    alone = platform::TFileStream::Open(table_file, platform::FileSharing::kExclusive);
  } catch (const platform::EFOpenError&) {
    RefuseMixedTable(table_file, "another program has the table open; ");
  }
  try {
    FinishOrDiscardSwitch(table_file);
  } catch (const std::exception& e) {
    RefuseMixedTable(table_file, std::string("finishing it failed (") + e.what() + "); ");
  }
}

}  // namespace xdbf::dbf
