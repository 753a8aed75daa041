#include "tools/xdbf/writable_table.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_header_layout.h"
#include "dbf/table_index.h"
#include "platform/path.h"
#include "tools/xdbf/commands.h"

namespace xdbf::tool {
namespace {

// Raises for a table the tool must not write: one the engine cannot use or reads only
// best-effort (sizes its descriptors contradict), or one whose index file would be left
// behind. (Fields reaching past the record are refused by the engine.)
void CheckWritable(dbf::TDbfFile& table) {
  RefuseLayoutFault(table);
  if (table.ForceClose() || table.RecordSize() == 0 || table.FieldDefs().Count() == 0)
    dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  // An index file the table announces but no index engine keeps would be left behind by
  // every appended record.
  using dbf::header_layout::kProductionIndexFlag;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  const std::string index_name =
      platform::ChangeFileExt(table.FileName(), foxpro ? ".cdx" : ".mdx");
  if (table.HeaderSize() > kProductionIndexFlag && table.Header()[kProductionIndexFlag] != 0 &&
      table.ProductionIndex() == nullptr && platform::FileExists(index_name)) {
    throw std::runtime_error(table.FileName() + ": its index file " + index_name +
                             " is in a format this program does not keep up to date; "
                             "nothing written");
  }
}

// Whether the table announces a production index whose file is missing. Opening for writing
// would drop the announcement, and every tag with it, without a word.
bool AnnouncedIndexIsMissing(const std::string& path) {
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::TPagedFileMode::ReadOnly);
  bool missing = false;
  table.SetOnIndexMissing([&missing](bool& delete_link) {
    missing = true;
    delete_link = true;  // read-only: nothing is written
  });
  table.Open();
  return missing;
}

}  // namespace

std::unique_ptr<dataset::TxDbf> OpenForWriting(const std::string& path, bool show_deleted,
                                               bool drop_missing_index) {
  // Made first: it installs the index engine, so the tables' index files open and are kept.
  auto table = std::make_unique<dataset::TxDbf>();
  // Opening for writing already rewrites the header, so the table is looked at read-only first.
  CheckWritable(*OpenForReading(path, 0));
  if (AnnouncedIndexIsMissing(path)) {
    const std::string index_name = dbf::ProductionIndexFileName(path);
    if (!drop_missing_index) {
      throw std::runtime_error(path + ": its index file " + index_name +
                               " is missing; nothing written (--drop-missing-index writes "
                               "without it, and the table then no longer announces it)");
    }
    std::fprintf(stderr,
                 "xdbf: %s: its index file %s is missing; the table no longer announces it\n",
                 path.c_str(), index_name.c_str());
  }
  table->SetTableName(platform::ExpandFileName(path));
  table->SetShowDeleted(show_deleted);
  table->Open();
  if (!table->Active()) dbf::RaiseDbfError(dbf::kMsgInvalidDbfFile);
  CheckWritable(*table->DbfFile());
  if (!table->CanModify())
    throw std::runtime_error(
        path + ": the table's code page has no conversion here; it cannot be changed");
  return table;
}

void RefuseLayoutFault(dbf::TDbfFile& table) {
  if (!table.LayoutFault().empty())
    throw std::runtime_error(table.FileName() + ": " + table.LayoutFault() + "; nothing written");
}

bool WarnOfLayoutFault(dbf::TDbfFile& table, const std::string& path, OutputBuffer& out) {
  if (table.LayoutFault().empty()) return true;
  if (table.RecordsUnsound()) {
    out.WarnDamaged(path + ": " + table.LayoutFault() + "; no record is printed");
    return false;
  }
  if (table.RecordsCut()) {
    out.WarnDamaged(path + ": " + table.LayoutFault() + "; the " +
                    std::to_string(table.RecordCount()) + " whole records before it are printed");
  } else if (table.MemoBlocksUnsound()) {
    out.WarnDamaged(path + ": " + table.LayoutFault() + "; no memo is read");
  } else {
    out.WarnDamaged(path + ": " + table.LayoutFault());
  }
  return true;
}

MemoScreen::MemoScreen(dbf::TDbfFile& table, const std::string& path, OutputBuffer& out)
    : path_(path), out_(out) {
  dbf::TMemoFile* memo = table.MemoFile();
  if (memo == nullptr) return;
  const bool foxpro = table.Version() == dbf::TXBaseVersion::xFoxPro;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const dbf::TDbfFieldDef& field = table.FieldDefs().Items(i);
    const char type = static_cast<char>(field.NativeFieldType());
    if (type == 'M' || type == 'G' || (type == 'B' && !foxpro)) fields_.push_back(&field);
  }
  if (fields_.empty()) return;
  binary_pointers_ = foxpro;
  memo_name_ = platform::ExtractFileName(memo->FileName());
  copy_.resize(table.RecordSize());
  // No memo a record names can be read; Sound says so.
  missing_ = dynamic_cast<dbf::TNullMemoFile*>(memo) != nullptr;
  if (missing_) return;
  memo->RecordCount();  // the file's length, asked anew
  memo_length_ = memo->CachedLength();
  block_length_ = memo->RecordSize();
  // WarnOfLayoutFault has said why.
  all_unsound_ = table.MemoBlocksUnsound() || block_length_ == 0;
  with_block_headers_ = !foxpro && table.Version() != dbf::TXBaseVersion::xBaseIII;
  // The version byte's dBase IV memo bit: such a memo file opens every memo with its block
  // header. Level-3 style memo files (0x83, written by many programs with a language driver)
  // end their memos with 0x1A instead.
  headers_required_ = !foxpro && (table.Header()[0] & 0x08) != 0;
  memo_ = memo;
}

const uint8_t* MemoScreen::Screen(int64_t recno, const uint8_t* record) {
  if (fields_.empty()) return record;
  bool copied = false;
  for (const dbf::TDbfFieldDef* field : fields_) {
    const uint8_t* p = record + field->Offset();
    const size_t size = static_cast<size_t>(field->Size());
    uint64_t block = 0;
    bool digits = false, sound_text = true;
    if (binary_pointers_ && size == 4) {
      block = dbf::GetLE32(p);
    } else {
      for (size_t i = 0; i < size && sound_text; ++i) {
        if (p[i] >= '0' && p[i] <= '9' && block < 100000000000ULL) {
          block = block * 10 + (p[i] - '0');
          digits = true;
        } else if (p[i] != ' ' && p[i] != 0) {
          sound_text = false;
        } else if (digits) {
          break;
        }
      }
    }
    // Text that is not a number names no memo; it reads as none already.
    if (block == 0 || !sound_text) continue;
    if (!all_unsound_ && Sound(recno, block)) continue;
    if (!copied) {
      std::copy_n(record, copy_.size(), copy_.begin());
      copied = true;
    }
    std::fill_n(copy_.begin() + field->Offset(), size, binary_pointers_ && size == 4 ? 0 : ' ');
  }
  return copied ? copy_.data() : record;
}

bool MemoScreen::Sound(int64_t recno, uint64_t block) {
  if (missing_) {
    if (!warned_past_end_) {
      out_.WarnDamaged(path_ + ": record " + std::to_string(recno) +
                       " names a memo, but the memo file " + memo_name_ +
                       " is missing; memos are printed as none");
    }
    warned_past_end_ = true;
    return false;
  }
  if (memo_length_ == 0 || block > (memo_length_ - 1) / block_length_) {
    if (!warned_past_end_) {
      out_.WarnDamaged(path_ + ": record " + std::to_string(recno) + " names memo block " +
                       std::to_string(block) + ", past the end of " + memo_name_ +
                       "; such memos are printed as none");
    }
    warned_past_end_ = true;
    return false;
  }
  if (!with_block_headers_) return true;
  // A dBase IV or 7 memo's length word counts its 8-byte block header.
  const uint64_t start = block * block_length_;
  uint8_t head[8] = {};
  if (memo_->ReadBlock(head, sizeof head, start) != sizeof head) return true;
  // A block without the header where every memo has one is not a memo's start (a damaged
  // header, or a block length the memos were not written with).
  if (dbf::GetLE32(head) != 0x0008FFFF) {
    if (!headers_required_) return true;
    if (!warned_headless_) {
      out_.WarnDamaged(path_ + ": the memo of record " + std::to_string(recno) + " in " +
                       memo_name_ + " has no block header; such memos are printed as none");
    }
    warned_headless_ = true;
    return false;
  }
  const uint64_t length = dbf::GetLE32(head + 4);
  if (length < sizeof head) {
    if (!warned_short_) {
      out_.WarnDamaged(path_ + ": the memo of record " + std::to_string(recno) + " in " +
                       memo_name_ +
                       " has a length shorter than its block header; such memos are printed as "
                       "none");
    }
    warned_short_ = true;
    return false;
  }
  if (start + length <= memo_length_) return true;
  if (!warned_cut_) {
    out_.WarnDamaged(path_ + ": the memo of record " + std::to_string(recno) +
                     " runs past the end of " + memo_name_ + "; such memos are printed as none");
  }
  warned_cut_ = true;
  return false;
}

void GotoRecord(dataset::TxDbf& table, const std::string& path, int64_t record) {
  const int64_t count = table.RecordCount();
  if (record < 1 || record > count) {
    throw std::runtime_error(path + ": no record " + std::to_string(record) + " (the table has " +
                             std::to_string(count) + ")");
  }
  table.GotoRecord(static_cast<int32_t>(record));
}

}  // namespace xdbf::tool
