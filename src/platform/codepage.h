// Code pages in Windows numbering and their conversion to and from UTF-8, through ICU.
//
// A code page that is 0 or not installed converts nothing: its bytes are copied unchanged.
// A character the target code page cannot hold becomes '?', and so does every ill-formed
// UTF-8 sequence. A byte the source code page does not define becomes U+FFFD.
// All functions are safe to call from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xdbf::platform {

// True when ICU has a converter for the code page.
bool IsCodePageInstalled(int code_page);

// The Windows, DOS, Mac and ISO code pages that ICU can convert, ascending; computed once.
const std::vector<int>& InstalledCodePages();

std::string CodePageToUtf8(int code_page, std::string_view bytes);
std::string Utf8ToCodePage(int code_page, std::string_view utf8);

// Appending forms for hot paths: they reuse the caller's buffer.
void AppendCodePageToUtf8(int code_page, std::string_view bytes, std::string& out);
void AppendUtf8ToCodePage(int code_page, std::string_view utf8, std::string& out);

// The first character of the UTF-8 text that the code page cannot hold (conversion would store
// it as '?'), as UTF-8; an ill-formed sequence answers U+FFFD. Nothing when the whole text can
// be stored, and always nothing for a code page that is 0 or not installed (copied unchanged).
std::optional<std::string> FirstUnstorableCharacter(int code_page, std::string_view utf8);

// Converts through Unicode; bytes are copied unchanged when the two code pages are the same or
// either of them is 0 or not installed.
std::string ConvertCodePage(int from_code_page, int to_code_page, std::string_view bytes);

}  // namespace xdbf::platform
