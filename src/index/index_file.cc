// File level: opening, reading the tags, initialising, page allocation, tag creation and
// deletion, selection, header writes, and the key builder.

#include "index/index_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/exceptions.h"
#include "platform/path.h"
#include "platform/system_facts.h"
#include "platform/text_case.h"

namespace xdbf::index {

using dbf::GetLE16;
using dbf::GetLE32;
using dbf::PutLE16;
using dbf::PutLE32;
using dbf::RaiseDbfError;
using dbf::TIndexOption;

using namespace file_header;
using namespace tag_header;

namespace {

constexpr std::string_view kMsgExpressionNotStorable =
    "Index expression for \"%s\" cannot be stored: longer than 219 characters or holding a "
    "zero byte.";

// Blocks kept in memory while the file is not shared.
constexpr size_t kCacheBytes = size_t{32} << 20;

}  // namespace

// Page 0 guards the page counters and the free-block list. A reset holds it across the
// allocation it makes; the inner holder leaves it to the outer one.
class TIndexFile::TCounterLock {
 public:
  explicit TCounterLock(TIndexFile& file) : file_(file) {
    if (file_.page0_locked_) return;
    lock_.emplace(file_, 0);
    file_.page0_locked_ = true;
  }
  ~TCounterLock() {
    if (!lock_) return;
    lock_.reset();
    file_.page0_locked_ = false;
  }
  TCounterLock(const TCounterLock&) = delete;
  TCounterLock& operator=(const TCounterLock&) = delete;

 private:
  TIndexFile& file_;
  std::optional<dbf::TPageLock> lock_;
};

TIndexFile::TIndexFile(dbf::TDbfFile& table) : table_(table) {}

TIndexFile::~TIndexFile() {
  Close();
}

uint8_t* TIndexFile::SlotHeader(TTagSlot& slot) {
  return mdx_ ? slot.header_cache.data() : Header().data();
}

const uint8_t* TIndexFile::SlotHeader(const TTagSlot& slot) const {
  return mdx_ ? slot.header_cache.data() : Header().data();
}

std::unique_ptr<TIndexPage> TIndexFile::NewPage(TTagSlot& slot, TIndexPage* upper) {
  TNodeStore& store = *this;
  if (mdx_) return std::make_unique<TMdxPage>(store, slot.geometry, upper);
  return std::make_unique<TNdxPage>(store, slot.geometry, upper);
}

TIndexPage* TIndexFile::Leaf() const {
  if (!current_ || !current_->root) return nullptr;
  TIndexPage* p = current_->root.get();
  while (p->IsBranch() && p->Lower()) p = p->Lower();
  return p;
}

// --- Descriptors ---

int TIndexFile::DescriptorSize() const {
  return DescriptorSizeOf(Header(), tag_format_);
}

int TIndexFile::MaxTagCount() const {
  if (!mdx_) return 1;
  return TagTableCapacity(DescriptorSize(), tag_format_);
}

TTagDescriptor TIndexFile::Descriptor(int slot) {
  return DescriptorAt(Header(), tag_format_, slot);
}

TTagDescriptorView TIndexFile::Descriptor(int slot) const {
  return DescriptorAt(Header(), tag_format_, slot);
}

int TIndexFile::TagCount() const {
  if (!opened_ && !Active()) return 0;
  if (!mdx_) return 1;
  return std::min<int>(GetLE16(&Header()[kTagsInUseWord]), MaxTagCount());
}

void TIndexFile::SetTagsInUse(int n) {
  PutLE16(&Header()[kTagsInUseWord], static_cast<uint16_t>(n));
}

std::vector<std::string> TIndexFile::TagNames() const {
  std::vector<std::string> names;
  if (!mdx_) {
    names.push_back(platform::ExtractFileName(FileName()));
    return names;
  }
  for (int i = 0; i < TagCount(); ++i) names.push_back(Descriptor(i).Name());
  return names;
}

int TIndexFile::FindTag(std::string_view name) const {
  if (!mdx_) return 0;
  for (int i = 0; i < TagCount(); ++i)
    if (platform::SameTextIgnoreCase(Descriptor(i).Name(), name)) return i;
  return -1;
}

// --- Open and close ---

void TIndexFile::Open() {
  if (opened_) return;
  OpenFile();
  try {
    SetPageOffsetByHeader(false);
    SetVirtualLocks(false);
    may_edit_ = false;
    search_key_ = nullptr;
    search_record_ = -1;
    header_locked_page_ = -1;
    page0_locked_ = false;
    selected_header_page_ = 0;
    force_close_ = false;
    force_read_only_ = false;
    damaged_ = false;
    fresh_slot_ = -1;
    range_active_ = false;
    range_saved_slot_ = -1;
    selected_ = -1;
    change_depth_ = 0;
    change_marked_ = false;
    repairing_ = false;
    repaired_at_open_ = false;
    key_violation_.clear();

    mdx_ = platform::Utf8UpperCase(platform::ExtractFileExt(FileName())) == ".MDX";
    block_size_ = mdx_ ? kMdxBlockSize : kNdxBlockSize;
    cache_.Reset(block_size_, block_size_ / kIndexPageSize, kCacheBytes / block_size_,
                 [this](int64_t page, const uint8_t* data, size_t count) {
                   WriteBlocks(page, data, count);
                 });
    SetHeaderSize(mdx_ ? kMdxHeaderSize : kNdxBlockSize);
    SetRecordSize(block_size_);
    SetPageSize(kIndexPageSize);
    const bool created = FileCreated();
    if (created) std::fill(Header().begin(), Header().end(), 0);

    if (mdx_) {
      if (created) {
        tag_format_ = table_.Version() == dbf::TXBaseVersion::xBaseVII ? 7 : 4;
      } else {
        tag_format_ = Header()[kVersionByte] == 3 ? 7 : 4;
      }
      for (auto& slot : slots_) {
        slot = std::make_unique<TTagSlot>();
        slot->header_cache.assign(block_size_, 0);
      }
      current_ = &Slot(0);
    } else {
      tag_format_ = 3;
      for (auto& slot : slots_) slot.reset();
      slots_[0] = std::make_unique<TTagSlot>();
      current_ = &Slot(0);
      EnsureSlotObjects(Slot(0));
      selected_ = 0;
      collation_ = dbf::TCollation{};
    }

    if (created) {
      InitialiseFile();
    } else {
      if (mdx_) CheckLocale();
      if (!force_close_) ReadTags();
    }
    opened_ = true;
    SetUpdateScope(TIndexUpdateMode::umAll);
    if (!mdx_) SelectTag(0);
  } catch (...) {
    for (auto& slot : slots_) slot.reset();
    cache_.Clear();
    current_ = nullptr;
    opened_ = false;
    CloseFile();
    throw;
  }
}

void TIndexFile::Close() {
  if (Active() && opened_) Flush();
  // The node objects write what they still hold through the cache, which then goes out.
  for (auto& slot : slots_) slot.reset();
  cache_.Flush();
  cache_.Clear();
  current_ = nullptr;
  selected_ = -1;
  selected_name_.clear();
  range_active_ = false;
  range_saved_slot_ = -1;
  opened_ = false;
  if (Active()) CloseFile();
}

void TIndexFile::EnsureSlotObjects(TTagSlot& slot) {
  if (!slot.parser) slot.parser = MakeKeyExpression(table_);
  if (!slot.root) slot.root = NewPage(slot, nullptr);
}

// A header whose geometry cannot be right is read with the geometry its key length gives;
// keys longer than the key buffers are cut to the longest key there is.
void TIndexFile::ReadGeometry(TTagSlot& slot) {
  uint8_t* h = SlotHeader(slot);
  const char key_type = static_cast<char>(h[kKeyTypeByte]);
  TTagGeometry geometry = StoredGeometry(h);
  if (!SoundGeometry(geometry, key_type, NodeForm())) {
    geometry = GeometryForKey(geometry.key_length, key_type, NodeForm());
    StoreGeometry(h, geometry);
  }
  slot.geometry = geometry;
}

void TIndexFile::PrepareSlot(TTagSlot& slot) {
  const uint8_t* h = SlotHeader(slot);
  slot.parser->Prepare(ExpressionOf(h));
  slot.filter.reset();
  const std::string filter_text = FilterOf(h, NodeForm());
  if (!filter_text.empty()) {
    slot.filter = MakeKeyExpression(table_);
    slot.filter->Prepare(filter_text);
  }
}

bool TIndexFile::Accepts(const uint8_t* image) {
  if (!current_ || !current_->filter) return true;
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

// The expression's own error alone does not say which of the table's files and tags to mend.
void TIndexFile::PrepareSlotOrName(TTagSlot& slot, const std::string& tag_name) {
  try {
    PrepareSlot(slot);
  } catch (const platform::Exception& e) {
    throw dbf::EDbfError(FileName() + ": the key expression of tag " + tag_name +
                         " cannot be used: " + e.what());
  }
}

void TIndexFile::ReadTags() {
  ReadHeader();
  if (mdx_) {
    const int count = TagCount();
    for (int i = 0; i < count; ++i) {
      TTagSlot& slot = Slot(i);
      std::fill(slot.header_cache.begin(), slot.header_cache.end(), 0);
      int64_t page = Descriptor(i).HeaderPage();
      if (page < FirstNodePage() || !ReadNode(page, slot.header_cache.data())) {
        std::fill(slot.header_cache.begin(), slot.header_cache.end(), 0);
        NoteDamage();
      }
      slot.header_changed = false;
      EnsureSlotObjects(slot);
      ReadGeometry(slot);
      slot.root->Clear();
      ResetWalkBudget();
      slot.root->LoadPage(GetLE32(&slot.header_cache[kRootLong]));
      slot.root->GoFirst();
      PrepareSlotOrName(slot, Descriptor(i).Name());
    }
  } else {
    TTagSlot& slot = Slot(0);
    ReadGeometry(slot);
    slot.root->Clear();
    ResetWalkBudget();
    slot.root->LoadPage(GetLE32(&Header()[kRootLong]));
    slot.root->GoFirst();
    PrepareSlotOrName(slot, platform::ExtractFileName(FileName()));
    current_ = &slot;
    ApplyTagSettings();
  }
}

// --- Initialising and allocating ---

std::string TIndexFile::StoredName() const {
  std::string name = platform::ExtractFileName(FileName());
  std::string ext = platform::ExtractFileExt(name);
  if (!ext.empty()) {
    size_t at = name.find(ext);
    if (at != std::string::npos) name.resize(at);
  }
  return name;
}

void TIndexFile::InitialiseFile() {
  // Every tree is laid out anew: damage met in the old ones must not stop the new ones from
  // being filled, or rebuilding a damaged file would leave its tags silently empty.
  damaged_ = false;
  fresh_slot_ = -1;
  new_tag_root_ = 0;
  may_edit_ = !force_read_only_;
  if (!mdx_) {
    ResetTag();
    CutFile(GetLE32(&Header()[kPageCounterLong]));
    return;
  }
  Flush();
  const int count = TagCount();
  // Descriptors are re-laid at the size this engine writes, whatever size the file had.
  RelayDescriptors(Header(), tag_format_, count);
  const int language = TableLanguageId();
  LayOutFileHeader(Header(), tag_format_, StoredName(), language);
  collation_ =
      language == 0 ? dbf::TCollation{} : dbf::CollationOf(language).value_or(dbf::TCollation{});

  const int previous = selected_;
  const int tags = TagCount();
  for (int i = 0; i < tags; ++i) {
    SelectTag(i);
    selected_header_page_ = 0;
    int64_t page = AllocatePage();
    Descriptor(i).SetHeaderPage(static_cast<uint32_t>(page));
    selected_header_page_ = page;
    WriteTagHeader(i);
  }
  SelectTag(previous);
  WriteFileHeader();
  for (int i = 0; i < tags; ++i) {
    if (!Slot(i).root) continue;
    SelectTag(i);
    ResetTag();
  }
  SelectTag(previous);
  CutFile(GetLE32(&Header()[kPageCountLong]));
}

void TIndexFile::ResetTag() {
  if (!current_) return;
  // The file header stays in memory (a file used exclusively writes it when flushed): a tag
  // being made is listed in the file only once its tree is there, so a build that dies
  // leaves the tags the file had.
  FlushNodes();
  TCounterLock counters(*this);
  uint8_t* h = SelectedHeader();
  PutLE32(&h[kPageCounterLong], HeaderSize() / kIndexPageSize);
  EnsureSlotObjects(*current_);
  TIndexPage& root = *current_->root;
  // A tag just made has an empty root already; it is used again rather than left behind.
  const int64_t old_root = GetLE32(&h[kRootLong]);
  const bool empty_root = mdx_ && old_root != 0 && old_root == new_tag_root_ &&
                          root.PageNo() == old_root && !root.IsBranch() &&
                          root.Lower() == nullptr && root.EntryCount() == 0;
  new_tag_root_ = 0;
  root.Clear();
  int64_t page = empty_root ? old_root : AllocatePage();
  h = SelectedHeader();
  root.InitEmptyAt(page);
  PutLE32(&h[kRootLong], static_cast<uint32_t>(page));
  WriteHeader();
  root.WriteBack();
}

int64_t TIndexFile::AllocatePage(const uint8_t* block) {
  TCounterLock counters(*this);
  if (IsSharedAccess()) ReadHeader();
  uint8_t* h = SelectedHeader();
  const int64_t free_page = TakeFreeBlock();
  int64_t page = free_page;
  if (page == 0) page = GetLE32(mdx_ ? &Header()[kPageCountLong] : &h[kPageCounterLong]);
  if (block && !WriteNewNode(page, block)) {
    // Taken off the list already: it stays leaked rather than maybe listed twice.
    page = -1;
  } else if (free_page != 0) {
    WriteFileHeader();
    PutLE32(&h[kPageCounterLong], GetLE32(&h[kPageCounterLong]) + 2);
    WriteHeader();
  } else if (mdx_) {
    PutLE32(&Header()[kPageCountLong], static_cast<uint32_t>(page + 2));
    WriteFileHeader();
    PutLE32(&h[kPageCounterLong], GetLE32(&h[kPageCounterLong]) + 2);
    WriteHeader();
  } else {
    PutLE32(&h[kPageCounterLong], static_cast<uint32_t>(page + 1));
    WriteHeader();
  }
  return page;
}

// --- Tags ---

void TIndexFile::CreateTag(const std::string& expression, const std::string& name,
                           dbf::TIndexOptions options) {
  table_.CheckExclusiveAccess();
  // The header keeps the text zero-terminated in 219 bytes; a text cut there would open as
  // another expression, or none, and the table with it.
  if (expression.size() > kExpressionLength || expression.find('\0') != std::string::npos)
    RaiseDbfError(kMsgExpressionNotStorable, {name});
  char key_type;
  {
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
  if (mdx_) {
    const int n = TagCount();
    if (n >= MaxTagCount()) RaiseDbfError(dbf::kMsgTooManyIndexes);
    TTagSlot& slot = Slot(n);
    EnsureSlotObjects(slot);
    slot.root->Clear();
    std::fill(slot.header_cache.begin(), slot.header_cache.end(), 0);
    slot.header_changed = false;
    current_ = &slot;
    TTagDescriptor descriptor = Descriptor(n);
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
    int64_t page = AllocatePage();
    selected_header_page_ = page;
    descriptor.SetHeaderPage(static_cast<uint32_t>(page));
    SetTagsInUse(n + 1);
    SetUpdateScope(TIndexUpdateMode::umAll);
    WriteFileHeader();
  } else {
    current_ = &Slot(0);
    selected_ = 0;
  }
  TTagSlot& slot = *current_;
  uint8_t* h = SelectedHeader();
  h[kKeyTypeByte] = static_cast<uint8_t>(key_type);
  PutLE16(
      &h[kKeyLengthWord],
      static_cast<uint16_t>(key_type == 'N' ? (mdx_ ? kDecimalKeyLength : kDoubleKeyLength) : 0));
  PutLE16(&h[kEntryLengthWord], 0);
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
  current_key_[static_cast<size_t>(slot.geometry.key_length)] = 0;
}

void TIndexFile::DeleteTag(const std::string& name) {
  table_.CheckExclusiveAccess();
  if (!mdx_) {
    Close();
    dbf::TPagedFile::DeleteFile();
    return;
  }
  const int i = FindTag(name);
  if (i < 0) return;
  new_tag_root_ = 0;
  const int n = TagCount();
  const size_t size = static_cast<size_t>(DescriptorSize());
  uint8_t* first = Header().data() + DescriptorOffset(DescriptorSize(), i);
  std::memmove(first, first + size, size * (n - 1 - i));
  std::memset(Header().data() + DescriptorOffset(DescriptorSize(), n - 1), 0, size);
  std::rotate(slots_.begin() + i, slots_.begin() + i + 1, slots_.begin() + n);
  for (int k = i; k < n - 1; ++k) Slot(k).header_changed = true;
  Slot(n - 1).header_changed = false;
  SetTagsInUse(n - 1);
  WriteFileHeader();
  if (fresh_slot_ == i) fresh_slot_ = -1;
  if (fresh_slot_ > i) --fresh_slot_;
  if (range_saved_slot_ == i) range_saved_slot_ = -1;
  if (range_saved_slot_ > i) --range_saved_slot_;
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
  SetUpdateScope(update_scope_);
}

void TIndexFile::SelectTag(int slot) {
  // Another tag's path was read at another time.
  path_trusted_ = false;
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
  may_edit_ = !force_read_only_ && (!damaged_ || (slot >= 0 && slot == fresh_slot_));
}

void TIndexFile::UseTag(std::string_view name) {
  const int slot = mdx_ ? FindTag(name) : 0;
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

// --- Header writes ---

void TIndexFile::WriteHeader() {
  if (!mdx_) {
    TPagedFile::WriteHeader();
  } else if (IsSharedAccess()) {
    if (selected_ >= 0) WriteTagHeader(selected_);
  } else if (current_) {
    current_->header_changed = true;
  }
}

void TIndexFile::WriteTagHeader(int slot) {
  if (!mdx_) {
    TPagedFile::WriteHeader();
    return;
  }
  if (slot < 0 || slot >= TagCount()) return;
  TTagSlot& tag = Slot(slot);
  const int64_t page = Descriptor(slot).HeaderPage();
  if (page >= FirstNodePage()) WriteNode(page, tag.header_cache.data());
  tag.header_changed = false;
}

// Blocks beyond the new end must not come back from the cache, nor be written after the cut.
void TIndexFile::CutFile(int64_t pages) {
  cache_.Flush();
  cache_.Clear();
  SetRecordCount(pages);
}

void TIndexFile::WriteFileHeader() {
  TPagedFile::WriteHeader();
}

void TIndexFile::Flush() {
  if (!Active()) return;
  // Trees first, then the header that lists them, then the change mark they make good.
  FlushNodes();
  FlushHeader();
  if (change_marked_ && change_depth_ == 0 && !WriteError()) WriteChangeMark(false);
}

void TIndexFile::FlushNodes() {
  if (!Active()) return;
  if (mdx_) {
    for (int i = 0; i < kMaxTags; ++i) {
      if (!slots_[static_cast<size_t>(i)]) continue;
      TTagSlot& slot = Slot(i);
      if (slot.header_changed) WriteTagHeader(i);
      if (slot.root) slot.root->WriteBackPath();
    }
  } else if (slots_[0] && Slot(0).root) {
    Slot(0).root->WriteBackPath();
  }
  cache_.Flush();
}

void TIndexFile::AcquireExclusive() {
  if (!opened_) {
    TPagedFile::AcquireExclusive();
    return;
  }
  Flush();
  cache_.Clear();
  const bool was_shared = IsSharedAccess();
  TPagedFile::AcquireExclusive();
  if (was_shared && !IsSharedAccess()) ReloadAfterSwitch();
}

void TIndexFile::ReleaseExclusive() {
  if (opened_) Flush();
  cache_.Clear();
  TPagedFile::ReleaseExclusive();
}

// Others may have changed the file while it was shared: headers and roots are read again.
void TIndexFile::ReloadAfterSwitch() {
  ReadHeader();
  const int count = mdx_ ? TagCount() : 1;
  for (int i = 0; i < count; ++i) {
    TTagSlot& slot = Slot(i);
    if (!slot.root) continue;
    if (mdx_) {
      int64_t page = Descriptor(i).HeaderPage();
      if (page >= FirstNodePage()) ReadNode(page, slot.header_cache.data());
      slot.header_changed = false;
    }
    slot.root->Invalidate();
    ResetWalkBudget();
    slot.root->LoadPage(GetLE32(SlotHeader(slot) + kRootLong));
    slot.root->GoFirst();
  }
  SelectTag(selected_);
  if (range_active_) ReestablishRange(false);
}

// --- Node I/O and damage ---

bool TIndexFile::ReadNode(int64_t page, uint8_t* buffer) {
  if (page < 0) return false;
  const bool shared = IsSharedAccess();
  // A block written here may not be in the file yet.
  if (!shared && cache_.Get(page, buffer)) return true;
  if (shared) RecordCount();  // refreshes the known length
  const uint64_t offset = static_cast<uint64_t>(page) * kIndexPageSize;
  if (offset + block_size_ > CachedLength()) return false;
  if (ReadBlock(buffer, block_size_, offset) != block_size_) return false;
  if (!shared) cache_.Put(page, buffer, false);
  return true;
}

bool TIndexFile::ReadStoredNode(int64_t page, uint8_t* buffer) {
  if (page < 0) return false;
  return ReadBlock(buffer, block_size_, static_cast<uint64_t>(page) * kIndexPageSize) ==
         block_size_;
}

void TIndexFile::WriteNode(int64_t page, const uint8_t* buffer) {
  if (IsSharedAccess() || !cache_.Put(page, buffer, true)) WriteRecord(page, buffer);
}

// A change whose writes already failed is given up anyway; it takes no new block.
bool TIndexFile::WriteNewNode(int64_t page, const uint8_t* buffer) {
  if (!IsSharedAccess() && cache_.Put(page, buffer, true)) return true;
  if (WriteError()) return false;
  WriteRecord(page, buffer);
  return !WriteError();
}

// Consecutive blocks go in one write; the last one through WriteRecord, which also keeps the
// known length of the file up to date.
void TIndexFile::WriteBlocks(int64_t page, const uint8_t* data, size_t count) {
  const int64_t pages = block_size_ / kIndexPageSize;
  if (count > 1)
    WriteBlock(data, (count - 1) * block_size_, static_cast<uint64_t>(page) * kIndexPageSize);
  WriteRecord(page + static_cast<int64_t>(count - 1) * pages, data + (count - 1) * block_size_);
}

void TIndexFile::NoteDamage() {
  if (IsSharedAccess() && writer_lock_depth_ == 0) return;
  damaged_ = true;
  may_edit_ = false;
}

void TIndexFile::ResetWalkBudget() {
  walk_reads_ = 0;
  walk_steps_ = 0;
}

// Only a file nobody else can write may hold blocks in the cache that are not in it yet.
bool TIndexFile::CountWalkStep() {
  int64_t pages = static_cast<int64_t>(CachedLength() / kIndexPageSize);
  if (!IsSharedAccess()) pages += static_cast<int64_t>(kCacheBytes / kIndexPageSize);
  return ++walk_steps_ <= 64 + pages * std::max(current_->geometry.max_entries, 1);
}

// A tree holds at most as many nodes as there are blocks in the file and in the cache (blocks
// written here may not have reached the file yet); a call reading more is going round in
// circles.
bool TIndexFile::CountNodeRead() {
  const int64_t pages = static_cast<int64_t>(CachedLength() / kIndexPageSize) +
                        static_cast<int64_t>(kCacheBytes / kIndexPageSize);
  return ++walk_reads_ <= 64 + 4 * pages;
}

void TIndexFile::ReleaseHeaderLock() {
  if (header_locked_page_ < 0) return;
  UnlockPage(header_locked_page_);
  header_locked_page_ = -1;
}

// --- Keys ---

int TIndexFile::TableLanguageId() const {
  if (table_.Version() == dbf::TXBaseVersion::xBaseVII) {
    try {
      return dbf::LanguageIdFromName(table_.LanguageName());
    } catch (const platform::EConvertError&) {
      return 0;
    }
  }
  return table_.LanguageId();
}

void TIndexFile::CheckLocale() {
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
  unique_mode_ = (flags & kFlagDistinct) ? TIndexUniqueType::iuDistinct
                 : (flags & kFlagUnique) ? TIndexUniqueType::iuUnique
                                         : TIndexUniqueType::iuNormal;
  if (h[kKeyTypeByte] == 'C') {
    order_.kind = TKeyOrder::Kind::kText;
    order_.collation = mdx_ ? collation_ : dbf::TCollation{};
  } else if (h[kKeyTypeByte] == 'D') {
    order_.kind = TKeyOrder::Kind::kDouble;
  } else {
    order_.kind = mdx_ ? TKeyOrder::Kind::kDecimal : TKeyOrder::Kind::kDouble;
  }
  order_.key_length = current_->geometry.key_length;
}

const uint8_t* TIndexFile::EncodeNumber(const void* value, TKeyExpression::TResultKind kind) {
  const char type = KeyType();
  if (type == 'D') {
    double date_time = 0;
    if (kind == TKeyExpression::TResultKind::kFloat ||
        kind == TKeyExpression::TResultKind::kDateTime)
      std::memcpy(&date_time, value, sizeof date_time);
    EncodeDateKey(date_time, number_key_.data());
    return number_key_.data();
  }
  if (type != 'N' && type != 'F') return static_cast<const uint8_t*>(value);
  EncodeNumberKey(value, kind, mdx_, number_key_.data());
  return number_key_.data();
}

const uint8_t* TIndexFile::BuildKey(const uint8_t* image) {
  TKeyForm form{KeyType(), current_->geometry.key_length, mdx_, code_page_};
  BuildRecordKey(*current_->parser, form, image, build_key_.data(), convert_buffer_);
  return build_key_.data();
}

// --- Tag builds that can be taken back ---
//
// Blocks are only ever added at the end of the file, so whatever a build made lies at or past
// the page count it started from; the tags already there are not touched by it. Dropping the
// new descriptor, cutting the file back and restoring the old descriptor (its blocks were
// abandoned, not reused) leaves the file as it was before the build.

TIndexFile::TTagBuildSnapshot TIndexFile::SnapshotBeforeTagBuild(const std::string& name) {
  TTagBuildSnapshot snapshot;
  if (!opened_ || !mdx_ || IsSharedAccess()) return snapshot;
  Flush();
  snapshot.taken = true;
  snapshot.pages = GetLE32(&Header()[kPageCountLong]);
  snapshot.name = name;
  const int old = FindTag(name);
  if (old >= 0) {
    const uint8_t* at = Header().data() + DescriptorOffset(DescriptorSize(), old);
    snapshot.old_descriptor.assign(at, at + DescriptorSize());
  }
  snapshot.free_list = FreeList();
  if (old >= 0) snapshot.old_blocks = BlocksOfTagAlone(old, snapshot.free_list);
  return snapshot;
}

void TIndexFile::AbandonTagBuild(const TTagBuildSnapshot& snapshot) {
  if (!snapshot.taken || !opened_ || !mdx_) return;
  ResetError();
  range_active_ = false;
  range_saved_slot_ = -1;
  if (FindTag(snapshot.name) >= 0) DeleteTag(snapshot.name);
  // Node objects of the slots no longer in use would write the dropped tree back.
  for (int i = TagCount(); i < kMaxTags; ++i) {
    if (!slots_[static_cast<size_t>(i)]) continue;
    TTagSlot& slot = Slot(i);
    if (slot.root) slot.root->Clear();
    slot.header_changed = false;
  }
  const int n = TagCount();
  if (!snapshot.old_descriptor.empty() && n < MaxTagCount()) {
    const size_t size = snapshot.old_descriptor.size();
    std::memcpy(Header().data() + DescriptorOffset(static_cast<int>(size), n),
                snapshot.old_descriptor.data(), size);
    SetTagsInUse(n + 1);
  }
  PutLE32(&Header()[kPageCountLong], static_cast<uint32_t>(snapshot.pages));
  WriteFileHeader();
  FlushHeader();
  CutFile(snapshot.pages);
  // Blocks the build took from the free list go back onto it, in the order they had.
  LinkFreeBlocks(snapshot.free_list, 0);
  selected_ = -1;
  selected_name_.clear();
  fresh_slot_ = -1;
  ReadTags();
  current_ = &Slot(0);
  SelectTag(-1);
}

void TIndexFile::FinishTagBuild(const TTagBuildSnapshot& snapshot) {
  if (!snapshot.taken || !opened_ || !mdx_ || snapshot.old_blocks.empty() ||
      Mode() == dbf::TPagedFileMode::ReadOnly)
    return;
  Flush();
  if (WriteError()) return;
  FreeBlocks(snapshot.old_blocks);
}

}  // namespace xdbf::index
