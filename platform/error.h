// Error: the one exception type of the system.
//
// Every failure travels as an Error carrying a number, a source (the class or
// subsystem that raised it) and a description, and reaches the automation
// caller whole. Numbers follow the automation runtime's customary codes where
// one fits (5 invalid argument, 9 subscript out of range, 53 file not found,
// 438 unknown method, ...); platform failures keep the library's own message.
// Text is UTF-8. An Error is an immutable value and safe to share.
#ifndef VARNEX_PLATFORM_ERROR_H_
#define VARNEX_PLATFORM_ERROR_H_

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

// Customary automation error numbers.
enum ErrorNumber : int32_t {
  kInvalidArgument = 5,        // invalid procedure call or argument
  kOverflow = 6,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIOError = 57,
  kPermissionDenied = 70,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kObjectRequired = 424,
  kCannotCreateObject = 429,   // unknown ProgID
  kUnknownMethod = 438,        // object does not support the method
  kWrongArgumentCount = 450,
  // Platform services without a customary number.
  kHttpError = 1000,
  kDatabaseError = 1001,
  kCodePageError = 1002,
  kProcessError = 1003,
  kWaitError = 1004,
  kRedisError = 1005,         // Redis unreachable, or it refused a command
};

class Error : public std::runtime_error {
 public:
  Error(int32_t number, std::string source, std::string description);

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

  // "source (number): description", the one-line form the programs print.
  std::string ToString() const;

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// An Error for a failed POSIX call: the number maps errno onto the customary
// codes (ENOENT -> 53 or 76, EACCES -> 70, ...) and the description is
// `what` followed by strerror's text.
Error ErrnoError(int errno_value, std::string source, const std::string& what);

// The one-line text of a caught exception, for logs and error messages: an
// Error's ToString(), a file-system error's what(), "internal error: " and
// what() for any other standard exception. Raises only std::bad_alloc.
std::string DescribeException(const std::exception& error);
// The same for a captured exception; "no error" for none, "unknown error"
// for something that is not a standard exception.
std::string DescribeException(const std::exception_ptr& failure);

}  // namespace platform

#endif  // VARNEX_PLATFORM_ERROR_H_
