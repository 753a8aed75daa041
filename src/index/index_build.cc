// Filling tags from the table's records.

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"

namespace xdbf::index {

namespace {

// Keys held in memory at once while filling; larger tables are filled in several passes.
constexpr size_t kFillMemory = size_t{256} << 20;

// A key being sorted: 16 of its bytes as two numbers, where the key is, and its record.
struct TSortItem {
  uint64_t high;
  uint64_t low;
  uint32_t index;
  uint32_t record;
};

struct TPendingTag {
  int slot;
  int key_length;
  bool distinct;
  std::vector<uint8_t> keys;
  std::vector<uint32_t> records;
};

// Text keys sorted 16 bytes at a time: each pass orders a run by two numbers made of the next
// 16 bytes (through the collation's weights, reversed for a descending tag), and only the runs
// that still tie go on to the next 16 bytes. Equal keys stay in record order.
void SortTextKeys(const TKeyOrder& order, std::vector<TSortItem>::iterator first,
                  std::vector<TSortItem>::iterator last, const uint8_t* keys, size_t length,
                  size_t offset) {
  const dbf::WeightTable* weights = order.collation.weights;
  for (auto it = first; it != last; ++it) {
    const uint8_t* key = keys + static_cast<size_t>(it->index) * length;
    uint64_t part[2] = {0, 0};
    for (size_t b = 0; b < 16; ++b) {
      uint8_t byte = offset + b < length ? key[offset + b] : 0;
      if (weights) byte = (*weights)[byte];
      part[b / 8] = part[b / 8] << 8 | byte;
    }
    if (order.descending) {
      part[0] = ~part[0];
      part[1] = ~part[1];
    }
    it->high = part[0];
    it->low = part[1];
  }
  std::sort(first, last, [](const TSortItem& a, const TSortItem& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    return a.index < b.index;
  });
  if (offset + 16 >= length) return;
  for (auto run = first; run != last;) {
    auto end = run + 1;
    while (end != last && end->high == run->high && end->low == run->low) ++end;
    if (end - run > 1) SortTextKeys(order, run, end, keys, length, offset + 16);
    run = end;
  }
}

// A node block read past the node objects, for mending the tree a fill left behind.
class TRawNode {
 public:
  TRawNode(TNodeForm form, const TTagGeometry& geometry)
      : form_(form), geometry_(geometry), block_(form.BlockSize(), 0) {}

  bool Read(TNodeStore& store, int64_t page) {
    page_ = page;
    return store.ReadNode(page, block_.data());
  }
  void Write(TNodeStore& store) const { store.WriteNode(page_, block_.data()); }

  int Count() const {
    const uint32_t n = form_.mdx ? dbf::GetLE16(block_.data()) : dbf::GetLE32(block_.data());
    return n > static_cast<uint32_t>(geometry_.max_entries) ? -1 : static_cast<int>(n);
  }
  void SetCount(int n) { dbf::PutLE32(block_.data(), static_cast<uint32_t>(n)); }
  // As the node objects tell them: a multiple-tag branch has the page of its rightmost child
  // after its last key, a single-index branch a child page in its first entry.
  bool IsBranch() const {
    const int n = Count();
    if (n < 0) return false;
    if (!form_.mdx) return dbf::GetLE32(Entry(0)) != 0;
    if (Offset(n) + 4 > block_.size()) return false;
    return dbf::GetLE32(Entry(n)) != 0;
  }
  // Both forms keep the child page in an entry's first four bytes.
  uint32_t Child(int k) const { return dbf::GetLE32(Entry(k)); }
  uint8_t* Entry(int k) { return block_.data() + Offset(k); }
  const uint8_t* Entry(int k) const { return block_.data() + Offset(k); }
  uint8_t* Key(int k) { return Entry(k) + form_.EntryHeaderSize(); }
  bool Holds(int entries) const { return Offset(entries) <= block_.size(); }

 private:
  size_t Offset(int k) const {
    return static_cast<size_t>(form_.NodeHeaderSize()) +
           static_cast<size_t>(k) * static_cast<size_t>(geometry_.entry_length);
  }

  TNodeForm form_;
  TTagGeometry geometry_;
  std::vector<uint8_t> block_;
  int64_t page_ = 0;
};

// Splits that keep a full node full leave the new right node with its rightmost pointer alone
// until the node below it splits too; when the keys run out first, a branch on the right edge
// is left with one child and no keys, which other dBase programs take for a damaged tree.
// Such a branch takes entries from its left sibling until the two hold about as many children
// each. Moving the lone child up a level instead would put leaves at two depths, which dBase
// readers do not expect. Only the right edge is looked at: a fill from an empty tree in key
// order splits nowhere else.
void MendRightEdge(TNodeStore& store, const TTagGeometry& geometry, int64_t root) {
  const TNodeForm form = store.NodeForm();
  const size_t length = static_cast<size_t>(geometry.entry_length);
  const size_t key_length = static_cast<size_t>(geometry.key_length);
  TRawNode parent(form, geometry), right(form, geometry), left(form, geometry);
  if (!parent.Read(store, root) || !parent.IsBranch()) return;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    const int n = parent.Count();
    if (!right.Read(store, parent.Child(n)) || !right.IsBranch()) return;
    if (right.Count() == 0 && n >= 1 && left.Read(store, parent.Child(n - 1)) && left.IsBranch()) {
      const int held = left.Count();
      // Children of the two after sharing: (held + 1) + 1 between them, the right one
      // taking the smaller half, which has at least one key when the left held two.
      const int moved = (held + 2) / 2 - 1;
      if (moved >= 1 && right.Holds(moved + 1) && left.Holds(held + 1)) {
        std::memmove(right.Entry(moved), right.Entry(0), length);
        std::memcpy(right.Entry(0), left.Entry(held - moved + 1),
                    static_cast<size_t>(moved) * length);
        // The left node's rightmost child is keyed in the parent by the last key below it.
        std::memcpy(right.Key(moved - 1), parent.Key(n - 1), key_length);
        right.SetCount(moved);
        const int kept = held - moved;
        std::memset(left.Entry(kept + 1), 0, static_cast<size_t>(moved) * length);
        left.SetCount(kept);
        std::memcpy(parent.Key(n - 1), left.Key(kept), key_length);
        left.Write(store);
        right.Write(store);
        parent.Write(store);
      }
    }
    std::swap(parent, right);
  }
}

}  // namespace

// The key goes after every key of the tag: when the path stands on the last entry of the last
// leaf and that leaf has room, the descent would end right there, so the entry is added
// without it. Anything else takes the ordinary path.
bool TIndexFile::AppendInOrder() {
  if (IsSharedAccess() || range_active_ || !current_ || !current_->root) return false;
  TIndexPage* leaf = Leaf();
  for (TIndexPage* p = current_->root.get(); p != leaf; p = p->Lower()) {
    if (p->BeforeFirst() || p->AfterLast() || p->EntryNo() != p->HighestAllowed() ||
        p->HighestAllowed() != p->EntryCount())
      return false;
  }
  const int n = leaf->EntryCount();
  if (n == 0 || n >= current_->geometry.max_entries || leaf->HighestAllowed() != n - 1 ||
      leaf->LowestAllowed() != 0)
    return false;
  const int c = KeyCompare(search_key_, leaf->KeyOf(n - 1));
  if (c < 0 || (c == 0 && unique_mode_ != TIndexUniqueType::iuNormal)) return false;
  NotePathMoved();
  leaf->SetEntryNumber(n);
  leaf->MoveToInsertPosition();
  leaf->InsertEntry(static_cast<uint32_t>(search_record_), search_key_, 0);
  return true;
}

// Every record's key goes in through the insertion path, but the keys of a pass are sorted
// first: the tree then grows at its right edge, where a full node is split so that it stays
// full, and holds what the records would give one by one (equal keys in record order, a
// unique tag keeps the first record of a key, a distinct tag leaves out deleted records and
// refuses later duplicates). A refusal by a distinct tag leaves the record out of that tag
// only: the other tags of the file keep it.
void TIndexFile::FillFromTable() {
  if (!opened_) return;
  const int remembered = selected_;
  try {
    FillPasses();
  } catch (...) {
    SelectTag(remembered);
    throw;
  }
  SelectTag(remembered);
}

void TIndexFile::FillPasses() {
  std::vector<TPendingTag> pending;
  if (update_scope_ == TIndexUpdateMode::umAll || selected_ < 0) {
    for (int i = 0; i < TagCount(); ++i) {
      SelectTag(i);
      if (may_edit_ && current_->geometry.key_length > 0)
        pending.push_back(TPendingTag{i,
                                      current_->geometry.key_length,
                                      unique_mode_ == TIndexUniqueType::iuDistinct,
                                      {},
                                      {}});
    }
  } else if (may_edit_ && current_->geometry.key_length > 0) {
    pending.push_back(TPendingTag{selected_,
                                  current_->geometry.key_length,
                                  unique_mode_ == TIndexUniqueType::iuDistinct,
                                  {},
                                  {}});
  }
  if (pending.empty()) return;
  size_t per_record = 0;
  for (const TPendingTag& tag : pending) per_record += static_cast<size_t>(tag.key_length) + 8;
  const int64_t chunk = std::max<int64_t>(1, static_cast<int64_t>(kFillMemory / per_record));
  const int64_t count = table_.RecordCount();
  const uint32_t record_size = table_.RecordSize();
  image_.assign(record_size, 0);
  std::vector<TSortItem> order;
  const int64_t total = count * static_cast<int64_t>(1 + pending.size());
  int64_t done = 0;
  constexpr int64_t kProgressStep = 16384;
  auto progress = [&](int64_t step) {
    const int64_t before = done;
    done += step;
    if (fill_progress_ && done / kProgressStep != before / kProgressStep)
      fill_progress_(done, total);
  };

  for (int64_t first = 1; first <= count; first += chunk) {
    const int64_t last = std::min(count, first + chunk - 1);
    for (TPendingTag& tag : pending) {
      tag.keys.clear();
      tag.records.clear();
      tag.keys.reserve(static_cast<size_t>(last - first + 1) * tag.key_length);
      tag.records.reserve(static_cast<size_t>(last - first + 1));
    }
    table_.BeginWalk();
    for (int64_t r = first; r <= last; ++r) {
      if (table_.ReadRecordAhead(r, image_.data()) < static_cast<int>(record_size)) break;
      progress(1);
      for (TPendingTag& tag : pending) {
        if (tag.distinct && image_[0] == '*') continue;
        current_ = &Slot(tag.slot);
        if (!Accepts(image_.data())) continue;
        const uint8_t* key = BuildKey(image_.data());
        tag.keys.insert(tag.keys.end(), key, key + tag.key_length);
        tag.records.push_back(static_cast<uint32_t>(r));
      }
    }
    for (TPendingTag& tag : pending) {
      SelectTag(tag.slot);
      const size_t n = tag.records.size();
      const size_t length = static_cast<size_t>(tag.key_length);
      order.resize(n);
      for (size_t i = 0; i < n; ++i)
        order[i] = TSortItem{0, 0, static_cast<uint32_t>(i), tag.records[i]};
      if (order_.kind == TKeyOrder::Kind::kText) {
        SortTextKeys(order_, order.begin(), order.end(), tag.keys.data(), length, 0);
      } else {
        const uint8_t* keys = tag.keys.data();
        std::sort(order.begin(), order.end(), [&](const TSortItem& a, const TSortItem& b) {
          int c = order_.Compare(keys + a.index * length, keys + b.index * length);
          return c != 0 ? c < 0 : a.index < b.index;
        });
      }
      const uint8_t* keys = tag.keys.data();
      struct Packing {
        bool& flag;
        ~Packing() { flag = false; }
      } packing{packing_splits_};
      // Only the first pass starts from an empty tree: the keys of later passes fall among
      // those already there, where a split that keeps a node full would leave nodes nearly
      // empty, and branches without keys, in the middle of the tree.
      packing_splits_ = !IsSharedAccess() && first == 1;
      for (size_t i = 0; i < n; ++i) {
        // The keys are visited in sorted order, scattered in memory: ask for them early.
        if (i + 8 < n) __builtin_prefetch(keys + static_cast<size_t>(order[i + 8].index) * length);
        const TSortItem& item = order[i];
        search_key_ = keys + item.index * length;
        search_record_ = item.record;
        if (!AppendInOrder()) AddCurrentKey();
        if (!may_edit_) break;
        progress(1);
      }
      if (packing_splits_ && may_edit_ && !damaged_ && current_->root) {
        TIndexPage& root = *current_->root;
        root.WriteBackPath();
        const int64_t page = root.PageNo();
        MendRightEdge(*this, current_->geometry, page);
        // The path holds blocks the mending may have changed.
        root.Invalidate();
        ResetWalkBudget();
        root.LoadPage(page);
        root.GoFirst();
      }
      // Records a distinct tag left out count as done.
      progress(last - first + 1 - static_cast<int64_t>(n));
    }
  }
  if (fill_progress_) fill_progress_(total, total);
}

}  // namespace xdbf::index
