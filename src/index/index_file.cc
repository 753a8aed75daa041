// File level: opening, reading the tags, initialising, page allocation and header writes.

#include "index/index_file.h"

#include <algorithm>
#include <optional>

#include "dbf/byte_order.h"
#include "dbf/dbf_errors.h"
#include "dbf/dbf_file.h"
#include "platform/exceptions.h"
#include "platform/path.h"
#include "platform/text_case.h"

namespace xdbf::index {

using dbf::GetLE16;
using dbf::GetLE32;
using dbf::PutLE16;
using dbf::PutLE32;

using namespace file_header;
using namespace tag_header;

// Page 0 guards the page counters and the free-block list. A reset holds it across the
// allocation it makes; the inner holder leaves it to the outer one.
class TIndexFile::TCounterLock {
 public:
  explicit TCounterLock(TIndexFile& file) : file_(file) {
    if (file_.page0_locked_) return;
    lock_.emplace(file_, 0);
    if (!lock_->Held()) file_.RefuseMidChange();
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
    NotePathMoved();
    trusted_free_.clear();
    made_end_ = 0;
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
  NotePathMoved();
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
  NotePathMoved();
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
  // The tree is made anew, so a text key length a damaged header gives is made right too:
  // keys as long as the expression's result.
  const int result_length = current_->parser->KeyResultLength();
  if (h[kKeyTypeByte] == 'C' && result_length > 0 &&
      current_->geometry.key_length != result_length) {
    StoreGeometry(h, GeometryForKey(result_length, 'C', NodeForm()));
    ReadGeometry(*current_);
    WriteHeader();
  }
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
  const int64_t page =
      free_page != 0 ? free_page
                     : PageAtEnd(GetLE32(mdx_ ? &Header()[kPageCountLong] : &h[kPageCounterLong]));
  // One taken off the list already stays leaked rather than maybe listed twice.
  if (block && !WriteNewNode(page, block)) return -1;
  if (free_page != 0) {
    WriteFileHeader();
    PutLE32(&h[kPageCounterLong], GetLE32(&h[kPageCounterLong]) + 2);
    WriteHeader();
    return page;
  }
  const int64_t end = page + block_size_ / kIndexPageSize;
  made_end_ = std::max(made_end_, end);
  if (mdx_) {
    PutLE32(&Header()[kPageCountLong], static_cast<uint32_t>(end));
    WriteFileHeader();
    PutLE32(&h[kPageCounterLong], GetLE32(&h[kPageCounterLong]) + 2);
  } else {
    PutLE32(&h[kPageCounterLong], static_cast<uint32_t>(end));
  }
  WriteHeader();
  return page;
}

// The header's count is the page after the last block, but a damaged header may count past
// the file's end and every block this handle has made (some may still be only in memory), or
// into the header itself: new blocks would then make a huge sparse file, wrap round to the
// header, or overwrite it. Such a count gives way to the first page after what is really there.
int64_t TIndexFile::PageAtEnd(int64_t counted) {
  if (IsSharedAccess()) RecordCount();  // refreshes the known length
  const int64_t first = FirstNodePage();
  const int64_t per_block = block_size_ / kIndexPageSize;
  const auto file_pages =
      static_cast<int64_t>((CachedLength() + kIndexPageSize - 1) / kIndexPageSize);
  const int64_t there = std::max({first, file_pages, made_end_});
  const int64_t end = first + (there - first + per_block - 1) / per_block * per_block;
  return counted < first || counted > end ? end : counted;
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
  // A header that lists a new tag must not reach the disk before the tag's tree: a power cut
  // in between would leave a listed tag without its blocks. Under the change mark, whatever
  // the cut leaves is rebuilt.
  if (HeaderModified() && !change_marked_) Sync();
  FlushHeader();
  // The blocks are on the disk before the mark that vouches for them is cleared. Inside the
  // table's durable change that waits for its commit (MakeChangesDurable): a group of appends
  // syncs once.
  if (change_marked_ && change_depth_ == 0 && !table_.InDurableChange() && Sync())
    WriteChangeMark(false);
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
  NotePathMoved();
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

}  // namespace xdbf::index
