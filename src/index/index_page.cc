#include "index/index_page.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"

namespace xdbf::index {

using dbf::GetLE16;
using dbf::GetLE32;
using dbf::PutLE32;

namespace {
// Room after the block so that entry n of a full node can be addressed without reading
// outside the buffer; only the block itself is ever written.
constexpr size_t kBlockSlack = 128;
}  // namespace

TIndexPage::TIndexPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper)
    : store_(store),
      geometry_(geometry),
      upper_(upper),
      block_(store.NodeForm().BlockSize() + kBlockSlack, 0),
      node_header_(store.NodeForm().NodeHeaderSize()),
      entry_header_(store.NodeForm().EntryHeaderSize()),
      depth_(upper ? upper->depth_ + 1 : 0) {}

TIndexPage::~TIndexPage() {
  lower_.reset();
  WriteBack();
}

int TIndexPage::EntryLength() const {
  return geometry_.entry_length;
}
int TIndexPage::MaxEntries() const {
  return geometry_.max_entries;
}
int TIndexPage::KeyLength() const {
  return geometry_.key_length;
}

int TIndexPage::EntryCount() const {
  return ReadCount();
}

uint32_t TIndexPage::ChildPageOf(int k) const {
  return ChildField(k);
}

uint32_t TIndexPage::RecordNumberOf(int k) const {
  return RecordField(k);
}

const uint8_t* TIndexPage::CurrentKey() const {
  if (address_ != TAddress::kEntry) return nullptr;
  return KeyOf(entry_no_);
}

int64_t TIndexPage::RecordNumber() const {
  if (address_ != TAddress::kEntry || entry_no_ < lowest_ || entry_no_ > highest_) return -1;
  return RecordField(entry_no_);
}

void TIndexPage::EnsureLower() {
  if (!lower_) lower_ = MakeSibling(this);
}

int64_t TIndexPage::Weight() const {
  // The most entries below one entry of this level: a leaf holds the maximum number of keys,
  // a branch one pointer more (other programs fill branches that far), so positions of
  // neighbouring entries never overlap.
  int64_t weight = 1;
  for (const TIndexPage* p = this; p->is_branch_ && p->lower_; p = p->lower_.get()) {
    weight *= std::max(1, MaxEntries() + (p->lower_->is_branch_ ? 1 : 0));
    if (weight > (int64_t{1} << 40)) break;
  }
  return weight;
}

void TIndexPage::MakePhantom() {
  std::fill(block_.begin(), block_.end(), 0);
  valid_ = false;
  is_branch_ = false;
  modified_ = false;
  store_.NoteDamage();
}

// A node is usable when it lies within the file, its count fits the node, and, as a branch,
// it neither repeats a page of the path above nor goes deeper than any real tree.
bool TIndexPage::ValidateLoaded(int64_t p, bool count_read) {
  if (p < store_.NodeForm().FirstNodePage() || p > UINT32_MAX) return false;
  if (count_read && !store_.CountNodeRead()) return false;
  if (!store_.ReadNode(p, block_.data())) return false;
  if (MaxEntries() <= 0) return false;
  int n = ReadCount();
  if (n < 0 || n > MaxEntries()) return false;
  is_branch_ = DetectBranch(n);
  if (is_branch_) {
    if (depth_ + 1 >= kMaxTreeDepth) return false;
    for (TIndexPage* up = upper_; up; up = up->upper_)
      if (up->page_no_ == p) return false;
  }
  return true;
}

void TIndexPage::LoadPage(int64_t p) {
  if (p == page_no_ && !store_.BlocksShared()) return;
  WriteBack();
  page_no_ = p;
  entry_no_ = -1;
  address_ = TAddress::kBeforeFirst;
  if (ValidateLoaded(p)) {
    valid_ = true;
  } else {
    MakePhantom();
  }
  modified_ = false;
  UpdateBounds();
  if (is_branch_) {
    EnsureLower();
  } else {
    SetEntryNumber(lowest_);
  }
}

void TIndexPage::UpdateBounds() {
  int last = LastEntry();
  lowest_ = page_no_ == low_page_ && low_page_ != 0 ? low_bracket_entry_ : 0;
  highest_ = page_no_ == high_page_ && high_page_ != 0 ? std::min(high_bracket_entry_, last) : last;
  if (lowest_ < 0) lowest_ = 0;
}

void TIndexPage::SetEntryNumber(int k) {
  if (k == entry_no_ && address_ == TAddress::kEntry && k >= lowest_ && k <= highest_) return;
  if (k < lowest_) {
    address_ = TAddress::kBeforeFirst;
    if (!is_branch_) entry_no_ = lowest_ - 1;
  } else if (k <= highest_) {
    entry_no_ = k;
    address_ = TAddress::kEntry;
    if (is_branch_) FollowChild();
  } else {
    entry_no_ = highest_ + 1;
    address_ = TAddress::kAfterLast;
  }
}

void TIndexPage::FollowChild() {
  if (!is_branch_ || address_ != TAddress::kEntry) return;
  EnsureLower();
  lower_->LoadPage(ChildField(entry_no_));
}

int TIndexPage::SearchNode(int64_t r) {
  const uint8_t* key = store_.SearchKey();
  const TKeyOrder& order = store_.KeyOrder();
  int n = EntryCount();
  int low = std::min(lowest_, n);
  int high = n;
  int c = 0;
  while (low < high) {
    int mid = (low + high) / 2;
    c = order.Compare(key, KeyOf(mid));
    if (c < 0 || (c == 0 && r != -3)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  entry_no_ = -1;
  address_ = TAddress::kBeforeFirst;
  SetEntryNumber(high);
  if (is_branch_) return 0;
  if (highest_ < high) return 1;
  c = order.Compare(key, KeyOf(entry_no_));
  if (r <= 0) return c;
  bool moved = false;
  while (entry_no_ != highest_ + 1) {
    if (moved) c = order.Compare(key, KeyOf(entry_no_));
    if (c != 0 || RecordField(entry_no_) == static_cast<uint64_t>(r)) break;
    SetEntryNumber(entry_no_ + 1);
    moved = true;
    c = 1;
  }
  return c;
}

void TIndexPage::MoveToInsertPosition() {
  if (address_ == TAddress::kAfterLast) address_ = TAddress::kEntry;
}

void TIndexPage::GoFirst() {
  SetEntryNumber(lowest_);
  if (is_branch_ && address_ == TAddress::kEntry && lower_) lower_->GoFirst();
}

void TIndexPage::GoLast() {
  SetEntryNumber(highest_);
  if (is_branch_ && address_ == TAddress::kEntry && lower_) lower_->GoLast();
}

bool TIndexPage::StepForward() {
  SetEntryNumber(entry_no_ + 1);
  if (address_ == TAddress::kAfterLast) return upper_ ? upper_->StepForward() : false;
  if (is_branch_ && lower_) lower_->GoFirst();
  return true;
}

bool TIndexPage::StepBack() {
  SetEntryNumber(entry_no_ - 1);
  if (address_ == TAddress::kBeforeFirst) return upper_ ? upper_->StepBack() : false;
  if (is_branch_ && lower_) lower_->GoLast();
  return true;
}

void TIndexPage::InsertEntry(uint32_t record, const uint8_t* key, uint32_t child) {
  LockNode();
  const int n = EntryCount();
  const int free = MaxEntries() - n - (is_branch_ ? 1 : 0);
  const int at = entry_no_;
  if (free <= 0 || at < 0 || at > n) {
    // The descent splits full nodes first; a node still full here is damaged.
    store_.NoteDamage();
    UnlockNode();
    return;
  }
  const size_t length = static_cast<size_t>(EntryLength());
  if (is_branch_ || free > 1)
    std::memcpy(EntryAddress(n + 1), EntryAddress(n), static_cast<size_t>(entry_header_));
  std::memmove(EntryAddress(at + 1), EntryAddress(at), static_cast<size_t>(n - at) * length);
  // The number after a leaf's last key must read as zero, or the leaf reads as a branch;
  // blocks written by other programs may hold stale bytes there.
  if (!is_branch_) ClearNumbers(n + 1);
  ++highest_;
  WriteCount(n + 1);
  address_ = TAddress::kEntry;
  WriteEntry(record, key, child);
  UnlockNode();
}

void TIndexPage::WriteEntry(uint32_t record, const uint8_t* key, uint32_t child) {
  if (upper_ && entry_no_ == highest_ && page_no_ >= 0)
    upper_->WriteEntry(0, key, static_cast<uint32_t>(page_no_));
  uint8_t* target = EntryAddress(entry_no_) + entry_header_;
  if (key) {
    if (key != target) std::memmove(target, key, static_cast<size_t>(KeyLength()));
  } else {
    target[0] = 0;
  }
  SetNumbers(entry_no_, record, child);
  modified_ = true;
}

void TIndexPage::RemoveEntry() {
  // No call of an earlier removal is still running on them now.
  for (TIndexPage* p = this; p; p = p->upper_) p->retired_.clear();
  RemoveAt();
}

// Each level calls the one above last and touches nothing of its own afterwards: a root that
// takes its child's place retires that level's object.
void TIndexPage::RemoveAt() {
  int n = EntryCount();
  int last = LastEntry();
  if (address_ != TAddress::kEntry || entry_no_ < 0 || entry_no_ > last) return;
  const size_t length = static_cast<size_t>(EntryLength());
  if (entry_no_ < highest_) {
    std::memmove(EntryAddress(entry_no_), EntryAddress(entry_no_ + 1),
                 static_cast<size_t>(last - entry_no_) * length);
  } else if (upper_ && lowest_ < highest_) {
    SetEntryNumber(highest_ - 1);
    upper_->WriteEntry(0, KeyOf(highest_ - 1), static_cast<uint32_t>(page_no_));
  }
  if (is_branch_ && n == 0) {
    // The only pointer of a branch another program left without keys goes: the block becomes
    // an empty leaf, unlinked just below.
    EmptyAsLeaf();
    highest_ = -1;
  } else {
    WriteCount(n - 1);
    --highest_;
    ClearNumbers(highest_ + 1);
  }
  if (page_no_ == high_page_ && high_page_ != 0) --high_bracket_entry_;
  modified_ = true;
  if (entry_no_ > highest_) SetEntryNumber(highest_);
  if (highest_ == -1 && upper_) {
    bool wider_above = false;
    TIndexPage* root = upper_;
    for (TIndexPage* p = upper_; p; p = p->upper_) {
      if (p->highest_ > 0) wider_above = true;
      root = p;
    }
    if (wider_above) {
      upper_->RemoveAt();
    } else {
      // The tree held nothing else: the root becomes this empty leaf.
      root->TakeLoneChildsPlace();
    }
    return;
  }
  if (is_branch_ && highest_ >= 0 && address_ == TAddress::kEntry) FollowChild();
  if (is_branch_ && EntryCount() == 0 && highest_ == 0) MendLoneChild();
}

void TIndexPage::EmptyAsLeaf() {
  WriteCount(0);
  ClearNumbers(0);
  is_branch_ = false;
  modified_ = true;
}

// This branch holds one child (the path's) and no key. Beside it under the same parent lies a
// branch with at least one key: one with two or more gives up its child nearest to this one,
// one with fewer takes this one's child and this block leaves the tree. The parent's keys
// stay the last keys below their children throughout.
void TIndexPage::MendLoneChild() {
  TIndexPage* parent = upper_;
  if (!parent) {
    TakeLoneChildsPlace();
    return;
  }
  const int j = parent->entry_no_;
  const int pn = parent->EntryCount();
  if (parent->address_ != TAddress::kEntry || j < 0 || j > pn ||
      parent->ChildPageOf(j) != page_no_ || !lower_ || lower_->page_no_ != ChildPageOf(0))
    return;
  if (pn == 0) {
    // A parent another program left without keys either: only a root can be mended so.
    if (!parent->upper_) parent->TakeLoneChildsPlace();
    return;
  }
  const bool from_left = j > 0;
  const int64_t sibling_page = parent->ChildPageOf(from_left ? j - 1 : j + 1);
  if (sibling_page == page_no_) {
    store_.NoteDamage();
    return;
  }
  std::unique_ptr<TIndexPage> sibling = MakeSibling(parent);
  sibling->page_no_ = sibling_page;
  if (!sibling->ValidateLoaded(sibling_page, false) || !sibling->is_branch_) {
    sibling->MakePhantom();
    return;
  }
  const int k = sibling->EntryCount();
  const size_t length = static_cast<size_t>(EntryLength());
  const size_t key_length = static_cast<size_t>(KeyLength());
  const size_t header = static_cast<size_t>(entry_header_);
  // Merging leaves the sibling k + 1 keys and its rightmost child.
  const bool merge = k < 2;
  if (merge && k + 2 > MaxEntries()) return;
  sibling->LockNode();
  if (!merge) {
    if (from_left) {
      // [sibling's rightmost child, keyed by the parent's key of the sibling] [lone child]
      std::memmove(EntryAddress(1), EntryAddress(0), length);
      std::memcpy(EntryAddress(0), sibling->EntryAddress(k), length);
      std::memcpy(EntryAddress(0) + header, parent->KeyOf(j - 1), key_length);
      std::memcpy(parent->EntryAddress(j - 1) + header, sibling->KeyOf(k - 1), key_length);
      entry_no_ = 1;
    } else {
      // [lone child, keyed by the parent's key of this one] [sibling's first child]
      std::memcpy(EntryAddress(0) + header, parent->KeyOf(j), key_length);
      std::memcpy(EntryAddress(1), sibling->EntryAddress(0), length);
      std::memcpy(parent->EntryAddress(j) + header, sibling->KeyOf(0), key_length);
      std::memmove(sibling->EntryAddress(0), sibling->EntryAddress(1),
                   static_cast<size_t>(k) * length);
      entry_no_ = 0;
    }
    WriteCount(1);
    sibling->WriteCount(k - 1);
    sibling->ClearNumbers(k);
    sibling->modified_ = true;
    sibling->UnlockNode();
    sibling->WriteBack();
    modified_ = true;
    parent->modified_ = true;
    UpdateBounds();
    return;
  }
  int at;
  if (from_left) {
    // The sibling's rightmost child takes the parent's key of the sibling; the lone child
    // becomes its rightmost. The parent's entry of this branch then names the sibling.
    std::memcpy(sibling->EntryAddress(k) + header, parent->KeyOf(j - 1), key_length);
    std::memcpy(sibling->EntryAddress(k + 1), EntryAddress(0), length);
    parent->SetNumbers(j, 0, static_cast<uint32_t>(sibling_page));
    std::memmove(parent->EntryAddress(j - 1), parent->EntryAddress(j),
                 static_cast<size_t>(pn - j + 1) * length);
    parent->entry_no_ = j - 1;
    at = k + 1;
  } else {
    std::memmove(sibling->EntryAddress(1), sibling->EntryAddress(0),
                 static_cast<size_t>(k + 1) * length);
    std::memcpy(sibling->EntryAddress(0), EntryAddress(0), length);
    std::memcpy(sibling->EntryAddress(0) + header, parent->KeyOf(j), key_length);
    std::memmove(parent->EntryAddress(j), parent->EntryAddress(j + 1),
                 static_cast<size_t>(pn - j) * length);
    at = 0;
  }
  sibling->WriteCount(k + 1);
  sibling->modified_ = true;
  sibling->UnlockNode();
  sibling->WriteBack();
  parent->WriteCount(pn - 1);
  parent->ClearNumbers(pn);
  parent->modified_ = true;
  parent->UpdateBounds();
  // This block leaves the tree; the level holds the sibling from now on.
  EmptyAsLeaf();
  WriteBack();
  block_.swap(sibling->block_);
  page_no_ = sibling_page;
  is_branch_ = true;
  valid_ = true;
  modified_ = false;
  entry_no_ = at;
  address_ = TAddress::kEntry;
  UpdateBounds();
  sibling.reset();
  if (parent->EntryCount() == 0) parent->MendLoneChild();
}

// A root with one child and no key takes that child's entries into its own block (the tag
// keeps naming the same page), once for every such level, and the child's block leaves the
// tree. All leaves rise together, so they stay at one depth.
void TIndexPage::TakeLoneChildsPlace() {
  while (is_branch_ && EntryCount() == 0) {
    const uint32_t child = ChildPageOf(0);
    if (!lower_ || lower_->page_no_ != child) {
      entry_no_ = -1;
      address_ = TAddress::kBeforeFirst;
      UpdateBounds();
      SetEntryNumber(0);
    }
    TIndexPage* lone = lower_.get();
    if (!lone || lone->page_no_ != child || !lone->valid_) return;
    LockNode();
    lone->LockNode();
    std::copy(lone->block_.begin(), lone->block_.end(), block_.begin());
    is_branch_ = lone->is_branch_;
    entry_no_ = lone->entry_no_;
    address_ = lone->address_;
    modified_ = true;
    // The root holds the entries before the child's block lets them go.
    WriteBack();
    lone->EmptyAsLeaf();
    lone->UnlockNode();
    lone->WriteBack();
    retired_.push_back(std::move(lower_));
    lower_ = std::move(retired_.back()->lower_);
    if (lower_) lower_->upper_ = this;
    for (TIndexPage* q = lower_.get(); q; q = q->lower_.get()) q->depth_ = q->upper_->depth_ + 1;
    UpdateBounds();
    UnlockNode();
  }
}

bool TIndexPage::SplitNode() {
  TIndexPage* parent = upper_;
  const bool grows_root = !parent;
  if (!parent) {
    if (!store_.GrowRoot()) return false;
    parent = upper_;
    if (!parent) return false;
  } else {
    parent->LockNode();
  }
  LockNode();
  const int n = EntryCount();
  const int e = entry_no_;
  int s = n / 2;
  if (is_branch_ && n % 2 != 0) ++s;
  int m = n - s;
  if (store_.PackingSplits() && e >= n) {
    // Keys arriving in order while a tag is filled: the node stays full and the new one
    // starts with the key, so the finished tree is packed.
    s = n;
    m = 0;
  } else if (m > s && e > s) {
    ++s;
    --m;
  } else if (m < s && e < s) {
    --s;
    ++m;
  }
  if (!store_.PackingSplits() || e < n) {
    // Each side keeps a key: this node s (a branch s - 1), the new one m.
    s = std::max(is_branch_ ? 2 : 1, std::min(s, n - 1));
    m = n - s;
  }
  const int low_remembered = low_page_ == page_no_ && low_page_ != 0 ? low_bracket_entry_ : -1;
  const int high_remembered = high_page_ == page_no_ && high_page_ != 0 ? high_bracket_entry_ : -1;

  // The new node is in the file before this node and the parent point to it, so a file that
  // cannot grow leaves the tree as it was.
  std::unique_ptr<TIndexPage> fresh = MakeSibling(parent);
  fresh->is_branch_ = is_branch_;
  const size_t length = static_cast<size_t>(EntryLength());
  std::memcpy(fresh->EntryAddress(0), EntryAddress(s), static_cast<size_t>(m) * length);
  if (is_branch_) std::memcpy(fresh->EntryAddress(m), EntryAddress(n), length);
  fresh->WriteCount(m);
  if (!fresh->PlaceInNewBlock()) {
    UnlockNode();
    parent->UnlockNode();
    store_.ReleaseHeaderLock();
    // The root grown for this split would keep one child and no key: it takes the child's
    // entries instead (this level's object retires), and the tree keeps its depth.
    if (grows_root) parent->TakeLoneChildsPlace();
    return false;
  }
  if (!is_branch_) ClearNumbers(s);
  const int kept = n - m - (is_branch_ ? 1 : 0);
  WriteCount(kept);
  highest_ = is_branch_ ? kept : kept - 1;
  modified_ = true;

  const int64_t fresh_page = fresh->page_no_;
  parent->InsertEntry(0, KeyOf(s - 1), static_cast<uint32_t>(page_no_));
  parent->SetNumbers(parent->entry_no_ + 1, 0, static_cast<uint32_t>(fresh_page));
  parent->modified_ = true;

  fresh.reset();
  UnlockNode();
  parent->UnlockNode();
  store_.ReleaseHeaderLock();

  if (e < s) {
    SetEntryNumber(e);
  } else {
    parent->SetEntryNumber(parent->entry_no_ + 1);
    SetEntryNumber(e - s);
  }
  if (low_remembered >= s) SetLowBracket(page_no_, low_remembered - s);
  if (high_remembered >= s) SetHighBracket(page_no_, high_remembered - s);
  return true;
}

void TIndexPage::LockNode() {
  // Counted once held: a refused lock (LockBlock raises) is not given back later.
  if (lock_count_ == 0 && page_no_ > 0) store_.LockBlock(page_no_);
  ++lock_count_;
}

void TIndexPage::UnlockNode() {
  if (lock_count_ <= 0) return;
  if (--lock_count_ == 0 && page_no_ > 0) {
    if (store_.BlocksShared()) WriteBack();
    store_.UnlockBlock(page_no_);
  }
}

void TIndexPage::WriteBack() {
  if (!modified_) return;
  modified_ = false;
  if (!valid_ || page_no_ < store_.NodeForm().FirstNodePage()) return;
  store_.WriteNode(page_no_, block_.data());
}

void TIndexPage::WriteBackPath() {
  for (TIndexPage* p = this; p; p = p->lower_.get()) p->WriteBack();
}

void TIndexPage::Clear() {
  lower_.reset();
  retired_.clear();
  upper_ = nullptr;
  depth_ = 0;
  std::fill(block_.begin(), block_.end(), 0);
  page_no_ = -1;
  entry_no_ = -1;
  modified_ = false;
  valid_ = true;
  is_branch_ = false;
  address_ = TAddress::kBeforeFirst;
  low_page_ = high_page_ = 0;
  saved_low_page_ = saved_high_page_ = 0;
  low_bracket_entry_ = high_bracket_entry_ = 0;
  lowest_ = 0;
  highest_ = -1;
  lock_count_ = 0;
}

void TIndexPage::InitEmptyAt(int64_t p) {
  Clear();
  page_no_ = p;
  modified_ = true;
}

void TIndexPage::FillAsRootAbove(const TIndexPage& old_root) {
  Clear();
  is_branch_ = true;
  valid_ = true;
  WriteCount(0);
  entry_no_ = 0;
  address_ = TAddress::kEntry;
  lowest_ = 0;
  highest_ = 0;
  WriteEntry(0, old_root.KeyOf(0), static_cast<uint32_t>(old_root.page_no_));
}

void TIndexPage::BecomeRootAbove(std::unique_ptr<TIndexPage> old_root) {
  TIndexPage* old = old_root.get();
  lower_ = std::move(old_root);
  old->upper_ = this;
  for (TIndexPage* q = old; q; q = q->lower_.get()) q->depth_ = q->upper_->depth_ + 1;
}

bool TIndexPage::PlaceInNewBlock() {
  const int64_t p = store_.AllocateNode(block_.data());
  if (p < 0) return false;
  page_no_ = p;
  valid_ = true;
  modified_ = false;
  return true;
}

void TIndexPage::Invalidate() {
  for (TIndexPage* p = this; p; p = p->lower_.get()) {
    // A path dropped in the middle of a change (a refused lock) gives back the node locks it
    // held, without writing its blocks.
    if (p->lock_count_ > 0 && p->page_no_ > 0) p->store_.UnlockBlock(p->page_no_);
    p->lock_count_ = 0;
    p->modified_ = false;
    p->page_no_ = -1;
    p->entry_no_ = -1;
    p->address_ = TAddress::kBeforeFirst;
  }
}

bool TIndexPage::MatchesStored(uint8_t* scratch) const {
  if (!valid_ || modified_ || page_no_ < store_.NodeForm().FirstNodePage()) return false;
  return store_.ReadStoredNode(page_no_, scratch) &&
         std::memcmp(scratch, block_.data(), store_.NodeForm().BlockSize()) == 0;
}

bool TIndexPage::StepMayLeave(int direction) const {
  if (address_ != TAddress::kEntry || entry_no_ < lowest_ || entry_no_ > highest_) return true;
  const auto same_record = [this](int k) {
    return !is_branch_ && RecordField(k) == RecordField(entry_no_);
  };
  const bool out_forward = entry_no_ == highest_ || same_record(entry_no_ + 1);
  const bool out_back = entry_no_ == lowest_ || same_record(entry_no_ - 1);
  return (direction >= 0 && out_forward) || (direction <= 0 && out_back);
}

void TIndexPage::SetLowBracket(int64_t page, int entry) {
  low_page_ = page;
  low_bracket_entry_ = entry;
  UpdateBounds();
}

void TIndexPage::SetHighBracket(int64_t page, int entry) {
  high_page_ = page;
  high_bracket_entry_ = entry;
  UpdateBounds();
}

void TIndexPage::ClearBrackets() {
  low_page_ = 0;
  high_page_ = 0;
  UpdateBounds();
}

void TIndexPage::SaveBrackets() {
  saved_low_page_ = low_page_;
  saved_high_page_ = high_page_;
}

void TIndexPage::RestoreSavedBrackets() {
  low_page_ = saved_low_page_;
  high_page_ = saved_high_page_;
  UpdateBounds();
}

// --- Multiple-tag nodes: count (low 16 bits read), previous block, 4-byte number + key ---

TMdxPage::TMdxPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper)
    : TIndexPage(store, geometry, upper) {}

int TMdxPage::ReadCount() const {
  return GetLE16(block_.data());
}
uint32_t TMdxPage::ReadWideCount() const {
  return GetLE32(block_.data());
}
void TMdxPage::WriteCount(int n) {
  PutLE32(block_.data(), static_cast<uint32_t>(n));
}
// A branch carries the page of its rightmost child in the number field after its last key;
// other programs fill a branch with the maximum number of keys, so that field may be the
// last four bytes of the block, but never lies past it.
bool TMdxPage::DetectBranch(int) const {
  const uint32_t n = ReadWideCount();
  if (n > static_cast<uint32_t>(MaxEntries())) return false;
  const size_t at =
      static_cast<size_t>(node_header_) + size_t{n} * static_cast<size_t>(EntryLength());
  if (at + 4 > store_.NodeForm().BlockSize()) return false;
  return GetLE32(block_.data() + at) != 0;
}
uint32_t TMdxPage::ChildField(int k) const {
  return GetLE32(EntryAddress(k));
}
uint32_t TMdxPage::RecordField(int k) const {
  return GetLE32(EntryAddress(k));
}
void TMdxPage::SetNumbers(int k, uint32_t record, uint32_t child) {
  PutLE32(EntryAddress(k), is_branch_ ? child : record);
}
void TMdxPage::ClearNumbers(int k) {
  PutLE32(EntryAddress(k), 0);
}
std::unique_ptr<TIndexPage> TMdxPage::MakeSibling(TIndexPage* upper) {
  return std::make_unique<TMdxPage>(store_, geometry_, upper);
}

// --- Single-index nodes: 32-bit count, child page + record number + key ---

TNdxPage::TNdxPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper)
    : TIndexPage(store, geometry, upper) {}

int TNdxPage::ReadCount() const {
  uint32_t n = GetLE32(block_.data());
  return n > 0x7FFFFFFF ? -1 : static_cast<int>(n);
}
uint32_t TNdxPage::ReadWideCount() const {
  return GetLE32(block_.data());
}
void TNdxPage::WriteCount(int n) {
  PutLE32(block_.data(), static_cast<uint32_t>(n));
}
bool TNdxPage::DetectBranch(int) const {
  return GetLE32(EntryAddress(0)) != 0;
}
uint32_t TNdxPage::ChildField(int k) const {
  return GetLE32(EntryAddress(k));
}
uint32_t TNdxPage::RecordField(int k) const {
  return GetLE32(EntryAddress(k) + 4);
}
void TNdxPage::SetNumbers(int k, uint32_t record, uint32_t child) {
  PutLE32(EntryAddress(k), child);
  PutLE32(EntryAddress(k) + 4, record);
}
void TNdxPage::ClearNumbers(int k) {
  PutLE32(EntryAddress(k), 0);
  PutLE32(EntryAddress(k) + 4, 0);
}
std::unique_ptr<TIndexPage> TNdxPage::MakeSibling(TIndexPage* upper) {
  return std::make_unique<TNdxPage>(store_, geometry_, upper);
}

}  // namespace xdbf::index
