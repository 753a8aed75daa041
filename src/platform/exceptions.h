// The run-time library's exception family that the engine and the framework raise.
#pragma once

#include <stdexcept>
#include <string>

namespace xdbf::platform {

// The general exception: every other one derives from it, so catching it catches all.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A file that could not be opened: missing rights, or refused by another handle's sharing.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// Text that does not read as the number (or date) asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A text file that could not be created or written ("File access denied", "I/O error 28").
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// Base of every data-access failure; the table engine's errors derive from it.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace xdbf::platform
