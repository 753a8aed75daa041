// Record changes of a table: appends, edits and delete marks under their locks, each passed on
// to the index files and undone when one refuses or a write fails.
#include <algorithm>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "dbf/dbf_globals.h"
#include "dbf/dbf_header_layout.h"
#include "platform/system_facts.h"

namespace xdbf::dbf {
using namespace header_layout;
namespace {

void ResetErrors(const std::vector<std::unique_ptr<TTableIndexFile>>& files) {
  for (const auto& file : files) file->ResetError();
}

// A writer that died between the header's record count and its record left the count ahead,
// and other programs would read a record that is not there. An append writes the count from
// the records; any other change puts it right too, but only while no appender can be between
// the two: nobody holds the header or the next number.
void ForgetRecordsOfDeadAppender(TDbfFile& table) {
  uint8_t word[4] = {};
  if (table.ReadBlock(word, sizeof word, kRecordCountWord) != sizeof word) return;
  const int64_t records = table.RecordCount();
  if (GetLE32(word) <= records || table.IsPageLockedByOther(records + 1)) return;
  // Not waited for: an appender holding it writes the count itself, and this change holds the
  // index writer lock, which appenders take after the header.
  if (!table.LockPage(0, false)) return;
  TPageLock header(table, 0, std::adopt_lock);
  table.ForgetUnwrittenRecords();
}

}  // namespace

// Waits while another handle holds the header; a lock call that fails for another reason
// leaves the caller without it, and it must not write as if it held it.
void TDbfFile::LockHeaderOrRaise() {
  if (!LockPage(0, true)) RaiseDbfError(kMsgRecordLocked);
}

void TDbfFile::RefuseWriteToDamagedLayout() const {
  if (layout_damaged_) RaiseDbfError(kMsgInvalidDbfFile);
}

void TDbfFile::DeleteFromIndexes(size_t count, int64_t record, const uint8_t* image) {
  for (size_t i = 0; i < count && i < index_files_.size(); ++i)
    index_files_[i]->DeleteRecord(record, image);
}

int64_t TDbfFile::AppendRecord(uint8_t* image) {
  TDurableChange durable(*this);
  const int64_t record = AppendWithinChange(image);
  durable.Commit();
  return record;
}

int64_t TDbfFile::AppendWithinChange(uint8_t* image) {
  RefuseWriteToDamagedLayout();
  ResetError();
  ResetErrors(index_files_);
  StampAutoIncrement(image);
  // The header lock is held from choosing the number until the record is written or given
  // up. An appender that passed over a number another one later gives up (a refused key, a
  // failed write) would leave a hole of zero bytes in the file; under the lock the next
  // appender takes that number again. A lock call that keeps failing for another reason must
  // not spin, and an append without the lock could take a number another appender holds.
  LockHeaderOrRaise();
  TPageLock header(*this, 0, std::adopt_lock);
  // The number comes from the records the file holds, not from the header's count: a writer
  // that died between the count and its record left the count one ahead.
  const int64_t record = RecordCount() + 1;
  // The count word cannot hold one more record.
  if (record > int64_t{UINT32_MAX}) RaiseDbfError(kMsgInvalidDbfFile);
  // Other dBase programs lock the next number while they append it: it is theirs, and taking
  // the one after would leave a blank record between.
  if (!LockPage(record, true)) RaiseDbfError(kMsgRecordLocked);
  TPageLock record_lock(*this, record, std::adopt_lock);
  TRecordChange change(*this);

  for (size_t i = 0; i < index_files_.size(); ++i) {
    TTableIndexFile& index = *index_files_[i];
    const bool accepted = index.InsertRecord(record, image);
    if (accepted && !index.WriteError()) continue;
    // A file whose writes failed may hold the key in some of its tags: it is undone too.
    DeleteFromIndexes(accepted ? i + 1 : i, record, image);
    ResetError();
    ResetErrors(index_files_);
    if (!accepted) index.RaiseKeyViolation();
    RaiseDbfError<EDbfWriteError>(kMsgWriteIndexError);
  }

  auto change_header_count = [&](int64_t count) {
    ReadHeader();
    PutLE32(&Header()[kRecordCountWord], static_cast<uint32_t>(count));
    WriteHeader();
  };
  // Inside the same change as the keys: a writer dying before the record is written leaves
  // no deleted record in a distinct tag.
  if (image[0] == '*') NotifyRecordDeleted(record, image);
  change_header_count(record);
  if (WriteError()) {
    DeleteFromIndexes(index_files_.size(), record, image);
    ResetError();
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }

  if (lock_field_) StampLockInfo(image);
  WriteRecord(record, image);
  if (WriteError()) {
    ResetError();
    change_header_count(record - 1);
    DeleteFromIndexes(index_files_.size(), record, image);
    ResetError();
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }
  // The record overwrote the marker the header write put at its place; the file ends with one
  // again. Without it (a full disk) the record is still whole: readers count by length.
  WriteEndOfFileMarker();
  ResetError();
  return record;
}

void TDbfFile::LockRecordForEdit(int64_t record, uint8_t* image) {
  RefuseWriteToDamagedLayout();
  if (!LockPage(record, false)) RaiseDbfError(kMsgRecordLocked);
  // From here to the write, index write errors (a delete's too) belong to this change.
  ResetErrors(index_files_);
  ReadRecord(record, image);
  std::copy_n(image, RecordSize(), previous_image_.begin());
  if (lock_field_) {
    TDurableChange durable(*this);
    StampLockInfo(image);
    WriteRecord(record, image);
    durable.Commit();
  }
}

void TDbfFile::WriteEditedRecord(int64_t record, uint8_t* image) {
  TDurableChange durable(*this);
  WriteEditedWithinChange(record, image);
  durable.Commit();
}

void TDbfFile::WriteEditedWithinChange(int64_t record, uint8_t* image) {
  RefuseWriteToDamagedLayout();
  ResetError();
  TRecordChange change(*this);
  ForgetRecordsOfDeadAppender(*this);
  for (size_t i = 0; i < index_files_.size(); ++i) {
    TTableIndexFile& index = *index_files_[i];
    const bool accepted = index.UpdateRecord(record, previous_image_.data(), image);
    if (accepted && !index.WriteError()) continue;
    // The files before are put back. One whose writes failed may hold some keys old and some
    // new, and undoing through it would meet that (a distinct tag refusing the record's own old
    // key): as on append, it is left and reported, and the record is not written.
    for (size_t j = i; j-- > 0;)
      index_files_[j]->UpdateRecord(record, image, previous_image_.data());
    ResetErrors(index_files_);
    if (!accepted) index.RaiseKeyViolation();
    RaiseDbfError<EDbfWriteError>(kMsgWriteIndexError);
  }
  WriteRecord(record, image);
  if (WriteError()) {
    // Whatever part of the record reached the file goes back to what it held, and so do the
    // keys: the caller may retry or cancel instead of seeing a lost edit reported as saved.
    ResetError();
    WriteRecord(record, previous_image_.data());
    ResetError();
    for (size_t j = index_files_.size(); j-- > 0;)
      index_files_[j]->UpdateRecord(record, image, previous_image_.data());
    ResetErrors(index_files_);
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  }
  UnlockPage(record);
}

void TDbfFile::NotifyRecordDeleted(int64_t record, const uint8_t* image) {
  for (auto& index : index_files_) index->MarkDeleted(record, image);
}

void TDbfFile::BeginRecordChange() {
  // No index block may reach its file before the journal that undoes the change is on the disk.
  if (journal_ && journal_->Recording() && !journal_->MakeDurable())
    RaiseDbfError<EDbfWriteError>(kMsgWriteError);
  for (size_t i = 0; i < index_files_.size(); ++i) {
    try {
      index_files_[i]->BeginRecordChange();
    } catch (...) {
      for (size_t j = i; j-- > 0;) index_files_[j]->EndRecordChange();
      throw;
    }
  }
}

void TDbfFile::ForgetUnwrittenRecords() {
  ReadHeader();
  const int64_t records = RecordCount();
  if (GetLE32(&Header()[kRecordCountWord]) <= records) return;
  PutLE32(&Header()[kRecordCountWord], static_cast<uint32_t>(records));
  WriteHeader();
  FlushHeader();
}

void TDbfFile::EndRecordChange() {
  // One file stopped half way: the keys the others took for this record must not stay either.
  const bool interrupted =
      std::any_of(index_files_.begin(), index_files_.end(),
                  [](const auto& index) { return index->ChangeInterrupted(); });
  for (size_t i = index_files_.size(); i-- > 0;) {
    if (interrupted)
      index_files_[i]->AbandonRecordChange();
    else
      index_files_[i]->EndRecordChange();
  }
}

void TDbfFile::StampAutoIncrement(uint8_t* image) {
  if (version_ != TXBaseVersion::xBaseVII || !auto_increment_present_) return;
  LockHeaderOrRaise();
  TPageLock header(*this, 0, std::adopt_lock);
  const bool shared = NeedLocks();
  for (int i = 0; i < field_defs_.Count(); ++i) {
    TDbfFieldDef& field = field_defs_.Items(i);
    if (field.NativeFieldType() != '+') continue;
    uint64_t position = BaseHeaderSize() + uint64_t{DescriptorSize()} * i + 42;
    uint32_t current = field.AutoInc();
    if (shared) {
      uint8_t word[4] = {};
      if (ReadBlock(word, 4, position) == 4) current = GetLE32(word);
    }
    int32_t value = static_cast<int32_t>(current);
    dbf::WriteFieldValue(CodecContext(), field, TFieldType::ftAutoInc, &value, image, false);
    field.SetAutoInc(current + 1);
    if (position + 4 <= HeaderSize()) PutLE32(&Header()[position], current + 1);
  }
  WriteHeader();
}

void TDbfFile::StampLockInfo(uint8_t* image) {
  if (!lock_field_ || lock_field_->Size() < 8) return;
  uint8_t* p = image + lock_field_->Offset();
  platform::SystemTime now = platform::LocalTime();
  PutLE16(p, static_cast<uint16_t>(GetLE16(p) + 1));
  p[2] = static_cast<uint8_t>(now.hour);
  p[3] = static_cast<uint8_t>(now.minute);
  p[4] = static_cast<uint8_t>(now.second);
  p[5] = static_cast<uint8_t>(now.year - 1900);
  p[6] = static_cast<uint8_t>(now.month);
  p[7] = static_cast<uint8_t>(now.day);
  const std::string& user = TDbfGlobals::Instance().UserName();
  std::fill(p + 8, p + lock_field_->Size(), ' ');
  std::copy_n(user.begin(), std::min<size_t>(lock_user_length_, user.size()), p + 8);
}

}  // namespace xdbf::dbf
