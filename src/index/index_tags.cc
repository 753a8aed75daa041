// Making, deleting, selecting and describing tags, and the selected tag's keys: its order, its
// FOR condition and the keys built from record images.

#include <algorithm>
#include <cstring>
#include <exception>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"
#include "platform/exceptions.h"
#include "platform/path.h"
#include "platform/text_case.h"

namespace xdbf::index {

using dbf::GetLE32;
using dbf::PutLE16;
using dbf::RaiseDbfError;
using dbf::TIndexOption;

using namespace file_header;
using namespace tag_header;

namespace {

// The %s is filled with the tag's name, not the expression.
constexpr std::string_view kMsgExpressionNotStorable =
    "Index expression for \"%s\" cannot be stored: longer than 219 characters or holding a "
    "zero byte.";

}  // namespace

// --- Tags ---

void TIndexFile::CreateTag(const std::string& expression, const std::string& name,
                           dbf::TIndexOptions options) {
  // The check comes before anything is compiled or written.
  table_.CheckExclusiveAccess();
  // The header keeps the text zero-terminated in 219 bytes; a text cut there would open as
  // another expression, or none, and the table with it.
  if (expression.size() > kExpressionLength || expression.find('\0') != std::string::npos)
    RaiseDbfError(kMsgExpressionNotStorable, {name});
  char key_type;
  {
    // The expression is compiled here only to learn its result type; the slot's own parser
    // compiles it again further down. Text gives 'C', and any integer or float gives 'N'. Any
    // other kind raises before the file has been changed.
    std::unique_ptr<TKeyExpression> scratch = MakeKeyExpression(table_);
    scratch->Prepare(expression);
    switch (scratch->ResultKind()) {
      case TKeyExpression::TResultKind::kText:
        key_type = 'C';
        break;
      case TKeyExpression::TResultKind::kInteger:
      case TKeyExpression::TResultKind::kLargeInt:
      case TKeyExpression::TResultKind::kFloat:
        key_type = 'N';
        break;
      default:
        RaiseDbfError(dbf::kMsgInvalidIndexType);
    }
  }
  // In a multiple-tag file the new tag takes slot n, the first one after the tags in use. Its tree
  // and header cache are cleared, so nothing of a dropped tag that used the slot remains.
  if (mdx_) {
    const int n = TagCount();
    if (n >= MaxTagCount()) RaiseDbfError(dbf::kMsgTooManyIndexes);
    TTagSlot& slot = Slot(n);
    EnsureSlotObjects(slot);
    NotePathMoved();
    slot.root->Clear();
    std::fill(slot.header_cache.begin(), slot.header_cache.end(), 0);
    slot.header_changed = false;
    current_ = &slot;
    TTagDescriptor descriptor = Descriptor(n);
    // The descriptor starts zeroed. The name is stored in ASCII upper case, and the key source is
    // 0x00 for an expression and 0x10 otherwise.
    std::memset(descriptor.Data(), 0, static_cast<size_t>(DescriptorSize()));
    descriptor.SetName(platform::AsciiUpperCase(name));
    descriptor.SetKeySource(options.Contains(TIndexOption::ixExpression) ? 0x00 : 0x10);
    for (int link = 1; link <= 3; ++link) descriptor.SetLinkByte(link, 0);
    descriptor.SetMarker(2);
    descriptor.SetKeyType(static_cast<uint8_t>(key_type));
    WriteFileHeader();
    selected_ = n;
    selected_name_ = name;
    selected_header_page_ = 0;
    // selected_header_page_ is 0 while the page is allocated. The descriptor is counted in by
    // SetTagsInUse only after it names its header page.
    int64_t page = AllocatePage();
    selected_header_page_ = page;
    descriptor.SetHeaderPage(static_cast<uint32_t>(page));
    SetTagsInUse(n + 1);
    // SetUpdateScope keeps umCurrent while fewer than two tags exist, so umAll only takes effect
    // from the second tag on.
    SetUpdateScope(TIndexUpdateMode::umAll);
    WriteFileHeader();
  } else {
    // A single-index file has just one tag, kept in slot 0.
    NotePathMoved();
    current_ = &Slot(0);
    selected_ = 0;
  }
  TTagSlot& slot = *current_;
  uint8_t* h = SelectedHeader();
  h[kKeyTypeByte] = static_cast<uint8_t>(key_type);
  // Numeric keys have a fixed length: kDecimalKeyLength in a multiple-tag file, kDoubleKeyLength
  // otherwise. A text key stays 0 here until LayOutTagHeader sets the measured length.
  PutLE16(
      &h[kKeyLengthWord],
      static_cast<uint16_t>(key_type == 'N' ? (mdx_ ? kDecimalKeyLength : kDoubleKeyLength) : 0));
  PutLE16(&h[kEntryLengthWord], 0);
  // The geometry is read from the half-built header so ResetTag can start the tree; it is read
  // again once LayOutTagHeader has filled the header.
  ReadGeometry(slot);
  ResetTag();
  new_tag_root_ = GetLE32(&SelectedHeader()[kRootLong]);
  slot.parser->Prepare(expression);
  slot.filter.reset();
  // A new tree is sound whatever damage the file's other trees have: it is filled, and kept
  // while the damaged ones are left alone.
  fresh_slot_ = damaged_ ? selected_ : -1;
  may_edit_ = !force_read_only_;

  const int key_length = key_type == 'C' ? slot.parser->KeyResultLength() : 0;
  LayOutTagHeader(SelectedHeader(), key_type, options, key_length, expression, NodeForm());
  ReadGeometry(slot);
  WriteHeader();
  ApplyTagSettings();
  // The key buffer is zero-terminated just past the key's length.
  current_key_[static_cast<size_t>(slot.geometry.key_length)] = 0;
}

void TIndexFile::DeleteTag(const std::string& name) {
  table_.CheckExclusiveAccess();
  // A single-index file holds only this tag, so deleting it closes the file and removes it.
  if (!mdx_) {
    Close();
    dbf::TPagedFile::DeleteFile();
    return;
  }
  const int i = FindTag(name);
  // An unknown name changes nothing.
  if (i < 0) return;
  new_tag_root_ = 0;
  const int n = TagCount();
  const size_t size = static_cast<size_t>(DescriptorSize());
  uint8_t* first = Header().data() + DescriptorOffset(DescriptorSize(), i);
  // With n = 4 and i = 1, descriptors 2 and 3 move down to 1 and 2, and descriptor 3 is zeroed.
  // The slots rotate the same way, so each slot stays with its descriptor and the dropped one's
  // objects end at n - 1.
  std::memmove(first, first + size, size * (n - 1 - i));
  std::memset(Header().data() + DescriptorOffset(DescriptorSize(), n - 1), 0, size);
  std::rotate(slots_.begin() + i, slots_.begin() + i + 1, slots_.begin() + n);
  NotePathMoved();
  // The moved tags are marked for rewriting; the dropped slot is not, so its tree is never written
  // back.
  for (int k = i; k < n - 1; ++k) Slot(k).header_changed = true;
  Slot(n - 1).header_changed = false;
  SetTagsInUse(n - 1);
  WriteFileHeader();
  // Remembered slot numbers above the deleted one move down by one, the same as the descriptors.
  if (fresh_slot_ == i) fresh_slot_ = -1;
  if (fresh_slot_ > i) --fresh_slot_;
  if (range_saved_slot_ == i) range_saved_slot_ = -1;
  if (range_saved_slot_ > i) --range_saved_slot_;
  // A deleted selection leaves no tag selected, and a later one follows its tag down. An earlier
  // one is selected again so its settings are reapplied.
  if (selected_ == i) {
    range_active_ = false;
    selected_ = -1;
    selected_name_.clear();
    current_ = &Slot(0);
  } else if (selected_ > i) {
    SelectTag(selected_ - 1);
  } else if (selected_ >= 0) {
    SelectTag(selected_);
  }
  // Reapplied because the tag count dropped; with one tag left the scope becomes umCurrent.
  SetUpdateScope(update_scope_);
}

void TIndexFile::SelectTag(int slot) {
  // Another tag's path was read at another time.
  path_trusted_ = false;
  NotePathMoved();
  // An index out of range, or a slot without objects or a root, leaves no tag selected.
  if (slot >= 0 && slot < TagCount() && slots_[static_cast<size_t>(slot)] && Slot(slot).root) {
    current_ = &Slot(slot);
    if (mdx_) {
      const TTagDescriptorView descriptor = Descriptor(slot);
      selected_name_ = descriptor.Name();
      selected_header_page_ = descriptor.HeaderPage();
    } else {
      selected_name_ = platform::ExtractFileName(FileName());
    }
    ApplyTagSettings();
  } else {
    slot = -1;
    selected_name_.clear();
  }
  selected_ = slot;
  // A damaged file allows edits only on the tag built since it was opened.
  may_edit_ = !force_read_only_ && (!damaged_ || (slot >= 0 && slot == fresh_slot_));
}

void TIndexFile::UseTag(std::string_view name) {
  const int slot = mdx_ ? FindTag(name) : 0;
  // Leaving the tag that holds an active range suspends the range and remembers its tag; selecting
  // that tag again resumes it. An unknown name still suspends, but keeps the current selection.
  if (range_active_ && slot != selected_) {
    SuspendRange();
    range_saved_slot_ = selected_;
  }
  if (slot < 0) return;
  SelectTag(slot);
  if (slot == range_saved_slot_) {
    ResumeRange();
    range_saved_slot_ = -1;
  }
}

// The tag is selected only to read its settings, and the earlier selection is restored. An unknown
// name returns an empty TTagInfo.
TTagInfo TIndexFile::DescribeTag(std::string_view name) {
  const int remembered = selected_;
  TTagInfo info;
  const int slot = mdx_ ? FindTag(name) : 0;
  if (slot < 0) return info;
  SelectTag(slot);
  info.name = CurrentName();
  info.expression = Expression();
  info.filter = FilterText();
  info.key_type = KeyType();
  info.key_length = KeyLength();
  info.distinct = unique_mode_ == TIndexUniqueType::iuDistinct;
  info.unique = unique_mode_ == TIndexUniqueType::iuUnique;
  info.descending = order_.descending;
  SelectTag(remembered);
  return info;
}

std::string TIndexFile::CurrentName() const {
  if (!mdx_) return FileName();
  return selected_name_;
}

std::string TIndexFile::Expression() const {
  if (selected_ < 0 || !current_ || !current_->parser) return {};
  return current_->parser->Text();
}

int TIndexFile::KeyLength() const {
  return current_ ? current_->geometry.key_length : 0;
}

char TIndexFile::KeyType() const {
  return current_ ? static_cast<char>(SelectedHeader()[kKeyTypeByte]) : 'C';
}

// --- Keys ---

int TableLanguageOf(const dbf::TDbfFile& table) {
  // Level-7 tables store the language as a name; a name that cannot be converted gives 0, the same
  // as no language.
  if (table.Version() == dbf::TXBaseVersion::xBaseVII) {
    try {
      return dbf::LanguageIdFromName(table.LanguageName());
    } catch (const platform::EConvertError&) {
      return 0;
    }
  }
  return table.LanguageId();
}

int TIndexFile::TableLanguageId() const {
  return TableLanguageOf(table_);
}

void TIndexFile::CheckLocale() {
  // t is the table's language and m is the one the file was built with. Both non-zero and
  // different is the only error. With no table language, the file's own (or the default collation
  // when it is 0) is used.
  const int t = TableLanguageId();
  const int m = Header()[kLanguageByte];
  dbf::TLocaleError error = dbf::TLocaleError::leNone;
  if (t != 0) {
    if (m == 0 || m == t) {
      collation_ = dbf::CollationOf(t).value_or(dbf::TCollation{});
    } else {
      error = dbf::TLocaleError::leNotAvailable;
    }
  } else {
    collation_ = m != 0 ? dbf::CollationOf(m).value_or(dbf::TCollation{}) : dbf::TCollation{};
  }
  if (error == dbf::TLocaleError::leNone) return;
  // Without a callback, or when it keeps lsNotOpen, the file is marked to stay closed. Any
  // solution other than lsNotOpen and lsNoEdit uses the default collation.
  dbf::TLocaleSolution solution = dbf::TLocaleSolution::lsNotOpen;
  if (on_locale_error_) on_locale_error_(error, solution);
  switch (solution) {
    case dbf::TLocaleSolution::lsNotOpen:
      force_close_ = true;
      break;
    case dbf::TLocaleSolution::lsNoEdit:
      // The tags were built under the file's own driver; they are read in its order.
      force_read_only_ = true;
      collation_ = dbf::CollationOf(m).value_or(dbf::TCollation{});
      break;
    default:
      collation_ = dbf::TCollation{};
      break;
  }
}

void TIndexFile::ApplyTagSettings() {
  if (!current_) return;
  const uint8_t* h = SelectedHeader();
  const uint8_t flags = h[kKeyFlagsByte];
  order_.descending = (flags & kFlagDescending) != 0;
  // A distinct flag wins over the unique flag when both are set.
  unique_mode_ = (flags & kFlagDistinct) ? TIndexUniqueType::iuDistinct
                 : (flags & kFlagUnique) ? TIndexUniqueType::iuUnique
                                         : TIndexUniqueType::iuNormal;
  if (h[kKeyTypeByte] == 'C') {
    order_.kind = TKeyOrder::Kind::kText;
    // The table's collation orders text keys only in a multiple-tag file; a single-index file uses
    // the default.
    order_.collation = mdx_ ? collation_ : dbf::TCollation{};
  } else if (h[kKeyTypeByte] == 'D') {
    order_.kind = TKeyOrder::Kind::kDouble;
  } else {
    // Keys other than 'C' and 'D' are decimals in a multiple-tag file and doubles otherwise.
    order_.kind = mdx_ ? TKeyOrder::Kind::kDecimal : TKeyOrder::Kind::kDouble;
  }
  order_.key_length = current_->geometry.key_length;
}

bool TIndexFile::Accepts(const uint8_t* image) {
  if (!current_ || !current_->filter) return true;
  // Without a condition, or with one that does not give a boolean, every record is accepted. A
  // null result counts as false.
  if (current_->filter->ResultKind() != TKeyExpression::TResultKind::kBoolean) return true;
  try {
    const uint8_t* value = current_->filter->Evaluate(image);
    return value != nullptr && value[0] != 0;
  } catch (const std::exception&) {
    // A condition that fails on this record (a division by zero) does not accept it; raising
    // here would leave the record's keys changed on some tags only.
    return false;
  }
}

std::string TIndexFile::FilterText() const {
  return current_ && current_->filter ? current_->filter->Text() : std::string();
}

const uint8_t* TIndexFile::EncodeNumber(const void* value, TKeyExpression::TResultKind kind) {
  const char type = KeyType();
  // Only a float or date-time result is read as a double; any other kind encodes date 0.
  if (type == 'D') {
    double date_time = 0;
    if (kind == TKeyExpression::TResultKind::kFloat ||
        kind == TKeyExpression::TResultKind::kDateTime)
      std::memcpy(&date_time, value, sizeof date_time);
    EncodeDateKey(date_time, number_key_.data());
    return number_key_.data();
  }
  // Key types other than 'D', 'N' and 'F' are returned unchanged. Encoded numbers go into the
  // shared number_key_ buffer, which the next call overwrites.
  if (type != 'N' && type != 'F') return static_cast<const uint8_t*>(value);
  EncodeNumberKey(value, kind, mdx_, number_key_.data());
  return number_key_.data();
}

const uint8_t* TIndexFile::BuildKey(const uint8_t* image) {
  TKeyForm form{KeyType(), current_->geometry.key_length, mdx_, code_page_};
  // The key is written into build_key_, so the result is only valid until the next BuildKey;
  // ChangeKey copies the old key out for that reason.
  BuildRecordKey(*current_->parser, form, image, build_key_.data(), convert_buffer_);
  return build_key_.data();
}

}  // namespace xdbf::index
