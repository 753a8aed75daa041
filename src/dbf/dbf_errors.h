// The table engine's exceptions and its fixed message texts.
//
// Texts are used as they stand, never translated: callers and other programs match them.
// Placeholders follow Format(): %s text, %d decimal, %x hexadecimal.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/format.h"

namespace xdbf::dbf {

// Every engine failure except a failed append write and a missing file.
class EDbfError : public platform::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A write that failed while appending a record (disk full or similar).
class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// Raised as the general platform::Exception, not as EDbfError.
inline constexpr std::string_view kMsgFileNotFound = "Open: file not found: \"%s\".";

inline constexpr std::string_view kMsgRecordLocked = "Record locked.";
inline constexpr std::string_view kMsgWriteError = "Error while writing occurred. (Disk full?)";
inline constexpr std::string_view kMsgWriteIndexError =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr std::string_view kMsgKeyViolation =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
inline constexpr std::string_view kMsgInvalidDbfFile = "Invalid DBF file.";
inline constexpr std::string_view kMsgInvalidFieldCount =
    "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr std::string_view kMsgInvalidFieldType =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
inline constexpr std::string_view kMsgIndexBasedOnUnknownField =
    "Index based on unknown field \"%s\".";
inline constexpr std::string_view kMsgIndexBasedOnInvalidField =
    "Field \"%s\" is an invalid field type to base index on.";
inline constexpr std::string_view kMsgIndexResultTooLong =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr std::string_view kMsgInvalidIndexType =
    "Invalid index type: can only be string or float.";
inline constexpr std::string_view kMsgTooManyIndexes =
    "Can not create index: too many indexes in file.";
inline constexpr std::string_view kMsgNeedExclusiveAccess =
    "Exclusive access is required for this operation.";

// Raised by the dataset framework, with the dataset as the component.
inline constexpr std::string_view kMsgNotEditing = "Dataset not in edit or insert mode";

// Formats the message and raises the exception class given (EDbfError unless said otherwise).
template <typename Error = EDbfError>
[[noreturn]] void RaiseDbfError(std::string_view message,
                                std::initializer_list<platform::FormatArg> args = {}) {
  throw Error(platform::Format(message, args));
}

}  // namespace xdbf::dbf
