// The one engine-wide object: what the engine needs to know about the system it runs on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xdbf::dbf {

class TDbfGlobals {
 public:
  // Made on first use from the process locale and the host; lives until the process ends.
  static TDbfGlobals& Instance();

  const std::vector<int>& CodePages() const { return code_pages_; }
  bool IsCodePageInstalled(int code_page) const;
  bool CurrencyAsBCD() const { return true; }
  // Code page assumed for tables whose language driver names none.
  int DefaultOpenCodePage() const { return default_open_code_page_; }
  void SetDefaultOpenCodePage(int code_page) { default_open_code_page_ = code_page; }
  // Language driver id given to new tables.
  uint8_t DefaultCreateLangId() const { return default_create_lang_id_; }
  void SetDefaultCreateLangId(uint8_t id) { default_create_lang_id_ = id; }
  // Written into lock-information fields: the computer name, at most 15 characters.
  const std::string& UserName() const { return user_name_; }

 private:
  TDbfGlobals();

  std::vector<int> code_pages_;
  int default_open_code_page_;
  uint8_t default_create_lang_id_;
  std::string user_name_;
};

}  // namespace xdbf::dbf
