/*
 * Converts text between the program's UTF-8 and numbered code pages with ICU. FindCodePage loads a
 * page on first use by trying ICU names in order, keeps it for the program's life and memoises it
 * per thread. A single-byte page also gets a SingleByteTable built from its converter, so
 * converting it is table lookups; multi-byte pages stream through per-thread ICU converters. The
 * public functions choose one of these paths, and leave bytes unchanged when the page is not
 * installed or its converters do not open. NextCodePoint follows ICU's rule for ill-formed UTF-8,
 * so both paths give the same replacements.
 */
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace xdbf::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Lets unique_ptr close the converter with ucnv_close when it is dropped.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's default substitutes U+001A for some unmapped multi-byte input; U+FFFD is the honest
// answer, and the same for every code page.
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kReplacementUnit = 0xFFFD;
  *error = U_ZERO_ERROR;
  // Clearing the error lets conversion go on past the bad input, writing one U+FFFD unit for it.
  ucnv_cbToUWriteUChars(args, &kReplacementUnit, 1, 0, error);
}

// Errors from both setters collect in error, and any failure drops the converter. The '?'
// substitution string is what FirstUnstorableCharacter tests for.
ConverterPtr OpenConverter(const std::string& icu_name) {
  UErrorCode error = U_ZERO_ERROR;
  ConverterPtr converter(ucnv_open(icu_name.c_str(), &error));
  if (U_FAILURE(error) || !converter) return nullptr;
  ucnv_setToUCallBack(converter.get(), ToUnicodeReplacement, nullptr, nullptr, nullptr, &error);
  ucnv_setSubstString(converter.get(), u"?", 1, &error);
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

// Code pages found more surely by ICU's own name than by "windows-N", "ibm-N" or "cpN".
const char* ExtraIcuName(int code_page) {
  // LoadCodePage tries these names before the generic prefixes.
  switch (code_page) {
    case 10000:
      return "macintosh";
    case 10006:
      return "x-mac-greek";
    case 10007:
      return "x-mac-cyrillic";
    case 10029:
      return "x-mac-centraleurroman";
    case 10081:
      return "x-mac-turkish";
    case 28591:
      return "ISO-8859-1";
    default:
      return nullptr;
  }
}

// Decodes one code point and advances past it. An ill-formed sequence gives -1 and is skipped
// by its maximal well-formed prefix, the rule ICU follows, so both paths give the same '?'s.
int32_t NextCodePoint(std::string_view text, size_t& i) {
  // The caller ensures i is within text; bytes below 0x80 are returned as they are.
  const auto lead = static_cast<uint8_t>(text[i++]);
  if (lead < 0x80) return lead;
  // Bytes 0x80..0xC1 and bytes above 0xF4 cannot start a sequence; they take one byte and give -1.
  if (lead < 0xC2 || lead > 0xF4) return -1;
  int trail_count;
  int32_t code_point;
  uint8_t low = 0x80, high = 0xBF;
  if (lead < 0xE0) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead < 0xF0) {
    trail_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else {
    trail_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  }
  // Only the first trail byte uses the narrowed range. A rejected trail byte is not consumed: E2
  // 41 gives -1 after E2 alone, and the next call returns 'A'.
  for (int k = 0; k < trail_count; ++k) {
    if (i >= text.size()) return -1;
    const auto trail = static_cast<uint8_t>(text[i]);
    if (trail < low || trail > high) return -1;
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (trail & 0x3F);
    ++i;
  }
  // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  return code_point;
}

// Writes 1 to 4 bytes and answers the count; for example, U+20AC gives E2 82 AC.
uint8_t EncodeUtf8(char32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// A single-byte code page as plain tables, so that converting a record costs table lookups,
// not ICU calls.
struct SingleByteTable {
  // Each UTF-8 form is padded to four bytes, so it can be copied at a fixed size. Code points
  // below 0x800 map back by direct index, and higher ones by binary search of high_reverse.
  std::array<char32_t, 256> code_points{};
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> utf8_length{};
  std::array<int16_t, 0x800> low_reverse{};                // code point -> byte, -1 none
  std::vector<std::pair<char32_t, uint8_t>> high_reverse;  // sorted by code point
  // The page's own byte for '?', used for anything unmappable; it stays '?' when the page has
  // none.
  char question_mark = '?';

  int ByteOf(char32_t code_point) const {
    if (code_point < low_reverse.size()) return low_reverse[code_point];
    auto it = std::lower_bound(high_reverse.begin(), high_reverse.end(),
                               std::pair<char32_t, uint8_t>(code_point, 0));
    return it != high_reverse.end() && it->first == code_point ? it->second : -1;
  }
  char ByteOrQuestionMark(char32_t code_point) const {
    int byte = ByteOf(code_point);
    return byte >= 0 ? static_cast<char>(byte) : question_mark;
  }
};

// The converter is reset before each byte, so nothing left from the previous byte affects the
// next. A failed or empty decode leaves U+FFFD; U16_NEXT joins a surrogate pair into one code
// point.
std::unique_ptr<const SingleByteTable> BuildTable(UConverter* converter) {
  auto table = std::make_unique<SingleByteTable>();
  for (int byte = 0; byte < 256; ++byte) {
    const char in = static_cast<char>(byte);
    UChar units[4];
    UErrorCode error = U_ZERO_ERROR;
    ucnv_reset(converter);
    int32_t count = ucnv_toUChars(converter, units, 4, &in, 1, &error);
    char32_t code_point = kReplacement;
    if (U_SUCCESS(error) && count > 0 && count <= 4) {
      int32_t k = 0;
      UChar32 decoded;
      U16_NEXT(units, k, count, decoded);
      if (decoded >= 0) code_point = static_cast<char32_t>(decoded);
    }
    table->code_points[byte] = code_point;
  }
  // IBM's DOS tables swap 0x1A, 0x1C and 0x7F; Windows keeps control bytes as they are, and so
  // must we, or a DOS table would change bytes that every other program leaves alone.
  bool ascii_based = true;
  // The page counts as ASCII-based only if every byte 0x20..0x7E decodes to itself.
  for (int byte = 0x20; byte < 0x7F; ++byte)
    ascii_based = ascii_based && table->code_points[byte] == static_cast<char32_t>(byte);
  if (ascii_based) {
    for (int byte = 0; byte < 0x20; ++byte) table->code_points[byte] = byte;
    table->code_points[0x7F] = 0x7F;
  }
  table->low_reverse.fill(-1);
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t code_point = table->code_points[byte];
    table->utf8_length[byte] = EncodeUtf8(code_point, table->utf8[byte].data());
    if (code_point == kReplacement) continue;  // an undefined byte has no way back
    if (code_point < table->low_reverse.size()) {
      // Bytes are visited upward and a filled slot is kept, so the lowest byte wins.
      if (table->low_reverse[code_point] < 0) table->low_reverse[code_point] = byte;
    } else {
      table->high_reverse.emplace_back(code_point, byte);
    }
  }
  // Where two bytes give one character, the lower byte is the way back.
  std::stable_sort(table->high_reverse.begin(), table->high_reverse.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  table->high_reverse.erase(
      std::unique(table->high_reverse.begin(), table->high_reverse.end(),
                  [](const auto& a, const auto& b) { return a.first == b.first; }),
      table->high_reverse.end());
  // This lookup works only now that high_reverse is sorted.
  int question_mark = table->ByteOf(U'?');
  if (question_mark >= 0) table->question_mark = static_cast<char>(question_mark);
  return table;
}

// A page that no name opened is kept with installed false, so it is not loaded again; FindCodePage
// answers null for it.
struct CodePage {
  int number = 0;
  std::string icu_name;
  bool installed = false;
  std::unique_ptr<const SingleByteTable> table;  // null for a multi-byte code page
};

// The first name that opens wins. A converter whose largest character is one byte gets a table;
// otherwise table stays null.
std::unique_ptr<CodePage> LoadCodePage(int number) {
  auto page = std::make_unique<CodePage>();
  page->number = number;
  std::vector<std::string> names;
  if (const char* extra = ExtraIcuName(number)) names.emplace_back(extra);
  for (const char* prefix : {"windows-", "ibm-", "cp"})
    names.push_back(prefix + std::to_string(number));
  for (const std::string& name : names) {
    ConverterPtr converter = OpenConverter(name);
    if (!converter) continue;
    page->icu_name = name;
    page->installed = true;
    if (ucnv_getMaxCharSize(converter.get()) == 1) page->table = BuildTable(converter.get());
    break;
  }
  return page;
}

// The installed code page, or null. Pages are built once and never freed, so pointers stay
// valid; a small per-thread memo keeps the mutex off the path of repeated conversions (two
// pages at a time when converting between code pages).
const CodePage* FindCodePage(int number) {
  // Zero or negative numbers answer null without any lookup.
  if (number <= 0) return nullptr;
  struct Memo {
    int number = 0;
    const CodePage* page = nullptr;
  };
  // Four entries are filled round robin, so a fifth page overwrites the oldest. Null results for
  // uninstalled pages are memoised as well.
  thread_local std::array<Memo, 4> memo;
  thread_local size_t next_memo = 0;
  for (const Memo& entry : memo)
    if (entry.number == number) return entry.page;
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  std::lock_guard lock(mutex);
  // operator[] creates an empty slot the first time, and it is filled under the lock, so each page
  // is loaded once.
  std::unique_ptr<CodePage>& slot = pages[number];
  if (!slot) slot = LoadCodePage(number);
  Memo& entry = memo[next_memo++ % memo.size()];
  entry = {number, slot->installed ? slot.get() : nullptr};
  return entry.page;
}

// ICU converters keep state, so each thread has its own.
UConverter* ThreadConverter(const std::string& icu_name) {
  // Converters are closed when the thread ends. A name that fails to open leaves its slot null and
  // is tried again on the next call.
  thread_local std::map<std::string, ConverterPtr> converters;
  ConverterPtr& slot = converters[icu_name];
  if (!slot) slot = OpenConverter(icu_name);
  return slot.get();
}

// Streams through ICU's UTF-16 pivot; both sides are multi-byte capable.
void ConvertWithIcu(UConverter* to, UConverter* from, std::string_view in, std::string& out) {
  // Empty input writes nothing and leaves out unchanged.
  if (in.empty()) return;
  std::array<UChar, 1024> pivot;
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* source = in.data();
  size_t written = out.size();
  // Room starts at twice the input plus 16. On overflow the buffer doubles, and convertEx resumes
  // from its advanced source and pivot pointers; only the first call resets the converters.
  out.resize(written + in.size() * 2 + 16);
  bool reset = true;
  for (;;) {
    // The target is recomputed each pass, because resizing may move the string's data.
    char* target = out.data() + written;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), reset,
                   true, &error);
    reset = false;
    written = target - out.data();
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    out.resize(out.size() * 2);
  }
  out.resize(written);
}

// Two passes: the first sums the UTF-8 lengths, the second copies each fixed four-byte form and
// advances by its true length.
void SingleByteToUtf8(const SingleByteTable& table, std::string_view bytes, std::string& out) {
  size_t total = 0;
  for (char byte : bytes) total += table.utf8_length[static_cast<uint8_t>(byte)];
  const size_t start = out.size();
  out.resize(start + total + 4);  // slack: every sequence is copied as four bytes
  char* target = out.data() + start;
  for (char byte : bytes) {
    const auto index = static_cast<uint8_t>(byte);
    std::memcpy(target, table.utf8[index].data(), 4);
    target += table.utf8_length[index];
  }
  // Drops the slack left by the four-byte copies.
  out.resize(start + total);
}

void Utf8ToSingleByte(const SingleByteTable& table, std::string_view utf8, std::string& out) {
  const size_t start = out.size();
  out.resize(start + utf8.size());  // never more bytes than the UTF-8 text has
  char* target = out.data() + start;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    if (byte < 0x80) {
      // ASCII still goes through low_reverse, since a page that is not ASCII-based may map these
      // characters elsewhere or not at all.
      const int mapped = table.low_reverse[byte];
      *target++ = mapped >= 0 ? static_cast<char>(mapped) : table.question_mark;
      ++i;
      continue;
    }
    // Each ill-formed prefix gives one question mark.
    const int32_t code_point = NextCodePoint(utf8, i);
    *target++ = code_point < 0 ? table.question_mark
                               : table.ByteOrQuestionMark(static_cast<char32_t>(code_point));
  }
  out.resize(target - out.data());
}

}  // namespace

bool IsCodePageInstalled(int code_page) {
  return FindCodePage(code_page) != nullptr;
}

const std::vector<int>& InstalledCodePages() {
  // Built once on first call; it keeps only the candidates that load, in candidate order.
  static const std::vector<int> installed = [] {
    std::vector<int> candidates = {437, 620, 708, 720, 737, 775, 850, 852, 855, 857, 858};
    for (int page = 860; page <= 869; ++page) candidates.push_back(page);
    for (int page : {874, 895, 932, 936, 949, 950}) candidates.push_back(page);
    for (int page = 1250; page <= 1258; ++page) candidates.push_back(page);
    for (int page : {10000, 10006, 10007, 10029, 10079, 10081, 20866, 21866})
      candidates.push_back(page);
    for (int page = 28591; page <= 28599; ++page) candidates.push_back(page);
    candidates.push_back(28605);
    std::vector<int> result;
    for (int page : candidates)
      if (IsCodePageInstalled(page)) result.push_back(page);
    return result;
  }();
  return installed;
}

void AppendCodePageToUtf8(int code_page, std::string_view bytes, std::string& out) {
  const CodePage* page = FindCodePage(code_page);
  if (!page) {
    out.append(bytes);
  } else if (page->table) {
    SingleByteToUtf8(*page->table, bytes, out);
  } else {
    UConverter* from = ThreadConverter(page->icu_name);
    UConverter* to = ThreadConverter("UTF-8");
    if (from && to) {
      ConvertWithIcu(to, from, bytes, out);
    } else {
      out.append(bytes);
    }
  }
}

void AppendUtf8ToCodePage(int code_page, std::string_view utf8, std::string& out) {
  const CodePage* page = FindCodePage(code_page);
  if (!page) {
    out.append(utf8);
  } else if (page->table) {
    Utf8ToSingleByte(*page->table, utf8, out);
  } else {
    UConverter* from = ThreadConverter("UTF-8");
    UConverter* to = ThreadConverter(page->icu_name);
    if (from && to) {
      ConvertWithIcu(to, from, utf8, out);
    } else {
      out.append(utf8);
    }
  }
}

// Answers the first character the page cannot hold, as its UTF-8 bytes, or nothing when every
// character fits or the page is not installed.
std::optional<std::string> FirstUnstorableCharacter(int code_page, std::string_view utf8) {
  const CodePage* page = FindCodePage(code_page);
  if (!page) return std::nullopt;
  UConverter* from = page->table ? nullptr : ThreadConverter("UTF-8");
  UConverter* to = page->table ? nullptr : ThreadConverter(page->icu_name);
  if (!page->table && (!from || !to)) return std::nullopt;  // copied unchanged, as converting does
  std::string converted;
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t start = i;
    const int32_t code_point = NextCodePoint(utf8, i);
    if (code_point < 0) return std::string("\xEF\xBF\xBD");
    const std::string_view character = utf8.substr(start, i - start);
    bool stored = false;
    if (page->table) {
      stored = page->table->ByteOf(static_cast<char32_t>(code_point)) >= 0;
    } else {
      // A multi-byte converter substitutes '?' for what it cannot map.
      converted.clear();
      ConvertWithIcu(to, from, character, converted);
      // An input '?' legitimately converts to '?', so it counts as stored.
      stored = code_point == U'?' || converted != "?";
    }
    if (!stored) return std::string(character);
  }
  return std::nullopt;
}

std::string CodePageToUtf8(int code_page, std::string_view bytes) {
  std::string out;
  AppendCodePageToUtf8(code_page, bytes, out);
  return out;
}

std::string Utf8ToCodePage(int code_page, std::string_view utf8) {
  std::string out;
  AppendUtf8ToCodePage(code_page, utf8, out);
  return out;
}

std::string ConvertCodePage(int from_code_page, int to_code_page, std::string_view bytes) {
  const CodePage* from = FindCodePage(from_code_page);
  const CodePage* to = FindCodePage(to_code_page);
  // Converting between the same page, or with either page uninstalled, copies the bytes unchanged.
  if (!from || !to || from == to) return std::string(bytes);
  // Between two single-byte pages each byte maps through its code point, so the length is kept; a
  // character the target lacks becomes its question mark.
  if (from->table && to->table) {
    std::string out(bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      out[i] =
          to->table->ByteOrQuestionMark(from->table->code_points[static_cast<uint8_t>(bytes[i])]);
    return out;
  }
  // Otherwise the text passes through UTF-8.
  return Utf8ToCodePage(to_code_page, CodePageToUtf8(from_code_page, bytes));
}

}  // namespace xdbf::platform
