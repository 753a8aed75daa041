/*
 * Maps language-driver ids 0..255 to a code page, a Windows locale and a region, and keeps a
 * per-id collation registry for comparing text. The constexpr driver rows are expanded at compile
 * time into a 256-entry table that the lookup functions read without locking; rows with a name are
 * also loaded into a registry that is built on first use and that callers may extend or override
 * through RegisterCollation. Driver names are built from, and parsed back into, a code page part
 * and a region part ("DB" + code page + region, or "FOX" + region + code page). Id searches prefer
 * dBase ids (0 and 5..93) unless FoxPro is asked for and a FoxPro id matches.
 */
#include "dbf/language_drivers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/text.h"

namespace xdbf::dbf {
namespace {

// Maps each byte to itself, so a table built here orders exactly like byte order; kIdentity and
// every national table below are built this way.
constexpr WeightTable IdentityWeights() {
  WeightTable table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

// Weight = byte value: orders exactly like byte order.
constexpr WeightTable kIdentity = IdentityWeights();

// Windows West European order: control characters, then the space and punctuation, digits,
// and letters with each lower-case letter just before its upper-case form and the accented
// forms after them.
constexpr WeightTable kDbWinEs0 = {
    /* 0x */ 0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    0x09,          0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    /* 1x */ 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
    0x19,          0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20,
    /* 2x */ 0x01, 0x29, 0x37, 0x4D, 0x47, 0x4E, 0x4C, 0x36,
    0x3A,          0x3B, 0x4A, 0x4F, 0x26, 0x25, 0x2E, 0x2D,
    /* 3x */ 0x6F, 0x73, 0x75, 0x77, 0x79, 0x7A, 0x7B, 0x7C,
    0x7D,          0x7E, 0x28, 0x27, 0x53, 0x54, 0x55, 0x2B,
    /* 4x */ 0x44, 0x80, 0x91, 0x93, 0x97, 0x9B, 0xA5, 0xA7,
    0xA9,          0xAB, 0xB5, 0xB7, 0xB9, 0xBB, 0xBD, 0xC1,
    /* 5x */ 0xD2, 0xD4, 0xD6, 0xD8, 0xDD, 0xE1, 0xEB, 0xED,
    0xEF,          0xF1, 0xF7, 0x3C, 0x4B, 0x3D, 0x31, 0x22,
    /* 6x */ 0x30, 0x7F, 0x90, 0x92, 0x96, 0x9A, 0xA4, 0xA6,
    0xA8,          0xAA, 0xB4, 0xB6, 0xB8, 0xBA, 0xBC, 0xC0,
    /* 7x */ 0xD1, 0xD3, 0xD5, 0xD7, 0xDC, 0xE0, 0xEA, 0xEC,
    0xEE,          0xF0, 0xF6, 0x3E, 0x57, 0x3F, 0x33, 0x5B,
    /* 8x */ 0xF8, 0xF9, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61,
    0x62,          0x63, 0xDA, 0x64, 0xD0, 0xFA, 0xFB, 0xFC,
    /* 9x */ 0xFD, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B,
    0x6C,          0x6D, 0xD9, 0x6E, 0xCF, 0xFE, 0xFF, 0xF5,
    /* Ax */ 0x21, 0x2A, 0x46, 0x48, 0x45, 0x49, 0x58, 0x40,
    0x32,          0x42, 0x81, 0x38, 0x56, 0x24, 0x43, 0x23,
    /* Bx */ 0x59, 0x50, 0x76, 0x78, 0x2F, 0x5A, 0x41, 0x34,
    0x35,          0x74, 0xC2, 0x39, 0x70, 0x71, 0x72, 0x2C,
    /* Cx */ 0x85, 0x83, 0x87, 0x8D, 0x8B, 0x89, 0x8F, 0x95,
    0x9F,          0x9D, 0xA1, 0xA3, 0xAF, 0xAD, 0xB1, 0xB3,
    /* Dx */ 0x99, 0xBF, 0xC6, 0xC4, 0xC8, 0xCC, 0xCA, 0x52,
    0xCE,          0xE5, 0xE3, 0xE7, 0xE9, 0xF3, 0xDF, 0xDB,
    /* Ex */ 0x84, 0x82, 0x86, 0x8C, 0x8A, 0x88, 0x8E, 0x94,
    0x9E,          0x9C, 0xA0, 0xA2, 0xAE, 0xAC, 0xB0, 0xB2,
    /* Fx */ 0x98, 0xBE, 0xC5, 0xC3, 0xC7, 0xCB, 0xC9, 0x51,
    0xCD,          0xE4, 0xE2, 0xE6, 0xE8, 0xF2, 0xDE, 0xF4,
};

// The national tables below have no weights of their own yet and follow byte order. Each is
// still a separate object, shared by exactly the drivers that use it, so that real weights
// can replace one without touching the driver rows.
constexpr WeightTable kDb865Da0 = IdentityWeights();
// Shared by the 437 drivers for NL, FR, IT and UK (ids 9, 13, 17, 25).
constexpr WeightTable kDb437Fr0 = IdentityWeights();
// Shared by the 850 drivers for NL, FR, IT, ES and UK (ids 10, 14, 18, 20, 26).
constexpr WeightTable kDb850Es0 = IdentityWeights();
constexpr WeightTable kDb437Fi0 = IdentityWeights();
constexpr WeightTable kDb437De0 = IdentityWeights();
constexpr WeightTable kDb850De0 = IdentityWeights();
constexpr WeightTable kDb437Sv0 = IdentityWeights();
constexpr WeightTable kDb850Sv1 = IdentityWeights();
constexpr WeightTable kDb437Es1 = IdentityWeights();
constexpr WeightTable kDb863Cf1 = IdentityWeights();
constexpr WeightTable kDb850Cf0 = IdentityWeights();
constexpr WeightTable kDb852Cz0 = IdentityWeights();
constexpr WeightTable kDb867Cz0 = IdentityWeights();
constexpr WeightTable kDb852Hdc = IdentityWeights();
constexpr WeightTable kDb852Po0 = IdentityWeights();
constexpr WeightTable kDb860Pt0 = IdentityWeights();
constexpr WeightTable kDb850Pt0 = IdentityWeights();
constexpr WeightTable kDb936Cn0 = IdentityWeights();
constexpr WeightTable kDb874Th0 = IdentityWeights();
constexpr WeightTable kDb932Jp1 = IdentityWeights();
constexpr WeightTable kFoxDe437 = IdentityWeights();
constexpr WeightTable kFoxNo437 = IdentityWeights();
constexpr WeightTable kFoxNo850 = IdentityWeights();
constexpr WeightTable kFoxDeWin = IdentityWeights();
constexpr WeightTable kFoxNoWin = IdentityWeights();
constexpr WeightTable kFoxCz895 = IdentityWeights();
constexpr WeightTable kDb437Gr0 = IdentityWeights();
constexpr WeightTable kDb852Sl0 = IdentityWeights();
constexpr WeightTable kDb857Tr0 = IdentityWeights();
constexpr WeightTable kFoxCzWin = IdentityWeights();

// One listed language driver. A driver with a name is registered in the collation registry
// with that name and weights (nullptr: byte order).
struct DriverRow {
  // Index into the 256-entry table and the registry; BuildDriverTable indexes with it unchecked,
  // so it must lie in 0..255.
  int id;
  int code_page;
  // LanguageIdOf compares only the low 16 bits of a locale against this column, so rows holding
  // 0x10000 (id 0) or 0x21004 (id 122) are never found through a locale.
  uint32_t locale;
  // RegionText reads this back as up to four bytes, lowest byte first, stopping at a zero byte;
  // kRegionNone and kRegionSpecial give no text.
  uint32_t region;
  // Empty leaves the id out of the registry; a longer name is stored cut to kDriverNameLength
  // characters.
  std::string_view name;
  const WeightTable* weights;
};

// Each id appears once: a repeated id would overwrite the earlier row in both the table and the
// registry. Ids 19 and 87 have a name but no weights, so they register byte order through the
// memcmp path; kIdentity gives the same order through the weighted path. Names are stored with
// their case as written.
constexpr DriverRow kDriverRows[] = {
    {0, 0, 0x10000, kRegionNone, "", nullptr},
    {1, 437, 0x409, RegionCodeOf("US0"), "", nullptr},
    {2, 850, 0x809, RegionCodeOf("UK0"), "", nullptr},
    {3, 1252, 0x809, RegionCodeOf("UK0"), "", nullptr},
    {4, 10000, 0x809, RegionCodeOf("UK0"), "", nullptr},
    {8, 865, 0x406, RegionCodeOf("DA0"), "DB865DA0", &kDb865Da0},
    {9, 437, 0x413, RegionCodeOf("NL0"), "DB437NL0", &kDb437Fr0},
    {10, 850, 0x413, RegionCodeOf("NL0"), "DB850NL0", &kDb850Es0},
    {11, 437, 0x40B, RegionCodeOf("FI0"), "DB437FI0", &kDb437Fi0},
    {12, 850, 0x40B, RegionCodeOf("FI0"), "", nullptr},
    {13, 437, 0x40C, RegionCodeOf("FR0"), "DB437FR0", &kDb437Fr0},
    {14, 850, 0x40C, RegionCodeOf("FR0"), "DB850FR0", &kDb850Es0},
    {15, 437, 0x407, RegionCodeOf("DE0"), "DB437DE0", &kDb437De0},
    {16, 850, 0x407, RegionCodeOf("DE0"), "DB850DE0", &kDb850De0},
    {17, 437, 0x410, RegionCodeOf("IT0"), "DB437IT0", &kDb437Fr0},
    {18, 850, 0x410, RegionCodeOf("IT1"), "DB850IT1", &kDb850Es0},
    {19, 932, 0x411, RegionCodeOf("JP0"), "DB932JP0", nullptr},
    {20, 850, 0x40A, RegionCodeOf("ES0"), "DB850ES0", &kDb850Es0},
    {21, 437, 0x41D, RegionCodeOf("SV0"), "DB437SV0", &kDb437Sv0},
    {22, 850, 0x41D, RegionCodeOf("SV1"), "DB850SV1", &kDb850Sv1},
    {23, 865, 0x414, RegionCodeOf("NO0"), "DB865NO0", &kDb865Da0},
    {24, 437, 0x40A, RegionCodeOf("ES1"), "DB437ES1", &kDb437Es1},
    {25, 437, 0x809, RegionCodeOf("UK0"), "DB437UK0", &kDb437Fr0},
    {26, 850, 0x809, RegionCodeOf("UK0"), "DB850UK0", &kDb850Es0},
    {27, 437, 0x409, RegionCodeOf("US0"), "DB437US0", &kIdentity},
    {28, 863, 0xC0C, RegionCodeOf("CF1"), "DB863CF1", &kDb863Cf1},
    {29, 850, 0xC0C, RegionCodeOf("CF1"), "DB850CF0", &kDb850Cf0},
    {31, 852, 0x405, RegionCodeOf("CZ0"), "DB852CZ0", &kDb852Cz0},
    {32, 867, 0x405, RegionCodeOf("CZ0"), "DB867CZ0", &kDb867Cz0},
    {34, 852, 0x40E, RegionCodeOf("HDC"), "db852hdc", &kDb852Hdc},
    {35, 852, 0x415, RegionCodeOf("PO0"), "db852po0", &kDb852Po0},
    {36, 860, 0x416, RegionCodeOf("PT0"), "DB860PT0", &kDb860Pt0},
    {37, 850, 0x416, RegionCodeOf("PT0"), "DB850PT0", &kDb850Pt0},
    {38, 866, 0x419, RegionCodeOf("RU0"), "db866ru0", &kIdentity},
    {55, 850, 0x409, RegionCodeOf("US0"), "DB850US0", &kIdentity},
    {77, 936, 0x804, RegionCodeOf("CN0"), "DB936CN0", &kDb936Cn0},
    {78, 949, 0x412, RegionCodeOf("KO0"), "DB949KO0", &kDb936Cn0},
    {79, 950, 0x404, RegionCodeOf("TW0"), "DB950TW0", &kDb936Cn0},
    {80, 874, 0x41E, RegionCodeOf("TH0"), "db874th0", &kDb874Th0},
    {86, 932, 0x411, RegionCodeOf("JP1"), "DB932JP1", &kDb932Jp1},
    {87, 1252, 0x0, RegionCodeOf("US0"), "DBWINUS0", nullptr},
    {88, 1252, 0x809, RegionCodeOf("WE0"), "DBWINWE0", &kDbWinEs0},
    {89, 1252, 0x40A, RegionCodeOf("ES0"), "DBWINES0", &kDbWinEs0},
    {94, 437, 0x407, RegionCodeOf("DE"), "FOXDE437", &kFoxDe437},
    {95, 437, 0x414, RegionCodeOf("NO"), "FOXNO437", &kFoxNo437},
    {96, 850, 0x414, RegionCodeOf("NO"), "FOXNO850", &kFoxNo850},
    {97, 1252, 0x407, RegionCodeOf("DE"), "FOXDEWIN", &kFoxDeWin},
    {98, 1252, 0x414, RegionCodeOf("NO"), "FOXNOWIN", &kFoxNoWin},
    {100, 852, 0x405, RegionCodeOf("CZ0"), "", nullptr},
    {101, 866, 0x419, RegionCodeOf("RU0"), "", nullptr},
    {102, 865, 0x414, RegionCodeOf("NO"), "", nullptr},
    {103, 861, 0x40F, RegionCodeOf("IC0"), "", nullptr},
    {104, 895, 0x405, RegionCodeOf("CZ0"), "FOXCZ895", &kFoxCz895},
    {105, 620, 0x415, RegionCodeOf("PO1"), "", nullptr},
    {106, 737, 0x408, RegionCodeOf("GR0"), "", nullptr},
    {107, 857, 0x41F, RegionCodeOf("TR0"), "", nullptr},
    {120, 950, 0xC04, RegionCodeOf("CH0"), "", nullptr},
    {121, 949, 0x412, RegionCodeOf("KO0"), "", nullptr},
    {122, 936, 0x21004, RegionCodeOf("CS0"), "", nullptr},
    {123, 932, 0x411, RegionCodeOf("JP0"), "", nullptr},
    {124, 874, 0x41E, RegionCodeOf("TH0"), "", nullptr},
    {125, 1255, 0x40D, RegionCodeOf("REW"), "", nullptr},
    {126, 1256, 0x401, RegionCodeOf("AR0"), "", nullptr},
    {133, 862, 0x40D, RegionCodeOf("REW"), "dbHebrew", &kIdentity},
    {134, 437, 0x408, RegionCodeOf("GR0"), "db437gr0", &kDb437Gr0},
    {135, 852, 0x41B, RegionCodeOf("SL0"), "db852sl0", &kDb852Sl0},
    {136, 857, 0x41F, RegionCodeOf("TR0"), "DB857TR0", &kDb857Tr0},
    {142, 868, 0x402, kRegionSpecial, "", nullptr},
    {150, 10007, 0x419, RegionCodeOf("RU0"), "", nullptr},
    {151, 10029, 0x405, RegionCodeOf("CZ0"), "", nullptr},
    {152, 10006, 0x408, RegionCodeOf("GR0"), "", nullptr},
    {155, 1250, 0x405, RegionCodeOf(""), "FOXCZWIN", &kFoxCzWin},
    {156, 850, 0x405, RegionCodeOf(""), "", nullptr},
    {200, 1250, 0x405, RegionCodeOf("CZ0"), "", nullptr},
    {201, 1251, 0x419, RegionCodeOf("RU0"), "", nullptr},
    {202, 1254, 0x41F, RegionCodeOf("TR0"), "", nullptr},
    {203, 1253, 0x408, RegionCodeOf("GR0"), "", nullptr},
};

// Columns kept per id for the lookup functions; the defaults describe an id with no row.
struct DriverColumns {
  int code_page = 0;
  uint32_t locale = 0;
  uint32_t region = kRegionNone;
};

// Every id 0..255; ids without a row keep code page 0, locale 0 and no region.
constexpr std::array<DriverColumns, 256> BuildDriverTable() {
  // Value-initialised, so every id starts with the member defaults before the listed rows are
  // copied in.
  std::array<DriverColumns, 256> table{};
  for (const DriverRow& row : kDriverRows) {
    table[static_cast<size_t>(row.id)] = {row.code_page, row.locale, row.region};
  }
  return table;
}

// Built at compile time and never changed, so lookups need no lock.
constexpr std::array<DriverColumns, 256> kDriverTable = BuildDriverTable();

constexpr bool InIdRange(int id) {
  return id >= 0 && id <= 255;
}

// Names longer than this are cut on storing: a ten-character name keeps its first eight.
constexpr size_t kDriverNameLength = 8;

class CollationRegistry {
 public:
  // Only named rows are stored; other ids keep a default-constructed TCollation and an empty name
  // until someone registers them.
  CollationRegistry() {
    for (const DriverRow& row : kDriverRows) {
      if (!row.name.empty()) Store(row.id, TCollation{row.weights}, row.name);
    }
  }

  // Out-of-range ids give nullopt; any in-range id gives a value, including ids that were never
  // registered, which hold the default TCollation.
  std::optional<TCollation> Collation(int id) const {
    if (!InIdRange(id)) return std::nullopt;
    std::shared_lock lock(mutex_);
    return entries_[static_cast<size_t>(id)].collation;
  }

  // Empty for out-of-range ids and for ids without a name.
  std::string Name(int id) const {
    if (!InIdRange(id)) return {};
    std::shared_lock lock(mutex_);
    return entries_[static_cast<size_t>(id)].name;
  }

  // Replaces whatever the id held, built-in entries included; it fails only for ids outside
  // 0..255. The exclusive lock keeps readers from seeing a half-written entry.
  bool Register(int id, TCollation collation, std::string_view name) {
    if (!InIdRange(id)) return false;
    std::unique_lock lock(mutex_);
    Store(id, collation, name);
    return true;
  }

 private:
  struct Entry {
    TCollation collation;
    std::string name;
  };

  // Callers check the range and hold the lock; the constructor runs before the registry can be
  // shared, so it calls this without one.
  void Store(int id, TCollation collation, std::string_view name) {
    Entry& entry = entries_[static_cast<size_t>(id)];
    entry.collation = collation;
    entry.name = std::string(name.substr(0, kDriverNameLength));
  }

  // Registration is open to callers at any time, so reads from other threads take the lock.
  mutable std::shared_mutex mutex_;
  // Indexed directly by id, one entry per possible id.
  std::array<Entry, 256> entries_;
};

// Function-local static: built on the first call, and the language guarantees that initialisation
// happens only once even when several threads call at the same time.
CollationRegistry& Registry() {
  static CollationRegistry registry;
  return registry;
}

// Characters of a name from position `first` to `last` (counted from 1); positions past the
// end of the name are simply absent.
std::string_view NamePart(std::string_view name, size_t first, size_t last) {
  // `first` counts from 1; a name shorter than `first` gives empty text, and substr stops at the
  // end of the name. NamePart("FOXDEWIN", 6, 8) is "WIN"; NamePart("DB437", 6, 8) is empty.
  if (name.size() < first) return {};
  return name.substr(first - 1, last - first + 1);
}

std::string RegionText(uint32_t region) {
  std::string text;
  if (region == kRegionNone || region == kRegionSpecial) return text;
  // Takes bytes from the lowest upward and stops at the first zero byte, so a region packed from
  // two characters yields two.
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((region >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

std::string CodePageText(int code_page) {
  // Code page 1252 is written as "WIN", any other as its decimal number, so 850 gives "850".
  return code_page == 1252 ? std::string("WIN") : std::to_string(code_page);
}

}  // namespace

// Returns -1, 0 or 1. The common prefix is compared byte by byte, either by raw value or by
// weight; when the prefixes are equal the shorter string sorts first, so "AB" comes before "ABC".
// With a weight table, two different bytes of equal weight compare as equal.
int TCollation::Compare(std::string_view a, std::string_view b) const {
  const size_t common = std::min(a.size(), b.size());
  if (weights == nullptr) {
    // memcmp compares as unsigned char, which is byte order.
    if (common != 0) {
      int c = std::memcmp(a.data(), b.data(), common);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  } else {
    for (size_t i = 0; i < common; ++i) {
      uint8_t wa = (*weights)[static_cast<unsigned char>(a[i])];
      uint8_t wb = (*weights)[static_cast<unsigned char>(b[i])];
      if (wa != wb) return wa < wb ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::optional<TCollation> CollationOf(int id) {
  return Registry().Collation(id);
}

bool RegisterCollation(int id, TCollation collation, std::string_view name) {
  return Registry().Register(id, collation, name);
}

std::string DriverNameOf(int id) {
  return Registry().Name(id);
}

// Any other id counts as FoxPro in FindLanguageId.
bool IsDBaseLanguageId(int id) {
  return id == 0 || (id >= 5 && id <= 93);
}

// Scans every id; a code_page of 0 matches any code page. Since later ids overwrite earlier ones,
// the highest matching id of each kind is kept. Code page 437 with locale 0x407 matches id 15
// (dBase) and id 94 (FoxPro): the result is 15, or 94 when prefer_foxpro is set. Returns 0 when
// nothing matches.
int FindLanguageId(int code_page, uint32_t value, LanguageColumn column, bool prefer_foxpro) {
  int dbase_id = 0;
  int foxpro_id = 0;
  for (int id = 0; id <= 255; ++id) {
    const DriverColumns& row = kDriverTable[static_cast<size_t>(id)];
    if (code_page != 0 && row.code_page != code_page) continue;
    uint32_t entry = column == LanguageColumn::kLocales ? row.locale : row.region;
    if (entry != value) continue;
    (IsDBaseLanguageId(id) ? dbase_id : foxpro_id) = id;
  }
  // A dBase id of 0 also means none found, so id 0 itself is never reported as a match.
  if (dbase_id != 0 && (!prefer_foxpro || foxpro_id == 0)) return dbase_id;
  return foxpro_id;
}

int LanguageIdOf(int code_page, uint32_t locale, bool prefer_foxpro) {
  // Only the language part of the locale is compared. If no driver has both this code page and
  // this language, the search is repeated over all code pages. Code page 1250 with locale 0x407
  // finds no row, so the second search matches ids 15, 16, 94 and 97 and returns 16, or 97 when
  // prefer_foxpro is set.
  const uint32_t language = locale & 0xFFFF;
  int id = FindLanguageId(code_page, language, LanguageColumn::kLocales, prefer_foxpro);
  if (id == 0) id = FindLanguageId(0, language, LanguageColumn::kLocales, prefer_foxpro);
  return id;
}

// The name uses the region of the id that was found but the code page that was passed in, not the
// driver's own code page. No match gives empty text. With foxpro set, a special region adds no
// text, so only "FOX" and the code page remain.
std::string LanguageNameOf(int code_page, uint32_t locale, bool foxpro) {
  const uint32_t region = RegionOfLanguageId(LanguageIdOf(code_page, locale, foxpro));
  if (region == kRegionNone) return {};
  if (foxpro) return "FOX" + RegionText(region) + CodePageText(code_page);
  if (region == kRegionSpecial) return "BGDB868";
  return "DB" + CodePageText(code_page) + RegionText(region);
}

int LanguageIdFromName(std::string_view name) {
  const bool foxpro = name.substr(0, 3) == "FOX";
  const std::string_view code_page_text = foxpro ? NamePart(name, 6, 8) : NamePart(name, 3, 5);
  const std::string_view region_text = foxpro ? NamePart(name, 4, 5) : NamePart(name, 6, 8);
  int code_page = 0;
  if (code_page_text == "WIN") {
    code_page = 1252;
  } else if (code_page_text == "REW") {
    code_page = 1255;
  } else {
    code_page = static_cast<int>(platform::StrToInt(code_page_text));
  }
  return FindLanguageId(code_page, RegionCodeOf(region_text), LanguageColumn::kRegions, foxpro);
}

// Ids outside 0..255 give 0, the same as in-range ids that have no row.
int CodePageOfLanguageId(int id) {
  return InIdRange(id) ? kDriverTable[static_cast<size_t>(id)].code_page : 0;
}

uint32_t LocaleOfLanguageId(int id) {
  return InIdRange(id) ? kDriverTable[static_cast<size_t>(id)].locale : 0;
}

// Ids outside 0..255, and in-range ids without a row, give kRegionNone.
uint32_t RegionOfLanguageId(int id) {
  return InIdRange(id) ? kDriverTable[static_cast<size_t>(id)].region : kRegionNone;
}

}  // namespace xdbf::dbf
