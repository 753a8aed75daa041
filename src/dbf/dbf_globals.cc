/*
 * Holds the engine-wide facts read once from the host: the installed code pages, the ANSI code
 * page used for opening tables, a language driver id for new tables derived from the ANSI code
 * page and the user's locale, and the computer name cut to 15 characters.
 */
#include "dbf/dbf_globals.h"

#include <algorithm>

#include "dbf/language_drivers.h"
#include "platform/codepage.h"
#include "platform/system_facts.h"

namespace xdbf::dbf {

TDbfGlobals& TDbfGlobals::Instance() {
  static TDbfGlobals globals;
  return globals;
}

TDbfGlobals::TDbfGlobals()
    : code_pages_(platform::InstalledCodePages()),
      default_open_code_page_(platform::AnsiCodePage()),
      default_create_lang_id_(static_cast<uint8_t>(
          LanguageIdOf(platform::AnsiCodePage(), platform::UserDefaultLocaleId(), false))),
      user_name_(platform::ComputerName().substr(0, 15)) {}

bool TDbfGlobals::IsCodePageInstalled(int code_page) const {
  // binary_search gives correct answers only if InstalledCodePages returned the list sorted in
  // ascending order.
  return std::binary_search(code_pages_.begin(), code_pages_.end(), code_page);
}

}  // namespace xdbf::dbf
