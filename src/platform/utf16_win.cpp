/*
 * Converts text between UTF-8 and UTF-16 for Win32 calls and turns Win32 error codes into Error
 * values. Win32Path refuses embedded NULs, converts with Utf8ToUtf16, and only for long absolute
 * paths cleans the text and converts it again with the long-path prefix. Win32Error joins op, path
 * and Win32ErrorText into one message and takes its kind from Win32ErrorKind. LastWin32Error reads
 * GetLastError, so it has to run before any other system call can replace the thread's last error.
 */
#include "platform/utf16_win.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/path.h"

namespace glent::platform::win {
namespace {

// Paths at least this long get the "\\?\" prefix. CreateDirectoryW's limit
// is MAX_PATH minus room for an 8.3 file name, so the threshold sits below
// MAX_PATH by that margin.
constexpr std::size_t kLongPathThreshold = 248;

}  // namespace

Result<std::wstring> Utf8ToUtf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  // The system's own check would do on Windows; this one makes every
  // Windows version and Wine refuse exactly what the host refuses.
  if (!utf8::IsValid(text)) return Fail("invalid UTF-8 text", ErrorKind::kInvalidArgument);
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return Fail("text too long for the system", ErrorKind::kInvalidArgument);
  }
  const int in_size = static_cast<int>(text.size());
  // The first call, with a null buffer, only counts the UTF-16 units; the second fills a string of
  // exactly that size, with no terminator because in_size counts none.
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, nullptr, 0);
  if (needed <= 0) return Fail("invalid UTF-8 text", ErrorKind::kInvalidArgument);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, out.data(), needed);
  return out;
}

std::string Utf16ToUtf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  // Longer input is not refused but clamped, so only its first INT_MAX units are converted.
  const int in_size =
      static_cast<int>(text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), in_size, nullptr, 0, nullptr, nullptr);
  // A failed conversion gives an empty string, which Win32ErrorText treats as having no message.
  if (needed <= 0) return std::string();
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), in_size, out.data(), needed, nullptr, nullptr);
  return out;
}

Result<std::wstring> Win32Path(std::string_view op, std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail(StrFormat("%.*s %.*s: path contains a NUL character", static_cast<int>(op.size()),
                          op.data(), static_cast<int>(path.size()), path.data()),
                ErrorKind::kInvalidArgument);
  }
  auto wide = Utf8ToUtf16(path);
  if (!wide) {
    return Fail(
        StrFormat("%.*s %.*s: %s", static_cast<int>(op.size()), op.data(),
                  static_cast<int>(path.size()), path.data(), wide.error().message().c_str()),
        ErrorKind::kInvalidArgument);
  }
  // For example, an absolute path of 247 UTF-16 units is returned as it is, while one of 248 goes
  // on to be cleaned and prefixed.
  if (wide->size() < kLongPathThreshold || !IsAbsolutePath(path)) return wide;
  // The prefix turns off the system's own normalisation, so only a path
  // that is already in its final form may carry it.
  const std::string clean = CleanPath(path);
  // Left unprefixed so that the system still resolves the dot element, which it would not do
  // behind the prefix.
  if (HasDotElement(clean)) return wide;
  std::string prefixed;
  // A path that already starts with a long-path or device prefix is returned unchanged.
  if (clean.starts_with("\\\\?\\") || clean.starts_with("\\\\.\\")) {
    return wide;
  } else if (clean.starts_with("\\\\")) {
    // For example, "\\server\share\x" becomes "\\?\UNC\server\share\x", with the two leading
    // backslashes replaced.
    prefixed = "\\\\?\\UNC\\" + clean.substr(2);
  } else {
    prefixed = "\\\\?\\" + clean;
  }
  return Utf8ToUtf16(prefixed);
}

std::string Win32ErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The buffer is allocated by FormatMessageW and is released with LocalFree on every path out of
  // this function.
  if (length == 0 || buffer == nullptr) {
    if (buffer != nullptr) LocalFree(buffer);
    return StrFormat("Win32 error %lu", code);
  }
  std::wstring_view text(buffer, length);
  // Trims the trailing line break and blanks, so "...specified.\r\n" ends as "...specified.".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string out = Utf16ToUtf8(text);
  LocalFree(buffer);
  if (out.empty()) return StrFormat("Win32 error %lu", code);
  return out;
}

ErrorKind Win32ErrorKind(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::kPermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kAlreadyExists;
    default:
      return ErrorKind::kOther;
  }
}

Error Win32Error(std::string_view op, std::string_view path, unsigned long code) {
  return Error(StrFormat("%.*s %.*s: %s", static_cast<int>(op.size()), op.data(),
                         static_cast<int>(path.size()), path.data(), Win32ErrorText(code).c_str()),
               Win32ErrorKind(code));
}

Error LastWin32Error(std::string_view op, std::string_view path) {
  return Win32Error(op, path, GetLastError());
}

}  // namespace glent::platform::win
