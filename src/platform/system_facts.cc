/*
 * Works out code pages and a locale id from the process's locale environment by matching the POSIX
 * locale name against two constant tables, and answers a few other facts about the host: its short
 * name, the local time, and whether standard error is a terminal or standard input has data
 * waiting. LocaleFactsOf tries the Serbian Latin case first, then the language with its territory,
 * then the language alone, and falls back to kUsEnglish. ProcessLocaleFacts computes the result
 * once from the environment and caches it for the three accessors.
 */
#include "platform/system_facts.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "platform/clock.h"

namespace xdbf::platform {
namespace {

// Keyed by the lower-case language code alone; consulted only after kTerritories has found no
// match.
struct LanguageFacts {
  std::string_view language;
  LocaleFacts facts;
};

// Windows' own answers for each language's main territory.
constexpr LanguageFacts kLanguages[] = {
    {"ru", {1251, 866, 0x419}},  {"uk", {1251, 866, 0x422}},  {"be", {1251, 866, 0x423}},
    {"bg", {1251, 866, 0x402}},  {"mk", {1251, 866, 0x42F}},  {"kk", {1251, 866, 0x43F}},
    {"ky", {1251, 866, 0x440}},  {"tt", {1251, 866, 0x444}},  {"mn", {1251, 866, 0x450}},
    {"sr", {1251, 855, 0xC1A}},  {"en", {1252, 437, 0x409}},  {"de", {1252, 850, 0x407}},
    {"fr", {1252, 850, 0x40C}},  {"es", {1252, 850, 0x40A}},  {"it", {1252, 850, 0x410}},
    {"nl", {1252, 850, 0x413}},  {"pt", {1252, 850, 0x416}},  {"sv", {1252, 850, 0x41D}},
    {"fi", {1252, 850, 0x40B}},  {"da", {1252, 850, 0x406}},  {"nb", {1252, 850, 0x414}},
    {"no", {1252, 850, 0x414}},  {"nn", {1252, 850, 0x814}},  {"is", {1252, 850, 0x40F}},
    {"ca", {1252, 850, 0x403}},  {"eu", {1252, 850, 0x42D}},  {"gl", {1252, 850, 0x456}},
    {"ga", {1252, 850, 0x83C}},  {"fo", {1252, 850, 0x438}},  {"af", {1252, 850, 0x436}},
    {"id", {1252, 850, 0x421}},  {"ms", {1252, 850, 0x43E}},  {"cs", {1250, 852, 0x405}},
    {"pl", {1250, 852, 0x415}},  {"hu", {1250, 852, 0x40E}},  {"sk", {1250, 852, 0x41B}},
    {"sl", {1250, 852, 0x424}},  {"hr", {1250, 852, 0x41A}},  {"ro", {1250, 852, 0x418}},
    {"sq", {1250, 852, 0x41C}},  {"bs", {1250, 852, 0x141A}}, {"el", {1253, 737, 0x408}},
    {"tr", {1254, 857, 0x41F}},  {"az", {1254, 857, 0x42C}},  {"he", {1255, 862, 0x40D}},
    {"ar", {1256, 720, 0x401}},  {"fa", {1256, 720, 0x429}},  {"ur", {1256, 720, 0x420}},
    {"lt", {1257, 775, 0x427}},  {"lv", {1257, 775, 0x426}},  {"et", {1257, 775, 0x425}},
    {"vi", {1258, 1258, 0x42A}}, {"ja", {932, 932, 0x411}},   {"zh", {936, 936, 0x804}},
    {"ko", {949, 949, 0x412}},   {"th", {874, 874, 0x41E}},
};

// Matched on both the lower-case language and the upper-case territory, which is how LocaleFactsOf
// normalizes them.
struct TerritoryFacts {
  std::string_view language;
  std::string_view territory;
  LocaleFacts facts;
};

// Territories whose locale id (or code pages) differ from the language's main one.
constexpr TerritoryFacts kTerritories[] = {
    {"en", "GB", {1252, 850, 0x809}},  {"en", "AU", {1252, 850, 0xC09}},
    {"en", "CA", {1252, 850, 0x1009}}, {"en", "NZ", {1252, 850, 0x1409}},
    {"en", "IE", {1252, 850, 0x1809}}, {"en", "ZA", {1252, 437, 0x1C09}},
    {"en", "IN", {1252, 437, 0x4009}}, {"en", "SG", {1252, 437, 0x4809}},
    {"de", "CH", {1252, 850, 0x807}},  {"de", "AT", {1252, 850, 0xC07}},
    {"de", "LU", {1252, 850, 0x1007}}, {"de", "LI", {1252, 850, 0x1407}},
    {"fr", "BE", {1252, 850, 0x80C}},  {"fr", "CA", {1252, 850, 0xC0C}},
    {"fr", "CH", {1252, 850, 0x100C}}, {"fr", "LU", {1252, 850, 0x140C}},
    {"es", "MX", {1252, 850, 0x80A}},  {"es", "CO", {1252, 850, 0x240A}},
    {"es", "AR", {1252, 850, 0x2C0A}}, {"es", "CL", {1252, 850, 0x340A}},
    {"es", "PE", {1252, 850, 0x280A}}, {"es", "VE", {1252, 850, 0x200A}},
    {"es", "US", {1252, 850, 0x540A}}, {"it", "CH", {1252, 850, 0x810}},
    {"nl", "BE", {1252, 850, 0x813}},  {"pt", "PT", {1252, 850, 0x816}},
    {"sv", "FI", {1252, 850, 0x81D}},  {"ru", "MD", {1251, 866, 0x819}},
    {"ro", "MD", {1250, 852, 0x818}},  {"ar", "EG", {1256, 720, 0xC01}},
    {"ar", "AE", {1256, 720, 0x3801}}, {"ms", "BN", {1252, 850, 0x83E}},
    {"zh", "SG", {936, 936, 0x1004}},  {"zh", "TW", {950, 950, 0x404}},
    {"zh", "HK", {950, 950, 0xC04}},   {"zh", "MO", {950, 950, 0x1404}},
};

constexpr LocaleFacts kUsEnglish = {1252, 437, 0x409};
constexpr LocaleFacts kSerbianLatin = {1250, 852, 0x81A};

// Only ASCII letters change case; other bytes pass through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

LocaleFacts ComputeProcessLocaleFacts() {
  // The first variable that is set and not empty decides: with LC_ALL unset, LC_CTYPE=ru_RU.UTF-8
  // wins over LANG=en_US.UTF-8.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LocaleFactsOf(value);
  }
  return kUsEnglish;
}

}  // namespace

LocaleFacts LocaleFactsOf(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]
  const size_t modifier_at = locale_name.find('@');
  // Example: "sr_RS.UTF-8@Latin" gives the modifier "latin", the base "sr_RS", the language "sr"
  // and the territory "RS".
  const std::string modifier =
      modifier_at == std::string_view::npos ? "" : Lower(locale_name.substr(modifier_at + 1));
  // The codeset and modifier are cut at whichever of '.' or '@' comes first, so "de_DE@euro" gives
  // the base "de_DE".
  const std::string_view base = locale_name.substr(0, locale_name.find_first_of(".@"));
  const size_t underscore = base.find('_');
  const std::string language = Lower(base.substr(0, underscore));
  const std::string territory =
      underscore == std::string_view::npos ? "" : Upper(base.substr(underscore + 1));

  // The Latin modifier is checked before the tables, since both tables match only on language and
  // territory.
  if (language == "sr" && modifier == "latin") return kSerbianLatin;
  for (const TerritoryFacts& entry : kTerritories)
    if (entry.language == language && entry.territory == territory) return entry.facts;
  // A territory missing from kTerritories falls back to its language: "de_BE" answers the "de"
  // entry.
  for (const LanguageFacts& entry : kLanguages)
    if (entry.language == language) return entry.facts;
  // Names such as "C" or "POSIX" match no language and answer kUsEnglish.
  return kUsEnglish;
}

const LocaleFacts& ProcessLocaleFacts() {
  // A function-local static is initialized once, and the language makes that initialization
  // thread-safe; changes to the environment after the first call are not seen.
  static const LocaleFacts facts = ComputeProcessLocaleFacts();
  return facts;
}

int AnsiCodePage() {
  return ProcessLocaleFacts().ansi_code_page;
}
int OemCodePage() {
  return ProcessLocaleFacts().oem_code_page;
}
uint32_t UserDefaultLocaleId() {
  return ProcessLocaleFacts().locale_id;
}

std::string ComputerName() {
  std::array<char, 256> buffer{};
  // Passing one byte less than the zeroed buffer keeps a terminating NUL even when the name is cut
  // short.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return "";
  std::string_view name(buffer.data());
  name = name.substr(0, name.find('.'));
  // Only the first label is kept, and at most 15 bytes of it: "workstation-alpha.lan" becomes
  // "workstation-alp".
  return std::string(name.substr(0, 15));
}

SystemTime LocalTime() {
  // When FixedLocalTime answers a value, it is returned in place of the clock.
  if (const std::optional<SystemTime> fixed = FixedLocalTime()) return *fixed;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets; tm_wday is 0 for Sunday, and
  // the nanoseconds become whole milliseconds.
  return SystemTime{local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday,        local.tm_wday,
                    local.tm_hour,        local.tm_min,
                    local.tm_sec,         static_cast<int>(now.tv_nsec / 1000000)};
}

bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

bool StandardInputReady() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // A zero timeout makes poll answer at once without blocking; 1 means standard input can be read
  // without waiting.
  return ::poll(&input, 1, 0) == 1;
}

}  // namespace xdbf::platform
