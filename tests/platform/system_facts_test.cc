/*
 * Tests the locale and host facts. LocaleFactsOf maps a locale name to ANSI and OEM code pages and
 * a locale id, and the process-wide calls derive the same facts from the environment. ComputerName
 * and LocalTime report the host and the wall clock. The environment test runs each case in a
 * re-executed child process, because the process facts are computed once.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace xdbf::platform {
namespace {

TEST(SystemFactsTest, LocaleFactsOfNames) {
  struct Case {
    std::string name;
    int ansi, oem;
    uint32_t lcid;
  };
  // Codeset suffixes and "@euro" do not change the result, but "@latin" gives Serbian different
  // values. A lone language code gives the same values as its main territory.
  const Case cases[] = {
      {"ru_RU.UTF-8", 1251, 866, 0x419},
      {"uk_UA.UTF-8", 1251, 866, 0x422},
      {"be_BY", 1251, 866, 0x423},
      {"bg_BG.CP1251", 1251, 866, 0x402},
      {"ru", 1251, 866, 0x419},
      {"ru_MD", 1251, 866, 0x819},
      {"en_US.UTF-8", 1252, 437, 0x409},
      {"en_GB.UTF-8", 1252, 850, 0x809},
      {"de_DE@euro", 1252, 850, 0x407},
      {"de_AT.UTF-8", 1252, 850, 0xC07},
      {"de_CH", 1252, 850, 0x807},
      {"fr_FR", 1252, 850, 0x40C},
      {"fr_CA", 1252, 850, 0xC0C},
      {"fr_BE.UTF-8@euro", 1252, 850, 0x80C},
      {"es_ES", 1252, 850, 0x40A},
      {"es_MX", 1252, 850, 0x80A},
      {"it_IT", 1252, 850, 0x410},
      {"nl_NL", 1252, 850, 0x413},
      {"pt_BR", 1252, 850, 0x416},
      {"pt_PT", 1252, 850, 0x816},
      {"sv_SE", 1252, 850, 0x41D},
      {"fi_FI", 1252, 850, 0x40B},
      {"da_DK", 1252, 850, 0x406},
      {"nb_NO", 1252, 850, 0x414},
      {"cs_CZ", 1250, 852, 0x405},
      {"pl_PL.UTF-8", 1250, 852, 0x415},
      {"hu_HU", 1250, 852, 0x40E},
      {"sk_SK", 1250, 852, 0x41B},
      {"sl_SI", 1250, 852, 0x424},
      {"hr_HR", 1250, 852, 0x41A},
      {"el_GR", 1253, 737, 0x408},
      {"tr_TR", 1254, 857, 0x41F},
      {"he_IL", 1255, 862, 0x40D},
      {"ar_SA", 1256, 720, 0x401},
      {"lt_LT", 1257, 775, 0x427},
      {"lv_LV", 1257, 775, 0x426},
      {"et_EE", 1257, 775, 0x425},
      {"ja_JP.UTF-8", 932, 932, 0x411},
      {"zh_CN.GB2312", 936, 936, 0x804},
      {"zh_TW.UTF-8", 950, 950, 0x404},
      {"zh_HK", 950, 950, 0xC04},
      {"ko_KR.EUC-KR", 949, 949, 0x412},
      {"th_TH", 874, 874, 0x41E},
      {"sr_RS", 1251, 855, 0xC1A},
      {"sr_RS@latin", 1250, 852, 0x81A},
      // The territory is unknown: the language's main locale.
      {"de_XX", 1252, 850, 0x407},
      {"en_XX", 1252, 437, 0x409},
      // Unknown or neutral: US English.
      {"C", 1252, 437, 0x409},
      {"POSIX", 1252, 437, 0x409},
      {"C.UTF-8", 1252, 437, 0x409},
      {"", 1252, 437, 0x409},
      {"xx_YY", 1252, 437, 0x409},
      {"_", 1252, 437, 0x409},
  };
  for (const Case& c : cases) {
    const LocaleFacts facts = LocaleFactsOf(c.name);
    EXPECT_EQ(facts.ansi_code_page, c.ansi) << c.name;
    EXPECT_EQ(facts.oem_code_page, c.oem) << c.name;
    EXPECT_EQ(facts.locale_id, c.lcid) << c.name;
  }
}

struct EnvironmentCase {
  const char* lc_all;  // null: unset
  const char* lc_ctype;
  const char* lang;
  LocaleFacts expected;
};

// Sets or unsets the three variables, then exits 0 only when all four process-wide answers match,
// since a death-test child reports back only through its exit code.
[[noreturn]] void ExitWithWhetherProcessFactsMatch(const EnvironmentCase& c) {
  const std::pair<const char*, const char*> variables[] = {
      {"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}};
  for (const auto& [name, value] : variables) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  const bool right = AnsiCodePage() == c.expected.ansi_code_page &&
                     OemCodePage() == c.expected.oem_code_page &&
                     UserDefaultLocaleId() == c.expected.locale_id &&
                     ProcessLocaleFacts().locale_id == c.expected.locale_id;
  std::exit(right ? 0 : 1);
}

// The process facts are computed once, so each environment runs in a fresh copy of the test
// program ("threadsafe" death tests re-execute it).
TEST(SystemFactsDeathTest, ProcessFactsFollowTheFirstSetVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // From the rows: LC_ALL wins over LC_CTYPE and LANG, an empty LC_ALL counts as unset, and with
  // none set the US English defaults apply.
  const EnvironmentCase cases[] = {
      {"de_AT.UTF-8", "ru_RU.UTF-8", "el_GR", {1252, 850, 0xC07}},
      {"", "ru_RU.UTF-8", "el_GR", {1251, 866, 0x419}},
      {nullptr, nullptr, "el_GR.UTF-8", {1253, 737, 0x408}},
      {nullptr, nullptr, nullptr, {1252, 437, 0x409}},
  };
  for (const EnvironmentCase& c : cases)
    EXPECT_EXIT(ExitWithWhetherProcessFactsMatch(c), ::testing::ExitedWithCode(0), "")
        << c.expected.locale_id;
}

TEST(SystemFactsTest, ComputerNameIsTheShortHostName) {
  std::array<char, 256> host{};
  // One byte is held back, so the zeroed array stays terminated even if the name is cut.
  ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
  const std::string name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('.'), std::string::npos);
  // The computer name must be a prefix of the host name, at most 15 characters long and stopping
  // before any dot.
  EXPECT_EQ(std::string(host.data()).rfind(name, 0), 0u) << host.data();
}

TEST(SystemFactsTest, LocalTimeIsTheWallClockNow) {
  const time_t before = time(nullptr);
  const SystemTime now = LocalTime();
  const time_t after = time(nullptr);
  tm fields{};
  fields.tm_year = now.year - 1900;
  fields.tm_mon = now.month - 1;
  fields.tm_mday = now.day;
  fields.tm_hour = now.hour;
  fields.tm_min = now.minute;
  fields.tm_sec = now.second;
  // -1 lets mktime decide whether daylight saving applies, so the fields convert back to the right
  // second.
  fields.tm_isdst = -1;
  const time_t seconds = mktime(&fields);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // The day of the week follows tm_wday numbering, where 0 is Sunday.
  EXPECT_EQ(now.day_of_week, fields.tm_wday);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace xdbf::platform
