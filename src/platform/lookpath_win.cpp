// Program lookup and full path names on Windows: the file system itself
// ignores case, so a probe is one status query; full paths come from
// GetFullPathNameW and short names are expanded by GetLongPathNameW.
#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/error.h"
#include "platform/fs.h"
#include "platform/lookpath.h"
#include "platform/lookpath_internal.h"
#include "platform/path.h"
#include "platform/utf16_win.h"

namespace glent::platform {
namespace {

class WinFolderProbe final : public detail::FolderProbe {
 public:
  explicit WinFolderProbe(std::string folder) : folder_(std::move(folder)) {}

  std::optional<std::string> Find(std::string_view file_name) override {
    std::string path = detail::JoinForProbe(folder_, file_name);
    if (Result<FileInfo> info = Stat(path); info && !info->is_directory) return path;
    return std::nullopt;
  }

 private:
  std::string folder_;
};

bool HasDriveRoot(std::string_view p) {
  return ascii::HasDriveLetter(p) && p.size() >= 3 && IsPathSeparator(p[2]);
}

}  // namespace

namespace detail {
std::unique_ptr<FolderProbe> FolderProbe::Open(std::string folder) {
  return std::make_unique<WinFolderProbe>(std::move(folder));
}
}  // namespace detail

Result<std::string> FullPathName(std::string_view path) {
  if (path.empty()) path = ".";
  // Checked here rather than left to the conversion and to
  // GetFullPathNameW, so that both systems refuse the same texts.
  if (Status ok = detail::CheckPathText(path); !ok) return Fail(ok.error());
  Result<std::wstring> wide = win::Utf8ToUtf16(path);
  if (!wide) return Fail(wide.error());
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide->c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return Fail(win::LastWin32Error("full path name of", path));
    if (n < buffer.size()) {
      buffer.resize(n);
      std::string full = CleanPath(win::Utf16ToUtf8(buffer));
      if (Status ok = detail::CheckPathText(full); !ok) return Fail(ok.error());
      return full;
    }
    buffer.resize(n);  // n counts the terminating NUL when the buffer is short
  }
}

Result<std::string> LongPathName(std::string_view full_path) {
  // Only paths on a drive are expanded: the launch guard allows nothing
  // else, and a network path would cost a round trip for nothing.
  if (!HasDriveRoot(full_path)) return std::string(full_path);
  Result<std::wstring> wide = win::Utf8ToUtf16(full_path);
  if (!wide) return Fail(wide.error());

  // GetLongPathNameW needs every element to exist: expand the longest
  // existing head and keep the rest as written (it cannot be an alias of
  // anything, since nothing by that name exists).
  std::wstring head = *wide;
  std::wstring tail;
  for (;;) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = GetLongPathNameW(head.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n >= buffer.size()) {
      buffer.resize(n);
      n = GetLongPathNameW(head.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (n != 0 && n < buffer.size()) {
      buffer.resize(n);
      return win::Utf16ToUtf8(buffer + tail);
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
        code != ERROR_INVALID_NAME && code != 0) {
      return Fail(win::Win32Error("long path name of", full_path, code));
    }
    const std::size_t sep = head.find_last_of(L"\\/");
    // Nothing but the root exists: there is no alias to expand.
    if (sep == std::wstring::npos || sep < 3) return std::string(full_path);
    tail = head.substr(sep) + tail;
    head.resize(sep);
  }
}

}  // namespace glent::platform
