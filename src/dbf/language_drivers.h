// Language drivers: the one-byte id in table and index headers that selects a table's code
// page, its locale and the collation of its character keys.
//
// Two process-wide registries live here:
//  - the language driver table: code page, locale id (LCID) and region code of each id;
//  - the collation registry: a collation and a driver name (at most 8 characters) per id.
// Both are built once, on first use, and may be read from any thread.
//
// Ids 0 and 5..93 are dBase ids; 1..4 and 94..255 are FoxPro ids. Ids the driver table does
// not list have code page 0, locale 0 and no region, and collate in byte order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xdbf::dbf {

// Sort weight of each byte value; two characters compare by their weights.
using WeightTable = std::array<uint8_t, 256>;

// How character keys are ordered: plain byte order (weights == nullptr) or by a weight table.
// The table is borrowed; registered tables live for the whole process.
struct TCollation {
  const WeightTable* weights = nullptr;

  // Three-way compare (<0, 0, >0) of two byte strings; bytes are unsigned, and when one
  // string is a prefix of the other the shorter one sorts first.
  int Compare(std::string_view a, std::string_view b) const;
};

// The registry's collation for an id; none outside 0..255.
std::optional<TCollation> CollationOf(int id);

// Stores a collation and a driver name (its first 8 characters) for an id. False, and nothing
// stored, for an id outside 0..255.
bool RegisterCollation(int id, TCollation collation, std::string_view name);

// The registered driver name of an id ("DBWINWE0", "db866ru0", ...); empty when none was
// registered or the id is outside 0..255.
std::string DriverNameOf(int id);

// Region codes pack up to four characters into 32 bits, first character in the low byte.
// The two sentinels have a non-zero top byte, which no name's region text (at most three
// characters) can produce. An empty region packs to 0 and differs from kRegionNone.
inline constexpr uint32_t kRegionNone = 0xFFFFFFFFu;     // id 0 and ids not listed
inline constexpr uint32_t kRegionSpecial = 0xFFFFFFFEu;  // id 142, named "BGDB868"

// Packs region text (its first four characters) into a region code.
constexpr uint32_t RegionCodeOf(std::string_view text) {
  uint32_t code = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i) {
    code |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  return code;
}

// True for dBase ids (0 and 5..93); every other id counts as FoxPro.
bool IsDBaseLanguageId(int id);

// Columns of the driver table, for FindLanguageId.
enum class LanguageColumn { kLocales, kRegions };

// Scans ids 0..255 for those whose code page equals code_page (any code page when it is 0)
// and whose entry in the column equals value. The last matching dBase id wins unless FoxPro
// is preferred and a FoxPro id matched too (or no non-zero dBase id matched), in which case
// the last matching FoxPro id is returned; 0 when nothing matched.
int FindLanguageId(int code_page, uint32_t value, LanguageColumn column, bool prefer_foxpro);

// Id for a code page and a locale (only its low 16 bits count); when the code page has no
// entry for that locale, the search is repeated over every code page.
int LanguageIdOf(int code_page, uint32_t locale, bool prefer_foxpro);

// Language driver name as level-7 headers store it: "DB" + code page + region
// ("DBWINUS0", "DB1251RU0"), "FOX" + region + code page with foxpro ("FOXDEWIN"),
// "BGDB868" for the special driver, empty when no id fits. Code page 1252 is written "WIN".
std::string LanguageNameOf(int code_page, uint32_t locale, bool foxpro);

// Id of a language driver name (0 when none matches). Names starting with "FOX" carry the
// region in characters 4-5 and the code page in 6-8; others the code page in 3-5 and the
// region in 6-8. The code-page part is "WIN" (1252), "REW" (1255) or a decimal number;
// anything else raises platform::EConvertError. Regions are compared with their case.
int LanguageIdFromName(std::string_view name);

// Columns of the driver table; 0 for ids not listed or outside 0..255.
int CodePageOfLanguageId(int id);
uint32_t LocaleOfLanguageId(int id);
// kRegionNone for ids not listed or outside 0..255.
uint32_t RegionOfLanguageId(int id);

}  // namespace xdbf::dbf
