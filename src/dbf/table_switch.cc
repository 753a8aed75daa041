/*
 * Finishes or discards the work folder of an interrupted pack or reindex. FinishOrDiscardSwitch
 * reads COMMIT when there is one and renames each listed file from the work folder into the
 * table's folder, syncing that folder. It then removes the work folder in every case and syncs the
 * folder again. FinishSwitchBeforeOpen acts only on a committed switch, only for an open that may
 * write, and only while holding the table file exclusively. Every refusal goes through
 * RefuseMixedTable, which names the work folder and the command to run.
 */
#include "dbf/table_switch.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "dbf/dbf_errors.h"
#include "platform/durable.h"
#include "platform/exceptions.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace xdbf::dbf {
namespace {

// The why text ends in "; " so that it runs into the closing advice.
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
  return platform::PathExists(platform::JoinPath(SwitchFolderOf(table_file), kSwitchCommitName));
}

void FinishOrDiscardSwitch(const std::string& table_file) {
  const std::string work = SwitchFolderOf(table_file);
  if (!platform::IsDirectory(work)) return;
  const std::string folder = platform::ContainingFolder(table_file);
  // With no COMMIT read, nothing is moved and the folder is only removed.
  if (const std::optional<std::string> commit =
          platform::ReadWholeFile(platform::JoinPath(work, kSwitchCommitName))) {
    std::string_view names = *commit;
    // Splits on newlines, and a last name without a newline still counts. Example: "t.dbf\nt.mdx"
    // moves t.dbf, then t.mdx.
    while (!names.empty()) {
      const size_t end = names.find('\n');
      const std::string name(names.substr(0, end));
      names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
      // Only plain names of files in the work folder are moved.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        continue;
      // A name that an earlier, interrupted run already moved is gone from the work folder and is
      // skipped, so a rerun picks up where the last one stopped.
      if (platform::PathExists(platform::JoinPath(work, name)))
        platform::RenameReplacing(platform::JoinPath(work, name), platform::JoinPath(folder, name));
    }
    platform::SyncToDisk(folder);
  }
  // A removal error becomes an exception, which FinishSwitchBeforeOpen turns into its refusal.
  std::error_code error;
  platform::RemoveAll(work, error);
  if (error) throw std::runtime_error("cannot remove " + work + ": " + error.message());
  platform::SyncToDisk(folder);
}

void FinishSwitchBeforeOpen(const std::string& table_file, bool may_write) {
  if (!SwitchCommitted(table_file)) return;
  if (!may_write) RefuseMixedTable(table_file, "it is opened for reading only; ");
  // The exclusive handle is held through the finish, so no other program opens the table while it
  // is a mix; it closes when the function returns.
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
