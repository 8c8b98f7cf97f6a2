// Host backends' view of errno values: the message text and the ErrorKind a
// caller branches on. Host-only; the Win32 backends use utf16_win.h.
#ifndef GLENT_PLATFORM_ERRNO_POSIX_H_
#define GLENT_PLATFORM_ERRNO_POSIX_H_

#include <string>

#include "base/error.h"

namespace glent::platform {

// The system's text for an errno value, in the lower case the host's tools
// print ("no such file or directory").
std::string ErrnoText(int code);

// ENOENT and ENOTDIR are kNotFound (a missing folder on the path counts as
// missing, as ERROR_PATH_NOT_FOUND does on Windows); EACCES and EPERM
// kPermissionDenied; EEXIST kAlreadyExists; EISDIR kIsDirectory.
ErrorKind ErrnoKind(int code);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_ERRNO_POSIX_H_
