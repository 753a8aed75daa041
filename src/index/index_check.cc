/*
 * Checks an index file, either the multiple-tag .mdx form or the single-index form, against its
 * table and collects what it finds into a TIndexCheck, one TTagCheck per tag. For each tag the
 * stored header gives the layout and key order. TTreeCheck walks the tree from its root, checking
 * page bounds, repeated pages, entry counts, leaf depth, key order, one-per-key rules and that
 * each branch key equals the last key below it. It also gathers every leaf key and record number
 * in tree order, which CheckRecords then compares with the key each table record gives. Any open
 * handle of the same file in this process is flushed first.
 */
#include "index/index_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_set>

#include "dbf/byte_order.h"
#include "dbf/language_drivers.h"
#include "index/index_file.h"
#include "index/index_header.h"
#include "index/index_keys.h"
#include "index/key_expression.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"
#include "platform/text_case.h"

namespace xdbf::index {

using dbf::GetLE16;
using dbf::GetLE32;

namespace {

// Page numbers are in units of kPage: a page's byte offset is page * kPage.
constexpr uint64_t kPage = kIndexPageSize;
// The header and a tag header block measured in pages: the page count must reach past the header,
// and a tag header must fit whole below the page limit.
constexpr int64_t kMdxHeaderPages = kMdxHeaderSize / kIndexPageSize;
constexpr int64_t kMdxBlockPages = kMdxBlockSize / kIndexPageSize;
// Branch recursion stops at this depth; repeated pages are caught separately by the seen set.
constexpr int kDepthLimit = 32;
// Problem keeps this many messages per tag and only counts the rest in more_problems.
constexpr size_t kProblemLimit = 50;

std::string Num(int64_t value) {
  return std::to_string(value);
}

// Keys in messages: printable ASCII as it is, other bytes as \xNN.
std::string ShowKey(const uint8_t* key, int length) {
  // The backslash is escaped as well, so every \x in the output stands for one byte: bytes 'A',
  // 0x00 and '\' show as 'A\x00\x5C'.
  static const char* digits = "0123456789ABCDEF";
  std::string out = "'";
  for (int i = 0; i < length; ++i) {
    uint8_t b = key[i];
    if (b >= 32 && b < 127 && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out + "'";
}

// Bounds-checked reads over a file opened read-only; the length is taken once at open.
class TReader {
 public:
  explicit TReader(const std::string& name)
      : stream_(platform::TFileStream::Open(name, platform::FileSharing::kReadOnly)),
        length_(stream_->Size()) {}
  uint64_t Length() const { return length_; }
  bool Read(uint64_t offset, uint8_t* buffer, size_t size) {
    // A read that would cross the end fails whole instead of giving a short buffer; comparing size
    // with length_ - offset cannot overflow the way offset + size could.
    if (offset > length_ || size > length_ - offset) return false;
    return stream_->ReadAt(offset, buffer, size) == size;
  }

 private:
  std::unique_ptr<platform::TFileStream> stream_;
  uint64_t length_;
};

// Node sizes from the node form, entry sizes from the tag's stored geometry, and the page bound
// the walk must stay under.
struct TTagLayout {
  bool mdx;
  uint32_t block;
  int node_header;
  int entry_header;
  int key_length;
  int entry_length;
  int max_entries;
  int64_t first_page;
  int64_t page_limit;  // nodes lie below this page
};

// Walks one tag's tree and records every problem in out_. keys_ and records_ end up holding the
// leaf entries in tree order, and CheckRecords relies on that order.
class TTreeCheck {
 public:
  TTreeCheck(TReader& reader, const TTagLayout& layout, const TKeyOrder& order, bool one_per_key,
             TTagCheck& out)
      : reader_(reader), layout_(layout), order_(order), one_per_key_(one_per_key), out_(out) {}

  // An empty leaf only counts as a problem when the tree holds keys elsewhere, since an empty tag
  // is one empty root leaf. A walk that reaches no leaf reports depth 0.
  void Run(int64_t root) {
    Visit(root, 0);
    if (!keys_.empty() && empty_nodes_ > 0)
      Problem(Num(empty_nodes_) + " empty node(s) still linked into the tree");
    out_.keys = static_cast<int64_t>(records_.size());
    out_.depth = leaf_depth_ + 1;
  }

  const std::vector<uint8_t>& Keys() const { return keys_; }
  const std::vector<uint32_t>& Records() const { return records_; }
  // Keys are stored back to back at key_length each, indexed like records_.
  const uint8_t* KeyAt(size_t i) const {
    return keys_.data() + i * static_cast<size_t>(layout_.key_length);
  }

  void Problem(const std::string& text) {
    if (out_.problems.size() < kProblemLimit) {
      out_.problems.push_back(text);
    } else {
      ++out_.more_problems;
    }
  }

 private:
  // The first four bytes of an .mdx entry serve as both child page and record number. A
  // single-index entry has the child page at offset 0 and the record at offset 4, so child only
  // matters for that form.
  uint32_t Number(const std::vector<uint8_t>& block, int k, bool child) const {
    const uint8_t* entry = block.data() + layout_.node_header + k * layout_.entry_length;
    if (layout_.mdx || child) return GetLE32(entry);
    return GetLE32(entry + 4);
  }
  const uint8_t* Key(const std::vector<uint8_t>& block, int k) const {
    return block.data() + layout_.node_header + k * layout_.entry_length + layout_.entry_header;
  }

  // Answers the index of the last key stored below the page, or -1 when there is none.
  int64_t Visit(int64_t page, int depth) {
    const std::string where = "page " + Num(page);
    // The node's whole block must lie between the first node page and page_limit. For example, a
    // two-page block at page 9 with a limit of 10 is refused, since 9 + 2 > 10.
    if (page < layout_.first_page ||
        page + static_cast<int64_t>(layout_.block / kPage) > layout_.page_limit) {
      Problem(where + " lies outside the file's allocated pages");
      return -1;
    }
    // A page met twice, as a shared child or a cycle, is reported and not walked again, which also
    // stops endless recursion.
    if (!seen_.insert(page).second) {
      Problem(where + " is reached more than once");
      return -1;
    }
    // The buffer has zero padding past the bytes read, so entry reads near the block's end stay
    // inside it.
    std::vector<uint8_t> block(layout_.block + 128, 0);
    if (!reader_.Read(static_cast<uint64_t>(page) * kPage, block.data(), layout_.block)) {
      Problem(where + " lies beyond the end of the file");
      return -1;
    }
    const uint32_t wide = GetLE32(block.data());
    // The .mdx count is 16 bits. The single-index count is 32 bits, clamped so it converts to int
    // without turning negative.
    const int n = layout_.mdx ? GetLE16(block.data())
                              : static_cast<int>(std::min<uint32_t>(wide, 0x7FFFFFFF));
    // A count above the node's capacity would index entries past the block, so the node is
    // abandoned before any entry is read.
    if (n > layout_.max_entries) {
      Problem(where + ": " + Num(n) + " entries in a node of " + Num(layout_.max_entries));
      return -1;
    }
    // The number after the last key names the rightmost child of a branch; a full branch
    // written by another program may end with it at the very end of the block.
    const size_t after_last = static_cast<size_t>(layout_.node_header) +
                              static_cast<size_t>(n) * static_cast<size_t>(layout_.entry_length);
    // In an .mdx branch the full 32-bit word must fit the capacity, and a four-byte child page
    // must fit after the last entry and be nonzero. A single-index node is a branch when its first
    // entry's child page is nonzero.
    const bool branch = layout_.mdx
                            ? wide <= static_cast<uint32_t>(layout_.max_entries) &&
                                  after_last + 4 <= layout_.block && Number(block, n, true) != 0
                            : Number(block, 0, true) != 0;
    if (!branch) {
      // The first leaf reached fixes the expected depth; every later leaf is compared with it.
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (leaf_depth_ != depth)
        Problem(where + ": a leaf at depth " + Num(depth + 1) + ", others at " +
                Num(leaf_depth_ + 1));
      if (n == 0) ++empty_nodes_;
      int64_t last = -1;
      for (int k = 0; k < n; ++k) {
        const uint8_t* key = Key(block, k);
        // Each key is compared with the last key collected, across leaf boundaries, so order and
        // duplicates are checked over the whole tag.
        if (!keys_.empty()) {
          const int c = order_.Compare(KeyAt(records_.size() - 1), key);
          if (c > 0)
            Problem(where + " entry " + Num(k) + ": key " + ShowKey(key, layout_.key_length) +
                    " is out of order");
          if (c == 0 && one_per_key_)
            Problem(where + " entry " + Num(k) + ": key " + ShowKey(key, layout_.key_length) +
                    " appears again in a unique tag");
        }
        keys_.insert(keys_.end(), key, key + layout_.key_length);
        records_.push_back(Number(block, k, false));
        last = static_cast<int64_t>(records_.size()) - 1;
      }
      // The index in records_ of this leaf's last key, or -1 for an empty leaf.
      return last;
    }
    // A keyless branch is still walked: the loop below visits its lone child at k == n.
    if (n == 0) Problem(where + ": a branch with no keys, other programs stop their walks there");
    if (depth + 1 >= kDepthLimit) {
      Problem(where + ": the tree is deeper than " + Num(kDepthLimit) + " levels");
      return -1;
    }
    int64_t last = -1;
    // Children 0..n-1 are keyed entries and child n is the rightmost one. Each keyed entry must
    // equal the last key collected under its child, and last comes from the rightmost child that
    // gave keys.
    for (int k = 0; k <= n; ++k) {
      const int64_t below = Visit(Number(block, k, true), depth + 1);
      if (below >= 0) last = below;
      if (k == n) break;
      // A negative answer means the child was empty or could not be walked.
      if (below < 0) {
        Problem(where + " entry " + Num(k) + ": no keys below a keyed entry");
      } else if (order_.Compare(Key(block, k), KeyAt(static_cast<size_t>(below))) != 0) {
        Problem(where + " entry " + Num(k) + ": key " + ShowKey(Key(block, k), layout_.key_length) +
                " differs from the last key below it " +
                ShowKey(KeyAt(static_cast<size_t>(below)), layout_.key_length));
      }
    }
    return last;
  }

  TReader& reader_;
  const TTagLayout& layout_;
  const TKeyOrder& order_;
  bool one_per_key_;
  TTagCheck& out_;
  // Pages already visited, for the repeat check.
  std::unordered_set<int64_t> seen_;
  std::vector<uint8_t> keys_;
  std::vector<uint32_t> records_;
  // Stays -1 until the first leaf is met.
  int leaf_depth_ = -1;
  int64_t empty_nodes_ = 0;
};

// Decimal keys hold the same number to 15 significant digits: programs differ in the digits
// they keep beyond those (the binary fraction of 46214.85 gives 4621484999999999...).
bool SameDecimalValue(const TKeyOrder& order, const uint8_t* a, const uint8_t* b) {
  // Other orders return false, so their keys must match exactly.
  if (order.kind != TKeyOrder::Kind::kDecimal) return false;
  const double x = DecodeDecimalKey(a), y = DecodeDecimalKey(b);
  // This is a relative tolerance: for 46214.85 it allows a difference of about 5e-15 * 46214.85 ≈
  // 2.3e-10.
  return std::fabs(x - y) <= 5e-15 * std::max(std::fabs(x), std::fabs(y));
}

// The length of a text expression's result, or 0 when it cannot be prepared.
int ResultLength(dbf::TDbfFile& table, const std::string& expression_text) {
  // A failure to build or prepare the expression answers 0, the same as no usable length.
  try {
    std::unique_ptr<TKeyExpression> expression = MakeKeyExpression(table);
    expression->Prepare(expression_text);
    return expression->KeyResultLength();
  } catch (const std::exception&) {
    return 0;
  }
}

// Compares every record's key with the tree's entries.
void CheckRecords(dbf::TDbfFile& table, const std::string& expression_text,
                  const std::string& filter_text, const TKeyForm& form, const TKeyOrder& order,
                  uint8_t flags, TTreeCheck& tree) {
  // Any setup failure is reported once and ends the comparison for this tag.
  std::unique_ptr<TKeyExpression> expression;
  try {
    expression = MakeKeyExpression(table);
    expression->Prepare(expression_text);
  } catch (const std::exception& error) {
    tree.Problem(std::string("the key expression cannot be used: ") + error.what());
    return;
  }
  // Text keys are as long as the expression's result: another length in the header cuts or
  // pads every key, and the tree keeps an order the records do not give.
  if (form.key_type == 'C' && form.key_length != expression->KeyResultLength()) {
    tree.Problem("the key length " + Num(form.key_length) + " is not the length " +
                 Num(expression->KeyResultLength()) + " of the key expression's result");
    return;
  }
  std::unique_ptr<TKeyExpression> filter;
  if (!filter_text.empty()) {
    try {
      filter = MakeKeyExpression(table);
      filter->Prepare(filter_text);
    } catch (const std::exception& error) {
      tree.Problem(std::string("the FOR condition cannot be used: ") + error.what());
      return;
    }
    // The FOR condition must give a logical result, because acceptance reads its first result
    // byte.
    if (filter->ResultKind() != TKeyExpression::TResultKind::kBoolean) {
      tree.Problem("the FOR condition is not a logical expression");
      return;
    }
  }
  // The distinct flag wins: a tag with both flags is treated as distinct, not unique.
  const bool distinct = (flags & tag_header::kFlagDistinct) != 0;
  const bool unique = !distinct && (flags & tag_header::kFlagUnique) != 0;
  const std::vector<uint32_t>& records = tree.Records();
  const int64_t count = table.RecordCount();
  const size_t length = static_cast<size_t>(form.key_length);

  // Positions of the tree's entries, ordered by record number. The stable sort keeps a record's
  // entries in tree order, and the record loop then takes each record's entries as one run through
  // next.
  std::vector<uint32_t> by_record(records.size());
  for (size_t i = 0; i < by_record.size(); ++i) by_record[i] = static_cast<uint32_t>(i);
  std::stable_sort(by_record.begin(), by_record.end(),
                   [&](uint32_t a, uint32_t b) { return records[a] < records[b]; });
  size_t next = 0;
  // Record number 0 names no record; such entries sort first and are reported here.
  while (next < by_record.size() && records[by_record[next]] < 1) {
    tree.Problem("an entry names record " + Num(records[by_record[next]]));
    ++next;
  }
  // Lower-bound binary search over keys in tree order, answering whether any entry holds a key
  // equal to the given one. It depends on the tree's keys being sorted.
  auto held_by_other = [&](const uint8_t* key) {
    size_t low = 0, high = records.size();
    while (low < high) {
      size_t mid = (low + high) / 2;
      if (order.Compare(tree.KeyAt(mid), key) < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low < records.size() && order.Compare(tree.KeyAt(low), key) == 0;
  };

  std::vector<uint8_t> image(table.RecordSize(), 0);
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  std::string scratch;
  table.BeginWalk();
  // Entries [first, next) are those naming record r; an empty range means the tag holds none.
  for (int64_t r = 1; r <= count; ++r) {
    size_t first = next;
    while (next < by_record.size() && records[by_record[next]] == r) ++next;
    const size_t entries = next - first;
    // The cursor has already moved past this record's entries, so an unreadable record's entries
    // are left unchecked.
    if (table.ReadRecordAhead(r, image.data()) < static_cast<int>(image.size())) {
      tree.Problem("record " + Num(r) + " cannot be read");
      continue;
    }
    const bool deleted = image[0] == '*';
    if (filter) {
      // A null result, a zero first byte or an exception all leave the record rejected.
      bool accepts = false;
      try {
        const uint8_t* value = filter->Evaluate(image.data());
        accepts = value != nullptr && value[0] != 0;
      } catch (const std::exception&) {
        // As the index file does: a condition failing on a record does not accept it.
      }
      if (!accepts) {
        if (entries > 0)
          tree.Problem("record " + Num(r) + " is in the tag but its FOR condition excludes it");
        continue;
      }
    }
    BuildRecordKey(*expression, form, image.data(), key.data(), scratch);
    // Every stored entry for the record is compared with the built key. Decimal keys may differ
    // beyond 15 significant digits.
    for (size_t i = first; i < next; ++i) {
      const uint8_t* stored = tree.KeyAt(by_record[i]);
      if (order.Compare(stored, key.data()) != 0 && !SameDecimalValue(order, stored, key.data()))
        tree.Problem("record " + Num(r) + " is stored with key " +
                     ShowKey(stored, form.key_length) + " but its record gives " +
                     ShowKey(key.data(), form.key_length));
    }
    // Missing records are never reported for a unique tag. For a distinct tag, a missing record is
    // excused when another entry holds the same key.
    if (entries > 1) {
      tree.Problem("record " + Num(r) + " appears " + Num(static_cast<int64_t>(entries)) +
                   " times");
    } else if (distinct && deleted) {
      if (entries == 1) tree.Problem("deleted record " + Num(r) + " is in a distinct tag");
    } else if (entries == 0 && !unique) {
      // A unique tag keeps no entry for a record whose key another record held when it came.
      if (!distinct || !held_by_other(key.data()))
        tree.Problem("record " + Num(r) + " is missing (key " +
                     ShowKey(key.data(), form.key_length) + ")");
    }
  }
  (void)length;
  // Entries left over name records past the table's count.
  while (next < by_record.size()) {
    tree.Problem("an entry names record " + Num(records[by_record[next]]) + " beyond the table's " +
                 Num(count) + " records");
    ++next;
  }
}

// Builds the tag's layout and key order from its stored header, walks its tree, then compares its
// entries with the records. A tag with unsound geometry is not walked at all.
void CheckTag(TReader& reader, dbf::TDbfFile& table, bool mdx, const uint8_t* header,
              int64_t page_limit, const dbf::TCollation& collation, TTagCheck& out) {
  using namespace tag_header;
  const TNodeForm node_form{mdx};
  const TTagGeometry geometry = StoredGeometry(header);
  TTagLayout layout{mdx,
                    node_form.BlockSize(),
                    node_form.NodeHeaderSize(),
                    node_form.EntryHeaderSize(),
                    geometry.key_length,
                    geometry.entry_length,
                    geometry.max_entries,
                    node_form.FirstNodePage(),
                    page_limit};
  const char key_type = static_cast<char>(header[kKeyTypeByte]);
  const bool date = key_type == 'D';
  const bool numeric = key_type == 'N' || key_type == 'F';
  if (key_type != 'C' && !numeric && !date)
    out.problems.push_back("unknown key type " + Num(header[kKeyTypeByte]));
  if (!SoundGeometry(geometry, key_type, node_form)) {
    out.problems.push_back("inconsistent key geometry: key length " + Num(layout.key_length) +
                           ", entry length " + Num(layout.entry_length) + ", " +
                           Num(layout.max_entries) + " entries per node");
    return;
  }
  // A page counter past the limit is reported, but the walk goes on within page_limit.
  const int64_t page_counter = GetLE32(header + kPageCounterLong);
  if (page_counter > page_limit)
    out.problems.push_back("the tag's page counter " + Num(page_counter) +
                           " lies beyond the file's " + Num(page_limit) + " pages");
  out.expression = ExpressionOf(header);
  out.filter = FilterOf(header, node_form);

  TKeyOrder order;
  // Text keys use text order. Non-date .mdx keys use decimal order and all other keys double
  // order; only .mdx tags take the file's collation.
  order.kind = key_type == 'C' ? TKeyOrder::Kind::kText
               : mdx && !date  ? TKeyOrder::Kind::kDecimal
                               : TKeyOrder::Kind::kDouble;
  order.descending = (header[kKeyFlagsByte] & kFlagDescending) != 0;
  order.key_length = layout.key_length;
  order.collation = mdx ? collation : dbf::TCollation{};

  // Both the distinct and the unique flag forbid equal keys in the tree.
  TTreeCheck tree(reader, layout, order,
                  (header[kKeyFlagsByte] & (kFlagDistinct | kFlagUnique)) != 0, out);
  tree.Run(GetLE32(header + kRootLong));
  // With zero-length keys there is nothing to compare with the records.
  if (layout.key_length == 0) {
    // No key can be compared with the records; a text expression that gives text still says
    // how long the keys should be.
    const int result_length = key_type == 'C' ? ResultLength(table, out.expression) : 0;
    if (result_length > 0) {
      tree.Problem("the key length 0 is not the length " + Num(result_length) +
                   " of the key expression's result");
    }
    return;
  }
  TKeyForm form{key_type, layout.key_length, mdx, table.UseCodePage()};
  CheckRecords(table, out.expression, out.filter, form, order, header[kKeyFlagsByte], tree);
}

}  // namespace

// Problems of the file as a whole go to result.problems; each tag's problems go to its own
// TTagCheck.
TIndexCheck CheckIndexFile(dbf::TDbfFile& table, const std::string& file_name) {
  TIndexCheck result;
  // What this process has not written yet would look like damage.
  for (const auto& open : table.IndexFiles()) {
    auto* file = dynamic_cast<TIndexFile*>(open.get());
    if (file && file->IsOpen() && file->FileName() == file_name) file->Flush();
  }
  std::unique_ptr<TReader> reader;
  try {
    reader = std::make_unique<TReader>(file_name);
  } catch (const std::exception& error) {
    result.problems.push_back(std::string("cannot open the index file: ") + error.what());
    return result;
  }
  // The form is chosen from the file extension, compared in upper case.
  const bool mdx = platform::Utf8UpperCase(platform::ExtractFileExt(file_name)) == ".MDX";
  // A partial trailing page does not count as a page.
  const uint64_t file_pages = reader->Length() / kPage;

  if (!mdx) {
    std::vector<uint8_t> header(kNdxBlockSize, 0);
    if (!reader->Read(0, header.data(), header.size())) {
      result.problems.push_back("the file is shorter than its header");
      return result;
    }
    TTagCheck& tag = result.tags.emplace_back();
    tag.name = platform::ExtractFileName(file_name);
    // The single-index header's page counter is the next free page: it must lie within the file,
    // and the walk is limited to the smaller of the two.
    const int64_t counter = GetLE32(&header[tag_header::kPageCounterLong]);
    if (counter < 1 || static_cast<uint64_t>(counter) > file_pages)
      result.problems.push_back("the next free page " + Num(counter) + " lies outside the file's " +
                                Num(static_cast<int64_t>(file_pages)) + " pages");
    CheckTag(*reader, table, false, header.data(),
             std::min<int64_t>(counter, static_cast<int64_t>(file_pages)), dbf::TCollation{}, tag);
    return result;
  }

  using namespace file_header;
  std::vector<uint8_t> header(kMdxHeaderSize, 0);
  if (!reader->Read(0, header.data(), header.size())) {
    result.problems.push_back("the file is shorter than its 2048-byte header");
    return result;
  }
  // The walk's page limit is the smaller of the stored page count and the file's actual pages.
  const int64_t page_count = GetLE32(&header[kPageCountLong]);
  if (page_count < kMdxHeaderPages || static_cast<uint64_t>(page_count) > file_pages)
    result.problems.push_back("the page count " + Num(page_count) + " lies outside the file's " +
                              Num(static_cast<int64_t>(file_pages)) + " pages");
  const int64_t page_limit = std::min<int64_t>(page_count, static_cast<int64_t>(file_pages));
  // A version byte of 3 selects tag format 7 and any other value format 4; the format sets the
  // descriptor layout and the tag table's capacity.
  const int tag_format = header[kVersionByte] == 3 ? 7 : 4;
  const int descriptor_size = header[kDescriptorSizeByte];
  // A descriptor size below the least the format needs leaves the tag table unreadable, so the
  // whole file check stops.
  if (descriptor_size < LeastDescriptorSize(tag_format)) {
    result.problems.push_back("descriptor size " + Num(descriptor_size) + " is too small");
    return result;
  }
  const int max_tags = TagTableCapacity(descriptor_size, tag_format);
  // Too many tags in use is reported, then clamped so that descriptor reads stay inside the table.
  int tags = GetLE16(&header[kTagsInUseWord]);
  if (tags > max_tags) {
    result.problems.push_back(Num(tags) + " tags in use, but the tag table holds " + Num(max_tags));
    tags = max_tags;
  }
  // A mismatch is reported when both sides name a language. The index's language is used before
  // the table's, and an unknown one falls back to the default collation.
  const int table_language = TableLanguageOf(table);
  const int index_language = header[kLanguageByte];
  if (table_language != 0 && index_language != 0 && table_language != index_language)
    result.problems.push_back("the index's language driver " + Num(index_language) +
                              " differs from the table's " + Num(table_language));
  const int language = index_language != 0 ? index_language : table_language;
  const dbf::TCollation collation =
      language == 0 ? dbf::TCollation{} : dbf::CollationOf(language).value_or(dbf::TCollation{});

  for (int i = 0; i < tags; ++i) {
    const TTagDescriptorView descriptor =
        DescriptorAt(std::span<const uint8_t>(header), tag_format, i);
    TTagCheck& tag = result.tags.emplace_back();
    tag.name = descriptor.Name();
    const int64_t header_page = descriptor.HeaderPage();
    std::vector<uint8_t> tag_block(kMdxBlockSize, 0);
    // A header page that is too low, does not fit whole below the limit, or cannot be read skips
    // that tag only.
    if (header_page < TNodeForm{true}.FirstNodePage() ||
        header_page + kMdxBlockPages > page_limit ||
        !reader->Read(static_cast<uint64_t>(header_page) * kPage, tag_block.data(),
                      tag_block.size())) {
      tag.problems.push_back("the tag header page " + Num(header_page) + " lies outside the file");
      continue;
    }
    if (descriptor.KeyType() != tag_block[tag_header::kKeyTypeByte])
      tag.problems.push_back("the key type of the descriptor and of the tag header differ");
    // An exception while checking one tag is recorded on that tag, and the remaining tags are
    // still checked.
    try {
      CheckTag(*reader, table, true, tag_block.data(), page_limit, collation, tag);
    } catch (const std::exception& error) {
      tag.problems.push_back(std::string("cannot be checked: ") + error.what());
    }
  }
  return result;
}

}  // namespace xdbf::index
