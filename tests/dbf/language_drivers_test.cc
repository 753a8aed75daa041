/*
 * Tests the language-driver module: collation weight tables and a process-wide registry keyed by
 * ids 0 to 255, the driver table's code page, locale and region columns, and the lookups between
 * ids, locales and header names. CollationOf yields a collation for every in-range id; a null
 * weights pointer in it means plain byte order. RegisterCollation changes that shared registry, so
 * a test that registers puts its entry back before it ends. Each lookup is checked with worked
 * cases and with ids outside 0 to 255.
 */
#include "dbf/language_drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace xdbf::dbf {
namespace {

using namespace std::string_literals;

// Reduces Compare's result to -1, 0 or 1, so cases check only the direction and not the magnitude:
// 5 gives 1, -3 gives -1, 0 gives 0.
int Sign(int value) {
  return (value > 0) - (value < 0);
}

// Calling CollationOf for an in-range id must produce a value, so a missing one is reported here.
// A null result otherwise means the id sorts by bytes. Ids outside 0 to 255 are tested through
// CollationOf directly, because this check would fail for them.
const WeightTable* WeightsOf(int id) {
  std::optional<TCollation> collation = CollationOf(id);
  EXPECT_TRUE(collation.has_value()) << "id " << id;
  return collation ? collation->weights : nullptr;
}

// Ids 88 and 89 must hand back the very same table object. The listed byte/weight pairs are then
// spot-checked.
TEST(WindowsWestEuropeanWeights, IsAPermutationWithTheDocumentedWeights) {
  const WeightTable* we = WeightsOf(88);
  ASSERT_NE(we, nullptr);
  EXPECT_EQ(WeightsOf(89), we);

  // The set reaches 256 members only if no two bytes share a weight, so each weight is used
  // exactly once.
  std::set<int> seen(we->begin(), we->end());
  EXPECT_EQ(seen.size(), 256u);

  struct Case {
    int byte;
    int weight;
  };
  const Case cases[] = {
      {0x00, 0x00}, {0x01, 0x02}, {0x1F, 0x20}, {0x20, 0x01}, {0x30, 0x6F},
      {0x39, 0x7E}, {0x41, 0x80}, {0x61, 0x7F}, {0x5A, 0xF7}, {0x7A, 0xF6},
      {0x5F, 0x22}, {0x8A, 0xDA}, {0x9E, 0xFF}, {0xAA, 0x81}, {0xBA, 0xC2},
      {0xC0, 0x85}, {0xD7, 0x52}, {0xE0, 0x84}, {0xF7, 0x51}, {0xFF, 0xF4},
  };
  for (const Case& c : cases) {
    // The byte is cast to size_t before indexing, and a failure prints both values in hex.
    EXPECT_EQ((*we)[static_cast<size_t>(c.byte)], c.weight) << std::hex << "byte 0x" << c.byte;
  }
}

TEST(WindowsWestEuropeanWeights, SortsWordsAsAWesternUserExpects) {
  const TCollation we = *CollationOf(88);
  // Space, punctuation, digits, then letters with lower case just before upper case and the
  // accented forms after the plain letter.
  const std::vector<std::string> expected = {
      " ", "!", "0", "9", "a", "ab", "aB", "A", "Ab", "\xE0" /* a grave */, "\xC0" /* A grave */,
      "b", "B", "z", "Z"};
  // The list is sorted starting from reverse order, so a sort that did nothing would fail the
  // comparison.
  std::vector<std::string> sorted(expected.rbegin(), expected.rend());
  // Compare(a, b) < 0 serves as the strict less-than that std::sort needs.
  std::sort(sorted.begin(), sorted.end(),
            [&](const std::string& a, const std::string& b) { return we.Compare(a, b) < 0; });
  EXPECT_EQ(sorted, expected);
}

TEST(TCollationCompare, OrdersByWeightsThenByLength) {
  // Bytes 'a' and 'b' weigh the same here, as in tables that fold several bytes together.
  WeightTable folding{};
  for (size_t i = 0; i < folding.size(); ++i) folding[i] = static_cast<uint8_t>(i);
  // This table is the identity except that 'b' weighs the same as 'a'. It must outlive every case
  // that points at it.
  folding['b'] = 'a';

  // A default collation has no weights, so it compares raw bytes as unsigned values. That is why
  // "\x80" sorts after "\x7F".
  const TCollation bytes{};
  const TCollation we = *CollationOf(88);
  const TCollation identity = *CollationOf(38);
  const TCollation folded{&folding};
  struct Case {
    const char* what;
    TCollation collation;
    std::string a;
    std::string b;
    int expected;
  };
  // Both "difference beats length" cases rest on one rule: the first unequal weight decides before
  // length is looked at. With "b" against "aaaa", 'b' outweighs 'a' at the first position, so the
  // result is 1. With the folded table, "b" against "aa" ties on the first weight, so the shorter
  // string comes first and the result is -1.
  const Case cases[] = {
      {"both empty", bytes, "", "", 0},
      {"empty first", bytes, "", "a", -1},
      {"prefix first", bytes, "ab", "abc", -1},
      {"equal", bytes, "abc", "abc", 0},
      {"bytes are unsigned", bytes, "\x80", "\x7F", 1},
      {"upper before lower in bytes", bytes, "A", "a", -1},
      {"difference beats length", bytes, "b", "aaaa", 1},
      {"identity is unsigned too", identity, "\xFF", "\x01", 1},
      {"weighted empty first", we, "", "\x00"s, -1},
      {"weighted prefix first", we, "Ab", "Abc", -1},
      {"lower before upper", we, "a", "A", -1},
      {"upper before next lower", we, "A", "b", -1},
      {"space below control characters", we, " ", "\x01", -1},
      {"NUL below space", we, "\x00"s, " ", -1},
      {"digits above punctuation", we, "9", "?", 1},
      {"accented after plain", we, "\xE9", "E", 1},
      {"first difference decides", we, "aZ", "Aa", -1},
      {"equal weights compare equal", folded, "ab", "ba", 0},
      {"equal weights then length", folded, "b", "aa", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(c.collation.Compare(c.a, c.b)), c.expected) << c.what;
    // The swapped call must give the opposite sign, which checks that Compare is antisymmetric.
    EXPECT_EQ(Sign(c.collation.Compare(c.b, c.a)), -c.expected) << c.what << " (swapped)";
  }
}

// Every id in the list must report its name. Every other id in 0 to 255 must report no name and
// byte order.
TEST(CollationRegistry, RegistersExactlyTheNamedDrivers) {
  const std::vector<std::pair<int, std::string>> named = {
      {8, "DB865DA0"},   {9, "DB437NL0"},   {10, "DB850NL0"},  {11, "DB437FI0"},  {13, "DB437FR0"},
      {14, "DB850FR0"},  {15, "DB437DE0"},  {16, "DB850DE0"},  {17, "DB437IT0"},  {18, "DB850IT1"},
      {19, "DB932JP0"},  {20, "DB850ES0"},  {21, "DB437SV0"},  {22, "DB850SV1"},  {23, "DB865NO0"},
      {24, "DB437ES1"},  {25, "DB437UK0"},  {26, "DB850UK0"},  {27, "DB437US0"},  {28, "DB863CF1"},
      {29, "DB850CF0"},  {31, "DB852CZ0"},  {32, "DB867CZ0"},  {34, "db852hdc"},  {35, "db852po0"},
      {36, "DB860PT0"},  {37, "DB850PT0"},  {38, "db866ru0"},  {55, "DB850US0"},  {77, "DB936CN0"},
      {78, "DB949KO0"},  {79, "DB950TW0"},  {80, "db874th0"},  {86, "DB932JP1"},  {87, "DBWINUS0"},
      {88, "DBWINWE0"},  {89, "DBWINES0"},  {94, "FOXDE437"},  {95, "FOXNO437"},  {96, "FOXNO850"},
      {97, "FOXDEWIN"},  {98, "FOXNOWIN"},  {104, "FOXCZ895"}, {133, "dbHebrew"}, {134, "db437gr0"},
      {135, "db852sl0"}, {136, "DB857TR0"}, {155, "FOXCZWIN"},
  };
  std::set<int> named_ids;
  for (const auto& [id, name] : named) {
    named_ids.insert(id);
    EXPECT_EQ(DriverNameOf(id), name) << "id " << id;
  }
  // Everything else, listed in the driver table or not, keeps byte order and no name.
  for (int id = 0; id <= 255; ++id) {
    // Named ids are skipped so that the loop covers only the ids that carry no name.
    if (named_ids.count(id) != 0) continue;
    EXPECT_EQ(DriverNameOf(id), "") << "id " << id;
    EXPECT_EQ(WeightsOf(id), nullptr) << "id " << id;
  }
}

// Each group's first id gives the expected table. Every member must return that same pointer.
TEST(CollationRegistry, DriversShareWeightTablesAsListed) {
  // Each group shares one table object; different groups never share.
  std::vector<std::vector<int>> groups = {
      {27, 38, 55, 133},     // identity
      {88, 89},              // Windows West European
      {9, 13, 17, 25},       // DB437FR0
      {10, 14, 18, 20, 26},  // DB850ES0
      {8, 23},               // DB865DA0
      {77, 78, 79},          // DB936CN0
  };
  for (int id : {11, 15, 16, 21, 22, 24, 28, 29, 31,  32,  34,  35,  36,
                 37, 80, 86, 94, 95, 96, 97, 98, 104, 134, 135, 136, 155}) {
    // An id alone in its group still needs a table that no other group uses.
    groups.push_back({id});  // a table of its own
  }
  std::set<const WeightTable*> tables;
  for (const std::vector<int>& group : groups) {
    const WeightTable* table = WeightsOf(group.front());
    ASSERT_NE(table, nullptr) << "id " << group.front();
    for (int id : group) EXPECT_EQ(WeightsOf(id), table) << "id " << id;
    // The insert fails if an earlier group already produced this table, which catches sharing
    // between groups.
    EXPECT_TRUE(tables.insert(table).second) << "table of id " << group.front() << " reused";
  }
  // Registered with a name but ordered by bytes.
  EXPECT_EQ(WeightsOf(19), nullptr);
  // Ids 19 and 87 have names, yet their collation has null weights.
  EXPECT_EQ(WeightsOf(87), nullptr);

  const WeightTable& identity = *WeightsOf(38);
  // Each byte of the identity table weighs its own value.
  for (size_t i = 0; i < identity.size(); ++i) EXPECT_EQ(identity[i], i);
}

TEST(CollationRegistry, OutOfRangeIdsHaveNothing) {
  // For these ids, nothing is looked up or stored, and registration returns false.
  for (int id : {-1, 256, 1000}) {
    EXPECT_FALSE(CollationOf(id).has_value()) << id;
    EXPECT_EQ(DriverNameOf(id), "") << id;
    EXPECT_FALSE(RegisterCollation(id, TCollation{WeightsOf(88)}, "X")) << id;
    EXPECT_FALSE(CollationOf(id).has_value()) << id;
  }
}

TEST(CollationRegistry, RegisterStoresCollationAndCutsTheName) {
  // Id 250 is outside the named list, so the other tests expect it to have no name and null
  // weights.
  constexpr int kFreeId = 250;  // not a listed driver
  static const WeightTable custom{};
  ASSERT_TRUE(RegisterCollation(kFreeId, TCollation{&custom}, "LONGNAME123"));
  EXPECT_EQ(WeightsOf(kFreeId), &custom);
  // The stored name is cut to eight characters, so "LONGNAME123" becomes "LONGNAME".
  EXPECT_EQ(DriverNameOf(kFreeId), "LONGNAME");

  // Registering the same id again replaces both the weights and the name.
  ASSERT_TRUE(RegisterCollation(kFreeId, TCollation{}, "ab"));
  EXPECT_EQ(WeightsOf(kFreeId), nullptr);
  EXPECT_EQ(DriverNameOf(kFreeId), "ab");

  // Puts the shared entry back to byte order with an empty name. Without this, the registry tests
  // that expect id 250 to be unnamed would fail if they ran afterwards.
  RegisterCollation(kFreeId, TCollation{}, "");
}

// Ids that are unlisted or outside the range read as code page 0, locale 0 and kRegionNone. Id 0
// is listed and still has region kRegionNone, with locale 0x10000.
TEST(LanguageDriverTable, ColumnsOfIds) {
  struct Case {
    int id;
    int code_page;
    uint32_t locale;
    uint32_t region;
  };
  const Case cases[] = {
      {0, 0, 0x10000, kRegionNone},
      {1, 437, 0x409, RegionCodeOf("US0")},
      {4, 10000, 0x809, RegionCodeOf("UK0")},
      {38, 866, 0x419, RegionCodeOf("RU0")},
      {87, 1252, 0x0, RegionCodeOf("US0")},
      {94, 437, 0x407, RegionCodeOf("DE")},
      {122, 936, 0x21004, RegionCodeOf("CS0")},
      {142, 868, 0x402, kRegionSpecial},
      {151, 10029, 0x405, RegionCodeOf("CZ0")},
      {155, 1250, 0x405, 0},
      {156, 850, 0x405, 0},
      {201, 1251, 0x419, RegionCodeOf("RU0")},
      {203, 1253, 0x408, RegionCodeOf("GR0")},
      // Not listed, or outside the id range.
      {5, 0, 0, kRegionNone},
      {30, 0, 0, kRegionNone},
      {99, 0, 0, kRegionNone},
      {255, 0, 0, kRegionNone},
      {-1, 0, 0, kRegionNone},
      {256, 0, 0, kRegionNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageOfLanguageId(c.id), c.code_page) << "id " << c.id;
    EXPECT_EQ(LocaleOfLanguageId(c.id), c.locale) << "id " << c.id;
    EXPECT_EQ(RegionOfLanguageId(c.id), c.region) << "id " << c.id;
  }
}

TEST(LanguageDriverTable, RegionCodesPackFirstCharacterLow) {
  // Characters are packed with the first one in the low byte: 'U' 0x55, then 'S' 0x53, then '0'
  // 0x30, giving 0x00305355.
  EXPECT_EQ(RegionCodeOf("US0"), 0x00305355u);
  EXPECT_EQ(RegionCodeOf("DE"), 0x00004544u);
  EXPECT_EQ(RegionCodeOf(""), 0u);
  // No name's region text (three characters at most) can reach the sentinels.
  EXPECT_NE(RegionCodeOf("\xFF\xFF\xFF"), kRegionNone);
  EXPECT_NE(RegionCodeOf("\xFE\xFF\xFF"), kRegionSpecial);
  // kRegionNone must differ from 0, because 0 is the code of the empty region.
  EXPECT_NE(kRegionNone, 0u);
}

TEST(LanguageDriverTable, DBaseAndFoxProIds) {
  for (int id : {0, 5, 38, 93}) EXPECT_TRUE(IsDBaseLanguageId(id)) << id;
  for (int id : {1, 4, 94, 201, 255}) EXPECT_FALSE(IsDBaseLanguageId(id)) << id;
}

// Only the last matching id of each family counts. The preferred family wins, and the other family
// is used when the preferred one has no match. A code page of 0 matches rows of any code page, and
// 0 means no id was found. For example, code page 0 with locale 0x409 matches dBase ids 1, 27 and
// 55, and 55 is returned.
TEST(FindLanguageId, LastMatchOfEachFamilyAndPreference) {
  constexpr auto kLoc = LanguageColumn::kLocales;
  constexpr auto kReg = LanguageColumn::kRegions;
  struct Case {
    const char* what;
    int code_page;
    uint32_t value;
    LanguageColumn column;
    bool prefer_foxpro;
    int expected;
  };
  const Case cases[] = {
      {"dBase id", 866, 0x419, kLoc, false, 38},
      {"FoxPro preferred", 866, 0x419, kLoc, true, 101},
      {"last dBase id of 1, 27, 55", 0, 0x409, kLoc, false, 55},
      {"the one FoxPro id", 0, 0x409, kLoc, true, 1},
      {"last FoxPro id of 38, 101, 150, 201", 0, 0x419, kLoc, true, 201},
      {"dBase preferred over FoxPro", 437, 0x407, kLoc, false, 15},
      {"FoxPro over dBase", 437, 0x407, kLoc, true, 94},
      {"FoxPro when no dBase id matches", 1252, 0x407, kLoc, false, 97},
      {"dBase when no FoxPro id matches", 850, 0x409, kLoc, true, 55},
      {"last of two FoxPro ids", 1250, 0x405, kLoc, false, 200},
      {"code page must match", 1251, 0x409, kLoc, false, 0},
      {"unknown locale", 0, 0x7777, kLoc, false, 0},
      {"region with code page", 1252, RegionCodeOf("US0"), kReg, false, 87},
      {"region of every code page", 0, RegionCodeOf("US0"), kReg, false, 87},
      {"region, FoxPro preferred", 0, RegionCodeOf("US0"), kReg, true, 1},
      {"empty region", 850, 0, kReg, false, 156},
      {"special region", 0, kRegionSpecial, kReg, false, 142},
      {"region compared with its case", 866, RegionCodeOf("ru0"), kReg, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindLanguageId(c.code_page, c.value, c.column, c.prefer_foxpro), c.expected)
        << c.what;
  }
}

// With 1252 and locale 0x409 there is no 1252 row for that locale, so the search over all code
// pages gives 55. Bits above the low sixteen are dropped first, so 0x10419 is searched as 0x419.
TEST(LanguageIdOf, SearchesTheCodePageThenAllCodePages) {
  struct Case {
    int code_page;
    uint32_t locale;
    bool prefer_foxpro;
    int expected;
  };
  const Case cases[] = {
      {1251, 0x419, false, 201},
      {866, 0x419, false, 38},
      {866, 0x419, true, 101},
      {1252, 0x409, false, 55},  // no 1252 row has 0x409
      {1252, 0x0, false, 87},
      {1251, 0x10419, false, 201},  // sort-order bits above the
                                    // language are ignored
      {1252, 0x10000, false, 87},   // ... so this is locale 0, not id 0's 0x10000
      {437, 0x7777, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageIdOf(c.code_page, c.locale, c.prefer_foxpro), c.expected)
        << c.code_page << "/0x" << std::hex << c.locale << " fox=" << c.prefer_foxpro;
  }
}

// The dBase form puts "DB", then the code page, then the region. The FoxPro form puts "FOX", then
// the region, then the code page, as in "FOXRU0866". When no id is found, the name is empty.
TEST(LanguageNameOf, BuildsTheHeaderName) {
  struct Case {
    int code_page;
    uint32_t locale;
    bool foxpro;
    std::string expected;
  };
  const Case cases[] = {
      {1251, 0x419, false, "DB1251RU0"},
      {1252, 0x409, false, "DBWINUS0"},  // id 55's region, the asked-for code page
      {866, 0x419, false, "DB866RU0"},
      {866, 0x419, true, "FOXRU0866"},
      {1252, 0x407, true, "FOXDEWIN"},
      {437, 0x414, true, "FOXNO437"},
      {868, 0x402, false, "BGDB868"},
      {868, 0x402, true, "FOX868"},  // the special region has no characters
      {850, 0x405, false, "DB850"},  // id 156: empty region, still a name
      {1234, 0x7777, false, ""},     // no id: no region
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageNameOf(c.code_page, c.locale, c.foxpro), c.expected)
        << c.code_page << "/0x" << std::hex << c.locale << " fox=" << c.foxpro;
  }
}

// A name returns the id whose code page and region match the characters at those positions.
// Regions are compared case by case. Only three code-page characters are read, so "DB1251RU0"
// reads "125" and finds no id.
TEST(LanguageIdFromName, ReadsCodePageAndRegionPositions) {
  struct Case {
    std::string name;
    int expected;
  };
  const Case cases[] = {
      {"DBWINUS0", 87},    {"FOXDEWIN", 97}, {"FOXDE437", 94},
      {"FOXNO850", 96},    {"db866ru0", 0},  // region compared with its case
      {"DB866RU0", 38},    {"DB437US0", 27}, {"DB862REW", 133},
      {"DBREWREW", 125},   {"DB850", 156},  // no region characters: the empty region
      {"DB850US", 0},                       // a partial region is just another region
      {"DBWINUS0XYZ", 87},                  // characters past the eighth are not read
      {"DB1251RU0", 0},                     // only three code-page characters are read
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageIdFromName(c.name), c.expected) << c.name;
}

// The error message quotes the code-page text that was read. "foxdewin" lacks the exact "FOX"
// prefix, so it is read in the "DB" layout and 'xde' is taken. A name that is too short yields
// shorter or empty quoted text.
TEST(LanguageIdFromName, BadCodePageTextRaisesConvertError) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"DBXYZUS0", "'XYZ' is not a valid integer value"},
      {"DBwinUS0", "'win' is not a valid integer value"},
      {"foxdewin", "'xde' is not a valid integer value"},  // "FOX" is case-sensitive
      {"BGDB868", "'DB8' is not a valid integer value"},
      {"DBWI", "'WI' is not a valid integer value"},
      {"FOXDEWI", "'WI' is not a valid integer value"},
      {"FOXDE", "'' is not a valid integer value"},
      {"FOX", "'' is not a valid integer value"},
      {"DB", "'' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      LanguageIdFromName(c.name);
      // Reaching this line means no exception was raised, which counts as a failure.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const platform::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace xdbf::dbf
