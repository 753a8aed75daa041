// Output primitives of the xdbf tool: one large output buffer, and the text forms of values in
// JSON, CSV and a readable table. Everything written is valid UTF-8: ill-formed input
// sequences become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace xdbf::tool {

// Collects output and hands it to the file in large writes, so many small pieces cost memory
// copies, not system calls.
class OutputBuffer {
 public:
  static constexpr size_t kChunk = 64 * 1024;

  // Warnings go to `warnings` (standard error).
  explicit OutputBuffer(FILE* file, FILE* warnings = stderr);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for at least n more bytes at Cursor(); Advance(k) then keeps k of them.
  char* Reserve(size_t n) {
    if (data_.size() - size_ < n) Grow(n);
    return data_.data() + size_;
  }
  void Advance(size_t n) { size_ += n; }
  void Append(std::string_view text) {
    char* p = Reserve(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    size_ += text.size();
  }
  void Put(char c) {
    *Reserve(1) = c;
    ++size_;
  }
  void AppendInt(int64_t value);
  // Writes when a chunk is full; call between records.
  void MaybeFlush() {
    if (size_ >= kChunk) Flush();
  }
  // Writes everything; raises std::runtime_error when the file refuses it.
  void Flush();

  // Says that what is printed is not all the files hold, or not as asked for: "xdbf: warning:"
  // and the text, each text once. The tool then exits with its status for a damaged read.
  void WarnDamaged(const std::string& text);
  bool Damaged() const { return !warnings_.empty(); }

 private:
  void Grow(size_t n);

  FILE* file_;
  FILE* warnings_file_;
  std::vector<std::string> warnings_;
  std::vector<char> data_;
  size_t size_ = 0;
};

// The text as a JSON string with its quotes. valid_utf8 promises well-formed UTF-8, which
// skips the check.
void WriteJsonString(OutputBuffer& out, std::string_view text, bool valid_utf8 = false);
// The text as a CSV field, quoted when it holds a comma, quote, CR or LF.
void WriteCsvField(OutputBuffer& out, std::string_view text, bool valid_utf8 = false);

// Well-formed UTF-8 of the text, ill-formed sequences replaced with U+FFFD (appended).
void AppendValidUtf8(std::string_view text, std::string& out);

// Display columns of valid UTF-8 text: wide East Asian characters count two, combining marks
// none, everything else one.
int DisplayWidth(std::string_view utf8);
// Appends the text (valid UTF-8) cut to at most `width` columns, ending in "…" when cut,
// control characters shown as spaces; answers the columns written.
int AppendCutToWidth(std::string_view utf8, int width, std::string& out);

// A decimal number as dBase number fields hold it ("  -1.50", "+3", ".5", "1.") turned into a
// JSON number ("-1.50", "3", "0.5", "1"); "-0" becomes "0". Answers the length written to out
// (which has room for text.size() + 2 bytes), or 0 when the text is not a number.
size_t NormalizeNumber(std::string_view text, char* out);

// Ten-thousandths as a decimal with four decimals: 123400 -> "12.3400". Answers the length
// written to out, which has room for 32 bytes.
size_t CurrencyText(int64_t ten_thousandths, char* out);

void AppendBase64(std::string_view bytes, std::string& out);
// False, with out left in any state, when the text is not base64 (padding optional).
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace xdbf::tool
