// File operations through the Win32 W API. Path texts are converted to
// UTF-16 at the boundary (utf16_win.h); messages name the path as the caller
// wrote it and carry the system's own text.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/path.h"
#include "platform/utf16_win.h"

namespace glent::platform {
namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
// FILETIME counts 100 ns ticks from 1601-01-01; the clock counts from 1970.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

FileTime FromFiletime(const FILETIME& ft) {
  return internal::FileTimeFromTicksSince1601(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

Result<FILETIME> ToFiletime(std::string_view path, FileTime t) {
  const std::int64_t ticks =
      std::chrono::floor<Ticks>(t.time_since_epoch()).count() + kTicksFrom1601To1970;
  // Zero means "leave unchanged" to SetFileTime; nothing before 1601 fits.
  if (ticks <= 0) {
    return Fail(
        StrFormat("chtimes %.*s: time before 1601", static_cast<int>(path.size()), path.data()),
        ErrorKind::kInvalidArgument);
  }
  FILETIME ft{};
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

// The status in a WIN32_FILE_ATTRIBUTE_DATA (by path) or a
// BY_HANDLE_FILE_INFORMATION (by open file): both name the fields alike.
template <typename Data>
FileInfo InfoFrom(const Data& data) {
  FileInfo info;
  info.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!info.is_directory) {
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                          data.nFileSizeLow);
  }
  info.modified = FromFiletime(data.ftLastWriteTime);
  return info;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool IsNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Stat's kind for a failure. Nothing is at the path (kNotFound) when the
// file, a folder on the way, the drive, the network server or the share is
// missing; a name that no file can have is kInvalidArgument, as everywhere
// in this layer. Other failures (access denied, a drive not ready) say that
// something may be there.
ErrorKind StatErrorKind(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::kNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ErrorKind::kInvalidArgument;
    default:
      return win::Win32ErrorKind(code);
  }
}

// Calls FindFirstFileExW/FindNextFileW over the folder `path` and hands each
// entry but "." and ".." to `visit`. `op` names the operation in errors.
template <typename Visit>
Status ForEachEntry(std::string_view op, std::string_view path, Visit visit) {
  auto pattern = win::Win32Path(op, JoinPath(path, "*"));
  if (!pattern) return Fail(pattern.error());
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      // An empty drive root has no "." entry, so nothing matched; that is
      // an empty folder if the folder itself is there.
      auto folder = win::Win32Path(op, path);
      if (!folder) return Fail(folder.error());
      const DWORD attrs = GetFileAttributesW(folder->c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    }
    return Fail(win::Win32Error(op, path, code));
  }
  Status result;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    result = visit(win::Utf16ToUtf8(name), data.dwFileAttributes);
    if (!result) break;
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (!result) return result;
  if (code != ERROR_NO_MORE_FILES) return Fail(win::Win32Error(op, path, code));
  return {};
}

// Deletes one file or empty folder. A read-only one refuses until the
// attribute is cleared, as a person deleting it by hand would be asked to.
Status RemoveOne(std::string_view path, const std::wstring& wide, DWORD attrs) {
  const bool folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  auto remove = [&] { return folder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str()); };
  if (remove()) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(wide.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (remove()) return {};
    code = GetLastError();
  }
  if (IsNotFound(code)) return {};
  return Fail(win::Win32Error("remove", path, code));
}

// Removes `path` and everything below it. An entry that cannot be removed
// is recorded in `stayed` and the rest still goes; true when `path` is gone.
bool RemoveTree(std::string_view path, internal::RemovalFailures& stayed) {
  auto wide = win::Win32Path("remove", path);
  if (!wide) {
    stayed.Add(wide.error());
    return false;
  }
  const DWORD attrs = GetFileAttributesW(wide->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (IsNotFound(code)) return true;
    stayed.Add(win::Win32Error("remove", path, code));
    return false;
  }
  // A junction or a folder link is removed itself; what it points to stays.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::vector<std::string> names;
    auto listed = ForEachEntry("remove", path, [&](std::string name, DWORD) -> Status {
      names.push_back(std::move(name));
      return {};
    });
    // In name order, so that the first failure reported is the same on
    // every run.
    std::sort(names.begin(), names.end());
    bool emptied = true;
    if (!listed) {
      stayed.Add(listed.error());
      emptied = false;
    }
    for (const std::string& name : names) {
      if (!RemoveTree(JoinPath(path, name), stayed)) emptied = false;
    }
    if (!emptied) return false;
  }
  if (Status removed = RemoveOne(path, *wide, attrs); !removed) {
    stayed.Add(removed.error());
    return false;
  }
  return true;
}

// Opens `path` with CreateFileW; errors are "op path: text".
Result<HANDLE> OpenHandle(std::string_view op, std::string_view path, DWORD access,
                          DWORD disposition, DWORD flags) {
  auto wide = win::Win32Path(op, path);
  if (!wide) return Fail(wide.error());
  HANDLE h =
      CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win::LastWin32Error(op, path));
  return h;
}

Status CloseHandleReporting(HANDLE h, std::string_view path) {
  if (!CloseHandle(h)) return Fail(win::LastWin32Error("close", path));
  return {};
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) {
  auto wide = win::Win32Path("stat", path);
  if (!wide) return Fail(wide.error());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    return Fail(Error(win::Win32Error("stat", path, code).message(), StatErrorKind(code)));
  }
  return InfoFrom(data);
}

Result<File> File::OpenForReading(std::string_view path) {
  auto wide = win::Win32Path("open", path);
  if (!wide) return Fail(wide.error());
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Error error = win::Win32Error("open", path, code);
    // Windows refuses a folder with "access denied"; tell callers what it is.
    const DWORD attrs = GetFileAttributesW(wide->c_str());
    if (code == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = Error(error.message(), ErrorKind::kIsDirectory);
    }
    return Fail(std::move(error));
  }
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

bool File::is_open() const { return AsHandle(handle_) != INVALID_HANDLE_VALUE; }

Result<FileInfo> File::Stat() const {
  if (!is_open()) return Fail(win::Win32Error("stat", path_, ERROR_INVALID_HANDLE));
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(AsHandle(handle_), &data)) {
    return Fail(win::LastWin32Error("stat", path_));
  }
  return InfoFrom(data);
}

Result<std::size_t> File::Read(std::span<std::byte> buffer) {
  if (!is_open()) return Fail(win::Win32Error("read", path_, ERROR_INVALID_HANDLE));
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return Fail(win::Win32Error("read", path_, code));
  }
  return static_cast<std::size_t>(got);
}

Status File::Close() {
  if (!is_open()) return Fail(Error(StrFormat("close %s: file already closed", path_.c_str())));
  HANDLE h = AsHandle(std::exchange(handle_, -1));
  return CloseHandleReporting(h, path_);
}

Status WriteFile(std::string_view path, std::string_view bytes) {
  auto h = OpenHandle("open", path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!h) return Fail(h.error());
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(*h, bytes.data(), chunk, &written, nullptr)) {
      Error error = win::LastWin32Error("write", path);
      CloseHandle(*h);
      return Fail(std::move(error));
    }
    bytes.remove_prefix(written);
  }
  return CloseHandleReporting(*h, path);
}

Status CreateFileIfMissing(std::string_view path) {
  auto h = OpenHandle("open", path, GENERIC_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!h) return Fail(h.error());
  return CloseHandleReporting(*h, path);
}

Status SetFileTimes(std::string_view path, FileTime accessed, FileTime modified) {
  auto a = ToFiletime(path, accessed);
  if (!a) return Fail(a.error());
  auto m = ToFiletime(path, modified);
  if (!m) return Fail(m.error());
  // Backup semantics let the same call set a folder's times.
  auto h =
      OpenHandle("chtimes", path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h) return Fail(h.error());
  if (!SetFileTime(*h, nullptr, &*a, &*m)) {
    Error error = win::LastWin32Error("chtimes", path);
    CloseHandle(*h);
    return Fail(std::move(error));
  }
  return CloseHandleReporting(*h, path);
}

Result<std::vector<DirEntry>> ListDirectory(std::string_view path) {
  std::vector<DirEntry> entries;
  auto listed = ForEachEntry("open", path, [&](std::string name, DWORD attrs) -> Status {
    entries.push_back(DirEntry{std::move(name), (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0});
    return {};
  });
  if (!listed) return Fail(listed.error());
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace internal {

Status MakeDirectory(std::string_view path) {
  auto wide = win::Win32Path("mkdir", path);
  if (!wide) return Fail(wide.error());
  if (!CreateDirectoryW(wide->c_str(), nullptr)) return Fail(win::LastWin32Error("mkdir", path));
  return {};
}

}  // namespace internal

Result<std::string> MakeTempDirectory(std::string_view pattern_prefix) {
  if (Status valid = internal::CheckTempPrefix(pattern_prefix); !valid) return Fail(valid.error());
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return Fail(win::LastWin32Error("mkdirtemp", pattern_prefix));
  const std::string folder = win::Utf16ToUtf8(std::wstring_view(buffer, n));

  // CreateDirectoryW fails on a name that exists, so a clash only costs
  // another attempt; the random part just keeps clashes rare.
  std::uint64_t seed = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  try {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) | device();
  } catch (...) {
    // No system random source: the clock and the process id will do.
  }
  std::mt19937_64 generator(seed);
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name(pattern_prefix);
    for (int i = 0; i < 10; ++i) name.push_back(kAlphabet[generator() % (sizeof(kAlphabet) - 1)]);
    const std::string candidate = JoinPath(folder, name);
    auto made = internal::MakeDirectory(candidate);
    if (made) return candidate;
    if (!made.error().Is(ErrorKind::kAlreadyExists)) return Fail(made.error());
  }
  return Fail(StrFormat("mkdirtemp %s: no unused name found", folder.c_str()));
}

Status RemoveAll(std::string_view path) {
  if (path.empty()) return {};
  internal::RemovalFailures stayed;
  RemoveTree(path, stayed);
  return stayed.Result();
}

Result<std::string> CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return Fail(win::LastWin32Error("getwd", "."));
    if (n < buffer.size()) {
      buffer.resize(n);
      return win::Utf16ToUtf8(buffer);
    }
    buffer.assign(n, L'\0');  // n includes the terminating NUL here
  }
}

}  // namespace glent::platform
