// What Windows reports as the system's code pages, locale id, computer name and clock,
// derived here from the POSIX locale and the C library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xdbf::platform {

struct LocaleFacts {
  int ansi_code_page;  // GetACP
  int oem_code_page;   // GetOEMCP
  uint32_t locale_id;  // GetUserDefaultLCID
};

// The facts Windows would give for a POSIX locale name such as "ru_RU.UTF-8", "de_AT@euro" or
// "en_GB". The codeset does not matter. The territory chooses the locale id (and, for English
// and Chinese, the code pages); an unknown territory gives the language's main one. "C",
// "POSIX", "" and unknown languages give US English: 1252, 437, 0x409.
LocaleFacts LocaleFactsOf(std::string_view locale_name);

// Of the first non-empty of LC_ALL, LC_CTYPE and LANG; computed once.
const LocaleFacts& ProcessLocaleFacts();
int AnsiCodePage();
int OemCodePage();
uint32_t UserDefaultLocaleId();

// The host name up to its first dot, at most 15 characters (a NetBIOS name's length);
// "" when the system gives none.
std::string ComputerName();

struct SystemTime {
  int year;
  int month;        // 1..12
  int day;          // 1..31
  int day_of_week;  // 0 = Sunday
  int hour;
  int minute;
  int second;
  int millisecond;
};

// The local wall-clock time now, or the moment a test fixed (platform/clock.h).
SystemTime LocalTime();

// Whether standard error goes to a terminal, where a person may watch progress.
bool StandardErrorIsTerminal();

// Whether reading standard input now would return at once (data or its end is there).
bool StandardInputReady();

}  // namespace xdbf::platform
