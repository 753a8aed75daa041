/*
 * Checks each NAME:TYPE[:LENGTH[:DECIMALS]] definition given to xdbf create against the table
 * level, then creates the empty table. AddField validates the text and adds the field to the
 * engine's definitions. It then compares the size and precision the engine kept with what was
 * asked. RunCreate adds a duplicate-name check and a whole-layout check over all fields. It picks
 * a language driver only when a code page or language id was given, and then creates the file.
 */
#include <set>
#include <string_view>

#include "dbf/language_drivers.h"
#include "dbf/table_creation.h"
#include "platform/system_facts.h"
#include "platform/text_case.h"
#include "tools/xdbf/commands.h"
#include "tools/xdbf/digits.h"

namespace xdbf::tool {
namespace {

using dbf::TXBaseVersion;

constexpr int kMaxCharacterLength = 254;
constexpr int kMaxNumberLength = 20;
// Digits a length or decimal count may have; more is refused before its value is checked.
constexpr size_t kMaxLengthDigits = 5;

// The type letters each level writes; the engine reads some more, which other programs of
// that level would not.
std::string_view LettersOfLevel(int level) {
  // Level 4, and any level not listed, takes the default set. The create handler only lets 3, 4, 7
  // or 25 through.
  switch (level) {
    case 3:
      return "CNDLM";
    case 7:
      return "CNFDLMBGI+O@";
    case 25:
      return "CNFDLMBGIYT";
    default:
      return "CNFDLMBG";
  }
}

bool IsNameCharacter(char c, bool first) {
  // Only ASCII letters, digits and "_" pass, so any byte of a non-ASCII name is refused.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
  return !first && c >= '0' && c <= '9';
}

// Adds the field NAME:TYPE[:LENGTH[:DECIMALS]] to defs, or raises UsageError saying why not.
void AddField(std::string_view definition, int level, dbf::TDbfFieldDefs& defs) {
  const std::string quoted = "field \"" + std::string(definition) + "\": ";
  std::vector<std::string_view> parts;
  // Splits at every colon and keeps empty parts: "A:C:" gives "A", "C" and "". The empty length is
  // then refused by ParseDigits rather than by the part count.
  for (size_t start = 0;;) {
    const size_t colon = definition.find(':', start);
    parts.push_back(
        definition.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4)
    throw UsageError(quoted + "expected NAME:TYPE[:LENGTH[:DECIMALS]]");

  const std::string_view name = parts[0];
  // Level 7 names may have up to 31 characters, and names at every other level up to 10.
  const size_t max_name = level == 7 ? 31 : 10;
  if (name.empty() || name.size() > max_name)
    throw UsageError(quoted + "a name has 1 to " + std::to_string(max_name) + " characters");
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsNameCharacter(name[i], i == 0))
      throw UsageError(quoted +
                       "a name is ASCII letters, digits and '_', and does not start with a digit");
  }

  const std::string_view type = parts[1];
  // A type longer than one character becomes '\0' and is refused with the list of letters for the
  // level.
  const char letter = type.size() == 1 ? platform::AsciiUpperCase(type)[0] : '\0';
  if (letter == '\0' || LettersOfLevel(level).find(letter) == std::string_view::npos) {
    throw UsageError(quoted + "type \"" + std::string(type) + "\" is not one of " +
                     std::string(LettersOfLevel(level)) + " at level " + std::to_string(level));
  }

  int length = 0, decimals = 0;
  const bool has_length = parts.size() >= 3;
  const bool has_decimals = parts.size() == 4;
  // At most kMaxLengthDigits digits are read, so values fit in int before the range checks. A
  // decimal count on a type other than N or F passes these checks and is left to the precision
  // comparison below.
  if (has_length && !ParseDigits(parts[2], kMaxLengthDigits, length))
    throw UsageError(quoted + "the length is not a number");
  if (has_decimals && !ParseDigits(parts[3], kMaxLengthDigits, decimals))
    throw UsageError(quoted + "the decimal count is not a number");

  const bool foxpro = level == 25;
  const bool textual = letter == 'C' || letter == 'N' || letter == 'F';
  if (textual && !has_length) throw UsageError(quoted + "type " + letter + " needs a length");
  if (letter == 'C' && (length < 1 || length > kMaxCharacterLength))
    throw UsageError(quoted + "a character field holds 1 to " +
                     std::to_string(kMaxCharacterLength) + " bytes");
  if ((letter == 'N' || letter == 'F') && (length < 1 || length > kMaxNumberLength))
    throw UsageError(quoted + "a number field is 1 to " + std::to_string(kMaxNumberLength) +
                     " characters long");
  // The decimals must leave room for a digit and the point. N:5:3 passes because 3 is not above 5
  // - 2, while N:5:4 is refused. A decimal count of 0 is never refused here.
  if ((letter == 'N' || letter == 'F') && decimals > 0 && decimals > length - 2)
    throw UsageError(quoted +
                     "the decimals need a point and a digit before them within the length");
  // FoxPro doubles have no length rule in the engine; they are 8 bytes.
  if (foxpro && letter == 'B' && !has_length) length = 8;

  dbf::TDbfFieldDef& field = defs.Add();
  field.SetFieldName(platform::AsciiUpperCase(name));
  // Size and precision first: the letter derives the dataset type from them.
  field.SetSize(length);
  field.SetPrecision(decimals);
  field.SetNativeFieldType(static_cast<uint8_t>(letter));
  // The field already sits in defs when this throws. RunCreate does not catch the error, so
  // CreateEmptyTable is not reached.
  if (field.FieldType() == dbf::TFieldType::ftUnknown) {
    throw UsageError(quoted + "type " + letter + " is not available at level " +
                     std::to_string(level));
  }
  // A given length that the engine changed is refused, and the message reports the engine's size.
  // A level-25 B must end up 8 bytes, so B:10 is refused whichever way the engine stored it.
  if ((has_length && field.Size() != length) || (foxpro && letter == 'B' && field.Size() != 8)) {
    throw UsageError(quoted + "type " + letter + " has length " +
                     std::to_string(foxpro && letter == 'B' ? 8 : field.Size()));
  }
  if (has_decimals && field.Precision() != decimals) {
    throw UsageError(quoted + "type " + letter + " has " + std::to_string(field.Precision()) +
                     " decimals");
  }
}

// A language driver for the code page: the one for the user's locale, else any with it.
int LanguageIdForCodePage(int code_page, bool foxpro) {
  // The locale's pick is used only when its code page really matches. Otherwise the scan keeps the
  // lowest dBASE id and the lowest other id with that code page. It prefers the other one at level
  // 25 and the dBASE one elsewhere, and answers 0 when none matches.
  const int id = dbf::LanguageIdOf(code_page, platform::UserDefaultLocaleId(), foxpro);
  if (id != 0 && dbf::CodePageOfLanguageId(id) == code_page) return id;
  int dbase_id = 0, foxpro_id = 0;
  for (int candidate = 1; candidate <= 255; ++candidate) {
    if (dbf::CodePageOfLanguageId(candidate) != code_page) continue;
    int& slot = dbf::IsDBaseLanguageId(candidate) ? dbase_id : foxpro_id;
    if (slot == 0) slot = candidate;
  }
  if (foxpro) return foxpro_id != 0 ? foxpro_id : dbase_id;
  return dbase_id != 0 ? dbase_id : foxpro_id;
}

}  // namespace

void RunCreate(const CreateOptions& options) {
  const int level = options.level;
  const TXBaseVersion version = dbf::VersionOfTableLevel(level);
  if (options.fields.empty()) throw UsageError("no fields given");

  dbf::TDbfFieldDefs defs(version);
  std::set<std::string> names;
  for (const std::string& definition : options.fields) {
    AddField(definition, level, defs);
    const dbf::TDbfFieldDef& field = defs.Items(defs.Count() - 1);
    // Duplicates are found on the names as the field defs hold them, that is, after
    // AsciiUpperCase.
    if (!names.insert(field.FieldName()).second)
      throw UsageError("field \"" + field.FieldName() + "\" is given twice");
  }
  // Runs only once every field has passed AddField. A non-empty problem text is shown to the user
  // as it stands.
  if (const std::string problem = dbf::TableLayoutProblem(version, defs); !problem.empty())
    throw UsageError(problem);

  uint8_t language_id = 0;
  if (options.language_id >= 0 || options.code_page != 0) {
    if (level == 3) throw UsageError("level 3 tables name no language driver");
    const int id = options.language_id >= 0 ? options.language_id
                                            : LanguageIdForCodePage(options.code_page, level == 25);
    // An explicit id is checked here. An id found for a code page is 0 when nothing matched, and
    // that is reported as no driver having the code page.
    if (id <= 0 || id > 255 || dbf::CodePageOfLanguageId(id) == 0) {
      throw UsageError(options.language_id >= 0
                           ? "language id " + std::to_string(options.language_id) +
                                 " names no known language driver"
                           : "no language driver has code page " +
                                 std::to_string(options.code_page));
    }
    language_id = static_cast<uint8_t>(id);
  }

  // language_id stays 0 when neither --codepage nor --language-id was given.
  dbf::CreateEmptyTable(options.table, version, language_id, defs);
}

}  // namespace xdbf::tool
