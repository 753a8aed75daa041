// How an expression cases text and compares it ignoring case.
//
// Text values are UTF-8 (program text, and table text converted to it), or, for a table
// parser that reads text fields raw, bytes in the table's code page. UTF-8 is mapped with
// ICU on whole characters, so no character is split; raw text is mapped with its own code
// page's letters, so a 1251 or 866 table keeps its bytes meaningful.
//
// The scratch buffers keep their size between calls: after the longest text has been seen,
// nothing is allocated any more.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace xdbf::expr {

class TExprTextRules {
 public:
  // 0, 65001, or a code page that converts nothing: the text is UTF-8.
  void SetCodePage(int code_page);
  int CodePage() const { return code_page_; }
  // Whether text is UTF-8, where a position counts characters, not bytes (the table's text
  // has one byte a character, and positions must mean the same on both).
  bool IsUtf8() const { return kind_ == Kind::kUtf8; }

  // The text in upper or lower case; valid until the next call on these rules.
  std::string_view MapCase(std::string_view text, bool upper);
  // Negative, zero or positive; by the user's locale, ignoring case.
  int CompareIgnoreCase(std::string_view a, std::string_view b);
  // Both texts upper-cased, then a byte search for part in text.
  bool ContainsIgnoreCase(std::string_view text, std::string_view part);

  // The 256-entry case tables of a single-byte code page.
  struct ByteCase {
    std::array<unsigned char, 256> upper;
    std::array<unsigned char, 256> lower;
  };

 private:
  enum class Kind { kUtf8, kSingleByte, kMultiByte };

  // Into scratch_[slot]: the text as UTF-8 (raw text is converted).
  std::string_view AsUtf8(std::string_view text, int slot);
  // Into scratch_[to]: the text case-mapped in this code page's encoding.
  std::string_view MapInto(std::string_view text, bool upper, int to);

  Kind kind_ = Kind::kUtf8;
  int code_page_ = 0;
  const ByteCase* byte_case_ = nullptr;
  std::array<std::string, 5> scratch_;
};

}  // namespace xdbf::expr
