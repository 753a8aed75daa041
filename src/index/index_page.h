// One level of the current path through a tag's B-tree.
//
// A tag keeps one node object per tree level: the root, its child level, and so on down to the
// leaf. Each holds one block, a current entry (or one of the two positions before the first
// and after the last entry) and the range of entries it may visit: all of them, or fewer at the
// edges of a key range. Entries are compared in place inside the block.
//
// Node layout: a count, then entries of the tag's entry length, each a number (record number in
// a leaf, child page in a branch) followed by the key. A branch holds keyed entries 0..n-1 and
// the page of its rightmost child in entry n; the key of entry k is the last key of the subtree
// below it. Multiple-tag files ("TMdxPage") use 1024-byte blocks with an 8-byte node header;
// single-index files ("TNdxPage") 512-byte blocks, a 4-byte count and entries that carry both a
// child page and a record number.
//
// Every block read from disk is checked before use: the page must lie within the file, the
// count within the node, the level within a bounded depth and the page not already on the path
// above. A block that fails is treated as an empty leaf, is never written back, and marks the
// index file damaged.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "index/index_header.h"
#include "index/node_store.h"

namespace xdbf::index {

// Deeper trees cannot arise from insertions into a file of 2^32 pages.
inline constexpr int kMaxTreeDepth = 32;

class TIndexPage {
 public:
  TIndexPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper);
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // --- Path structure ---
  TIndexPage* Lower() const { return lower_.get(); }
  TIndexPage* Upper() const { return upper_; }
  // Levels below the root; the root is 0.
  int Depth() const { return depth_; }
  bool IsBranch() const { return is_branch_; }
  int64_t PageNo() const { return page_no_; }
  int EntryNo() const { return entry_no_; }
  bool BeforeFirst() const { return address_ == TAddress::kBeforeFirst; }
  bool AfterLast() const { return address_ == TAddress::kAfterLast; }
  // Sequence-number weight: how many entries one entry of this level stands for when every
  // node below is full.
  int64_t Weight() const;
  int LowestAllowed() const { return lowest_; }
  int HighestAllowed() const { return highest_; }

  // --- Reading the block ---
  // The number of keyed entries n.
  int EntryCount() const;
  const uint8_t* KeyOf(int k) const { return EntryAddress(k) + entry_header_; }
  // The current entry's key; nullptr before the first or after the last entry.
  const uint8_t* CurrentKey() const;
  // The current entry's record number; -1 outside the allowed entries.
  int64_t RecordNumber() const;
  uint32_t ChildPageOf(int k) const;
  uint32_t RecordNumberOf(int k) const;

  // --- Positioning ---
  // Writes back the current block if changed and reads page p (again under shared access).
  void LoadPage(int64_t p);
  void SetEntryNumber(int k);
  void FollowChild();
  // Bisection for the file's search key; r is the search record number (>= 1, -2 or -3).
  int SearchNode(int64_t r);
  void MoveToInsertPosition();
  void GoFirst();
  void GoLast();
  bool StepForward();
  bool StepBack();

  // --- Changing the block ---
  void InsertEntry(uint32_t record, const uint8_t* key, uint32_t child);
  void WriteEntry(uint32_t record, const uint8_t* key, uint32_t child);
  // Takes out the current entry. A branch left with one child and no key takes a child from
  // a neighbour or merges into it, and a root left so gives way to its child, so every branch
  // keeps a key (other dBase programs stop their walks at one without) and every leaf stays
  // at one depth.
  void RemoveEntry();
  // False when the file cannot take the new block: nothing is changed then.
  bool SplitNode();
  void LockNode();
  void UnlockNode();
  void WriteBack();
  // This level and every level below.
  void WriteBackPath();

  // --- Used by the index file to manage the path ---
  // An empty leaf with no page, no levels below or above, no brackets.
  void Clear();
  // An empty leaf at page p, to be written.
  void InitEmptyAt(int64_t p);
  // Fills this level's block as a fresh branch whose only entry points to the old root.
  void FillAsRootAbove(const TIndexPage& old_root);
  // Takes the old root as the level below; the block was filled by FillAsRootAbove.
  void BecomeRootAbove(std::unique_ptr<TIndexPage> old_root);
  // Writes the block into a newly allocated one, before anything points to it; false when
  // the file cannot take it.
  bool PlaceInNewBlock();
  std::unique_ptr<TIndexPage> ReleaseLower() { return std::move(lower_); }
  // Forgets the loaded page of this level and below, so the next load reads it again.
  void Invalidate();
  // Whether the file still holds the block this level loaded and nothing here changed it;
  // scratch takes one block.
  bool MatchesStored(uint8_t* scratch) const;
  // Whether the next step may leave this node (direction: 1 forward, -1 back, 0 either): no
  // allowed entry lies that way, or, in a leaf, the next one is of the same record and is
  // passed over with it.
  bool StepMayLeave(int direction) const;
  void MarkChanged() { modified_ = true; }

  // --- Range brackets (see TIndexFile's ranges) ---
  void SetLowBracket(int64_t page, int entry);
  void SetHighBracket(int64_t page, int entry);
  void ClearBrackets();
  void SaveBrackets();
  void RestoreSavedBrackets();
  int64_t LowBracketPage() const { return low_page_; }
  int64_t HighBracketPage() const { return high_page_; }
  int64_t SavedLowBracketPage() const { return saved_low_page_; }
  int64_t SavedHighBracketPage() const { return saved_high_page_; }

 protected:
  enum class TAddress : uint8_t { kEntry, kBeforeFirst, kAfterLast };

  uint8_t* EntryAddress(int k) {
    return block_.data() + node_header_ + static_cast<size_t>(k) * EntryLength();
  }
  const uint8_t* EntryAddress(int k) const {
    return block_.data() + node_header_ + static_cast<size_t>(k) * EntryLength();
  }
  int EntryLength() const;
  int MaxEntries() const;
  int KeyLength() const;

  // Layout of the two node classes.
  virtual int ReadCount() const = 0;
  virtual uint32_t ReadWideCount() const = 0;
  virtual void WriteCount(int n) = 0;
  virtual bool DetectBranch(int n) const = 0;
  virtual uint32_t ChildField(int k) const = 0;
  virtual uint32_t RecordField(int k) const = 0;
  virtual void SetNumbers(int k, uint32_t record, uint32_t child) = 0;
  virtual void ClearNumbers(int k) = 0;
  virtual std::unique_ptr<TIndexPage> MakeSibling(TIndexPage* upper) = 0;

  // The last entry index that holds data: n for a branch, n - 1 for a leaf.
  int LastEntry() const { return is_branch_ ? EntryCount() : EntryCount() - 1; }
  void UpdateBounds();
  // count_read: whether the read counts against the walk's budget.
  bool ValidateLoaded(int64_t p, bool count_read = true);
  void RemoveAt();
  void MendLoneChild();
  void TakeLoneChildsPlace();
  // Empties the block as a leaf, so a reader that held it looks for its entries again.
  void EmptyAsLeaf();
  void MakePhantom();
  void EnsureLower();

  TNodeStore& store_;
  // The tag's, which may change when its header is read again.
  const TTagGeometry& geometry_;
  std::unique_ptr<TIndexPage> lower_;
  TIndexPage* upper_ = nullptr;
  // Levels a root took the place of; kept until the removal that dropped them has returned,
  // since their own calls may still be on the way back up.
  std::vector<std::unique_ptr<TIndexPage>> retired_;
  std::vector<uint8_t> block_;
  int node_header_;
  int entry_header_;
  TAddress address_ = TAddress::kBeforeFirst;
  int entry_no_ = -1;
  int lock_count_ = 0;
  bool modified_ = false;
  // False for a block that failed its checks: it stands for an empty leaf and is not written.
  bool valid_ = true;
  bool is_branch_ = false;
  int depth_ = 0;
  int64_t page_no_ = -1;
  int low_bracket_entry_ = 0;
  int lowest_ = 0;
  int64_t low_page_ = 0;
  int64_t saved_low_page_ = 0;
  int high_bracket_entry_ = 0;
  int highest_ = -1;
  int64_t high_page_ = 0;
  int64_t saved_high_page_ = 0;
};

class TMdxPage : public TIndexPage {
 public:
  TMdxPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper);

 protected:
  int ReadCount() const override;
  uint32_t ReadWideCount() const override;
  void WriteCount(int n) override;
  bool DetectBranch(int n) const override;
  uint32_t ChildField(int k) const override;
  uint32_t RecordField(int k) const override;
  void SetNumbers(int k, uint32_t record, uint32_t child) override;
  void ClearNumbers(int k) override;
  std::unique_ptr<TIndexPage> MakeSibling(TIndexPage* upper) override;
};

class TNdxPage : public TIndexPage {
 public:
  TNdxPage(TNodeStore& store, const TTagGeometry& geometry, TIndexPage* upper);

 protected:
  int ReadCount() const override;
  uint32_t ReadWideCount() const override;
  void WriteCount(int n) override;
  bool DetectBranch(int n) const override;
  uint32_t ChildField(int k) const override;
  uint32_t RecordField(int k) const override;
  void SetNumbers(int k, uint32_t record, uint32_t child) override;
  void ClearNumbers(int k) override;
  std::unique_ptr<TIndexPage> MakeSibling(TIndexPage* upper) override;
};

}  // namespace xdbf::index
