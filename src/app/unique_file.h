// New files that never replace one already there: reports and stored attachments keep every
// earlier one, even when two are made within the same second or for the same document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace xdbf::app {

// Makes a new empty file named stem + extension or, when that name is taken, stem + "-2" +
// extension, "-3", and so on. Answers the name made; nothing, with the reason in `error`, when
// no file can be made there.
std::optional<std::string> CreateUniqueFile(std::string_view stem, std::string_view extension,
                                            std::error_code& error);

// The same for a wanted file name, whose extension (from its last dot) the suffix goes before.
std::optional<std::string> CreateUniqueFile(std::string_view wanted_name, std::error_code& error);

}  // namespace xdbf::app
