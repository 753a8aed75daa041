// The framework's failures: platform::EDatabaseError with fixed English texts. When the
// failing dataset has a name, the text starts with that name and ": ".
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/format.h"

namespace xdbf::db {

class TDataSet;

inline constexpr std::string_view kMsgFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view kMsgDataSetClosed =
    "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view kMsgDataSetOpen =
    "Operation cannot be performed on an active dataset";
inline constexpr std::string_view kMsgDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view kMsgNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view kMsgDataSetEmpty =
    "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view kMsgRecordNotFound = "Record not found";
inline constexpr std::string_view kMsgFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view kMsgFieldAccess = "Field '%s' cannot be used as %s";
inline constexpr std::string_view kMsgFieldTypeNotSupported =
    "Field '%s' has a type the dataset cannot show (%d)";
inline constexpr std::string_view kMsgNoBlobStream = "Field '%s' has no blob stream";
inline constexpr std::string_view kMsgInvalidCast = "Invalid class typecast";
inline constexpr std::string_view kMsgFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view kMsgFieldRange = "%s is not a valid value for field '%s'";

// Formats the message, prefixes the dataset's name when it has one, and raises
// platform::EDatabaseError.
[[noreturn]] void DatabaseError(std::string_view message, const TDataSet* component = nullptr,
                                std::initializer_list<platform::FormatArg> args = {});

}  // namespace xdbf::db
