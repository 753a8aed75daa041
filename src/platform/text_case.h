// Case services on UTF-8 text through ICU.
//
// Mapping works on whole characters, so a multi-byte character is never split; ill-formed
// UTF-8 bytes pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace xdbf::platform {

// Full case mapping of the root locale: "ёлка" -> "ЁЛКА", "ß" -> "SS".
std::string Utf8UpperCase(std::string_view text);
std::string Utf8LowerCase(std::string_view text);

// Equal after Unicode case folding ("Straße" and "STRASSE" are the same text).
bool SameTextIgnoreCase(std::string_view a, std::string_view b);

// Negative, zero or positive as a sorts before, with or after b in the process locale's
// alphabet (LC_ALL, LC_COLLATE, LANG; the root order when none is known), ignoring case but not
// accents.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

// Every byte below 0x80. Record text is checked here, so it looks at eight bytes at a time.
bool IsAscii(std::string_view text);

// Only 'a'..'z' mapped, every other byte kept: for names and words that are ASCII by rule, where
// a letter outside ASCII must not become an ASCII one ("ı" stays, it does not turn into "I").
std::string AsciiUpperCase(std::string_view text);

}  // namespace xdbf::platform
