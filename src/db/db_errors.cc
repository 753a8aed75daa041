/*
 * Builds the error text from the format and its arguments, puts the dataset's name in front when
 * it has one, and throws it as platform::EDatabaseError.
 */
#include "db/db_errors.h"

#include <string>

#include "db/dataset.h"

namespace xdbf::db {

void DatabaseError(std::string_view message, const TDataSet* component,
                   std::initializer_list<platform::FormatArg> args) {
  std::string text = platform::Format(message, args);
  if (component != nullptr && !component->Name().empty()) text = component->Name() + ": " + text;
  throw platform::EDatabaseError(text);
}

}  // namespace xdbf::db
