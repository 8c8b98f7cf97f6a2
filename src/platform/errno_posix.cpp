/*
 * Translates errno values for the host backends: ErrnoText gives the system's message with its
 * first letter lowered, and ErrnoKind gives the ErrorKind callers branch on.
 */
#include "platform/errno_posix.h"

#include <cerrno>
#include <system_error>

namespace glent::platform {

std::string ErrnoText(int code) {
  std::string text = std::generic_category().message(code);
  // Only a capital followed by a lower-case letter is lowered, so an acronym opening the text
  // keeps its capitals.
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

ErrorKind ErrnoKind(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermissionDenied;
    case EEXIST:
      return ErrorKind::kAlreadyExists;
    case EISDIR:
      return ErrorKind::kIsDirectory;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace glent::platform
