// Errors as values. Every fallible operation returns Result<T> (or Status for
// no value); nothing throws across a call. An error carries its message text,
// what the caller may do about it (ErrorKind), an optional wrapped cause and
// the source position where it was made. Only the message is ever shown; a
// wrapped error's message is "context: cause".
#ifndef GLENT_BASE_ERROR_H_
#define GLENT_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

namespace glent {

// What went wrong, as far as a caller branches on it. Most errors are kOther;
// the rest let callers tell "not there" from "broken" without matching text.
enum class ErrorKind {
  kOther,
  kNotFound,          // the file, folder or program does not exist
  kPermissionDenied,  // the operating system refused access
  kAlreadyExists,
  kIsDirectory,
  kDeadlineExceeded,  // a deadline or cancellation ended the operation
  kExitStatus,        // a child process ended with a non-zero status
  kProcessFinished,   // the process has ended and been waited for: nothing to act on
  kInvalidArgument,   // the input cannot be represented or is malformed
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther,
                 std::source_location where = std::source_location::current());

  // "context: cause". The wrapper keeps the cause, so Is() still sees the
  // cause's kind through any number of wrappings.
  static Error Wrap(std::string_view context, Error cause,
                    std::source_location where = std::source_location::current());

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // Where the error was made; recorded for debugging, never printed.
  const std::source_location& where() const { return where_; }

  // True when this error or any error it wraps has `kind`.
  bool Is(ErrorKind kind) const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.message_ == b.message_ && a.kind_ == b.kind_;
  }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
  std::source_location where_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthands for the error side: `return Fail("malformed config");`
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kOther,
                                   std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(Error(std::move(message), kind, where));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> FailWrapped(
    std::string_view context, Error cause,
    std::source_location where = std::source_location::current()) {
  return std::unexpected<Error>(Error::Wrap(context, std::move(cause), where));
}

// Formats like printf into a std::string (g++ 12 lacks std::format).
std::string StrFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace glent

#endif  // GLENT_BASE_ERROR_H_
