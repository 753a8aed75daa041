/*
 * Case-maps and compares expression text in one of three encodings chosen by SetCodePage. UTF-8
 * goes through ICU's root-locale mapping. A single-byte code page uses 256-entry byte tables,
 * built once per code page and cached for the whole process. A multi-byte code page is converted
 * to UTF-8, mapped and converted back. Results land in the five scratch strings, and each caller
 * uses fixed slots so that the views one call needs never share a buffer.
 */
#include "expr/text_rules.h"

#include <unicode/casemap.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/codepage.h"
#include "platform/text_case.h"

namespace xdbf::expr {
namespace {

void MapAscii(std::string& text, bool upper) {
  for (char& c : text) {
    // Only ASCII letters move by 32; the bytes of multi-byte UTF-8 sequences lie outside both
    // ranges and stay intact.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Whole-character case mapping of the root locale into out, reusing its storage.
void MapUtf8(std::string_view text, bool upper, std::string& out) {
  // Pure ASCII needs no ICU. Text too long for ICU's int32 lengths, with room to grow, is also
  // mapped on ASCII letters only.
  if (platform::IsAscii(text) || text.size() > INT32_MAX / 4) {
    out.assign(text);
    MapAscii(out, upper);
    return;
  }
  const auto length = static_cast<int32_t>(text.size());
  const auto map = [&](char* dest, int32_t capacity, UErrorCode& error) {
    return upper ? icu::CaseMap::utf8ToUpper("", 0, text.data(), length, dest, capacity, nullptr,
                                             error)
                 : icu::CaseMap::utf8ToLower("", 0, text.data(), length, dest, capacity, nullptr,
                                             error);
  };
  // Taking the whole current capacity avoids allocating once the buffer has grown, and the 16
  // extra bytes leave room for mappings that lengthen text. Example: an empty buffer and a 10-byte
  // text give a 26-byte buffer.
  out.resize(std::max(out.capacity(), text.size() + 16));
  UErrorCode error = U_ZERO_ERROR;
  int32_t written = map(out.data(), static_cast<int32_t>(out.size()), error);
  // On overflow ICU reports the needed length in written, so one resize and retry is enough.
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(written));
    error = U_ZERO_ERROR;
    written = map(out.data(), static_cast<int32_t>(out.size()), error);
  }
  // When ICU fails, the text is handed back unmapped.
  if (U_FAILURE(error)) {
    out.assign(text);
    return;
  }
  out.resize(static_cast<size_t>(written));
}

// A multi-byte code page has byte pairs that decode to one character.
bool IsMultiByte(int code_page) {
  // Bytes that are not UTF-8 continuation bytes (10xxxxxx) are character starts. In a single-byte
  // code page the pair decodes to two characters, so a single start means the two bytes were read
  // as one character.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(0xA1)};
    const std::string utf8 = platform::CodePageToUtf8(code_page, std::string_view(pair, 2));
    const auto starts = std::count_if(utf8.begin(), utf8.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    if (starts == 1) return true;
  }
  return false;
}

// A byte maps to another byte only when its character's case partner exists in the code page
// as a single character; everything else stays as it is.
std::unique_ptr<TExprTextRules::ByteCase> BuildByteCase(int code_page) {
  auto tables = std::make_unique<TExprTextRules::ByteCase>();
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    tables->upper[byte] = static_cast<unsigned char>(byte);
    tables->lower[byte] = static_cast<unsigned char>(byte);
    const std::string utf8 = platform::CodePageToUtf8(code_page, std::string_view(&c, 1));
    for (bool upper : {true, false}) {
      const std::string mapped =
          upper ? platform::Utf8UpperCase(utf8) : platform::Utf8LowerCase(utf8);
      if (mapped == utf8) continue;
      const std::string back = platform::Utf8ToCodePage(code_page, mapped);
      // A partner that needs several bytes, or a byte that does not convert back to exactly the
      // mapped character, leaves the table entry as the identity.
      if (back.size() != 1 || platform::CodePageToUtf8(code_page, back) != mapped) continue;
      (upper ? tables->upper : tables->lower)[byte] = static_cast<unsigned char>(back[0]);
    }
  }
  return tables;
}

// A code page's case tables, or none for a multi-byte code page; worked out once per code
// page and kept for the whole run.
const TExprTextRules::ByteCase* ByteCaseOf(int code_page) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<TExprTextRules::ByteCase>> cache;
  std::lock_guard lock(mutex);
  // try_emplace leaves a null entry for a multi-byte code page, so that page is not tested again
  // and yields null on every call. Entries are never removed, so the returned pointer stays valid.
  auto [it, added] = cache.try_emplace(code_page);
  if (added && !IsMultiByte(code_page)) it->second = BuildByteCase(code_page);
  return it->second.get();
}

}  // namespace

void TExprTextRules::SetCodePage(int code_page) {
  // An unusable code page falls back to UTF-8 and resets code_page_ to 0, so a later call with a
  // real code page does not take the early return below.
  if (code_page <= 0 || code_page == 65001 || !platform::IsCodePageInstalled(code_page)) {
    kind_ = Kind::kUtf8;
    code_page_ = 0;
    byte_case_ = nullptr;
    return;
  }
  if (code_page == code_page_) return;
  code_page_ = code_page;
  byte_case_ = ByteCaseOf(code_page);
  kind_ = byte_case_ ? Kind::kSingleByte : Kind::kMultiByte;
}

std::string_view TExprTextRules::AsUtf8(std::string_view text, int slot) {
  // UTF-8 text is returned as given, without copying; only raw text uses the slot.
  if (kind_ == Kind::kUtf8) return text;
  std::string& out = scratch_[slot];
  out.clear();
  platform::AppendCodePageToUtf8(code_page_, text, out);
  return out;
}

std::string_view TExprTextRules::MapInto(std::string_view text, bool upper, int to) {
  std::string& out = scratch_[to];
  switch (kind_) {
    case Kind::kUtf8:
      MapUtf8(text, upper, out);
      break;
    case Kind::kSingleByte: {
      out.assign(text);
      const auto& table = upper ? byte_case_->upper : byte_case_->lower;
      for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
      break;
    }
    case Kind::kMultiByte: {
      // Through UTF-8 and back: a trail byte must never be taken for a letter on its own.
      std::string& utf8 = scratch_[4];
      utf8.clear();
      platform::AppendCodePageToUtf8(code_page_, text, utf8);
      std::string& mapped = scratch_[3];
      MapUtf8(utf8, upper, mapped);
      out.clear();
      platform::AppendUtf8ToCodePage(code_page_, mapped, out);
      break;
    }
  }
  return out;
}

std::string_view TExprTextRules::MapCase(std::string_view text, bool upper) {
  return MapInto(text, upper, 0);
}

int TExprTextRules::CompareIgnoreCase(std::string_view a, std::string_view b) {
  // Slots 0 and 1 keep the two converted texts apart. Slot 0 is also MapCase's, so this call ends
  // the life of an earlier MapCase result.
  return platform::CompareTextIgnoreCase(AsUtf8(a, 0), AsUtf8(b, 1));
}

bool TExprTextRules::ContainsIgnoreCase(std::string_view text, std::string_view part) {
  // Slots 1 and 2 hold the two upper-cased texts. An empty mapped part matches at position 0.
  const std::string_view upper_text = MapInto(text, true, 1);
  const std::string_view upper_part = MapInto(part, true, 2);
  return upper_text.find(upper_part) != std::string_view::npos;
}

}  // namespace xdbf::expr
