// UTF-8 <-> UTF-16 at the Win32 boundary, and Win32 error codes as Error
// values. Windows-only and internal to the platform backends; it keeps
// <windows.h> out so that including it costs nothing (a DWORD is an
// unsigned long on every Windows compiler).
#ifndef GLENT_PLATFORM_UTF16_WIN_H_
#define GLENT_PLATFORM_UTF16_WIN_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform::win {

// Text that is not valid UTF-8 gives an error of kind kInvalidArgument.
Result<std::wstring> Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD, as the system's own conversion does.
std::string Utf16ToUtf8(std::wstring_view text);

// A path text for the W file functions. Refuses text with a NUL character
// (the API would silently cut it there and act on another path) and invalid
// UTF-8, both as kInvalidArgument naming `op` and `path`. A long absolute path
// gets the "\\?\" prefix so that deep trees stay reachable past MAX_PATH.
Result<std::wstring> Win32Path(std::string_view op, std::string_view path);

// The system's message for a Win32 error code (FormatMessageW), without the
// trailing line break; "Win32 error N" for a code the system has no text for.
std::string Win32ErrorText(unsigned long code);
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND are kNotFound, access denied
// is kPermissionDenied, an existing file kAlreadyExists; the rest kOther.
ErrorKind Win32ErrorKind(unsigned long code);
// "op path: message", e.g. "open C:\x: The system cannot find the file
// specified.", with the code's kind.
Error Win32Error(std::string_view op, std::string_view path, unsigned long code);
// The same for the calling thread's GetLastError().
Error LastWin32Error(std::string_view op, std::string_view path);

}  // namespace glent::platform::win

#endif  // GLENT_PLATFORM_UTF16_WIN_H_
