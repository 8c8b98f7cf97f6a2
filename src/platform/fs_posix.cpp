// File operations on the Linux host. Every path is first mapped onto the
// host (host_path.h); messages name the path as the caller wrote it.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/errno_posix.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/host_path.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

Error PathError(std::string_view op, std::string_view path, std::string_view text, ErrorKind kind) {
  return Error(StrFormat("%.*s %.*s: %.*s", static_cast<int>(op.size()), op.data(),
                         static_cast<int>(path.size()), path.data(), static_cast<int>(text.size()),
                         text.data()),
               kind);
}

Error ErrnoError(std::string_view op, std::string_view path, int code) {
  return PathError(op, path, ErrnoText(code), ErrnoKind(code));
}

// The host path for `path`, or the mapping's refusal as "op path: reason".
Result<std::string> Map(std::string_view op, std::string_view path) {
  auto host = HostPath(path);
  if (!host) return Fail(PathError(op, path, host.error().message(), host.error().kind()));
  return host;
}

FileTime FromTimespec(const struct timespec& ts) {
  return internal::FileTimeFromUnix(static_cast<std::int64_t>(ts.tv_sec),
                                    static_cast<std::int64_t>(ts.tv_nsec));
}

struct timespec ToTimespec(FileTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Floor, so that times before 1970 keep a nanosecond part in [0, 1e9).
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((ns - secs).count());
  return ts;
}

FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = FromTimespec(st.st_mtim);
  return info;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Removes `name` in the folder `parent_fd` and everything below it, without
// following links. `shown` is the path text used in messages. An entry that
// cannot be removed is recorded in `stayed` and the rest still goes; true
// when `name` is gone.
bool RemoveTree(int parent_fd, const char* name, const std::string& shown,
                internal::RemovalFailures& stayed) {
  if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  // Linux says EISDIR for a folder; POSIX allows EPERM.
  if (errno != EISDIR && errno != EPERM) {
    stayed.Add(ErrnoError("remove", shown, errno));
    return false;
  }
  const int unlink_errno = errno;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // Not a folder after all: the EPERM was the real answer.
    stayed.Add(ErrnoError("remove", shown, errno == ENOTDIR ? unlink_errno : errno));
    return false;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    stayed.Add(ErrnoError("remove", shown, e));
    return false;
  }
  // Collect first: removing entries while reading the folder may make
  // readdir skip some.
  std::vector<std::string> names;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  const int read_errno = errno;
  // In name order, so that the first failure reported is the same on every
  // run.
  std::sort(names.begin(), names.end());
  bool emptied = true;
  if (read_errno != 0) {
    stayed.Add(ErrnoError("remove", shown, read_errno));
    emptied = false;
  }
  for (const std::string& child : names) {
    if (!RemoveTree(::dirfd(dir), child.c_str(), JoinPath(shown, child), stayed)) emptied = false;
  }
  ::closedir(dir);
  if (!emptied) return false;
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
    stayed.Add(ErrnoError("remove", shown, errno));
    return false;
  }
  return true;
}

std::string TempFolder() {
  std::string dir = GetEnv("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  return dir;
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) {
  auto host = Map("stat", path);
  if (!host) return Fail(host.error());
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return Fail(ErrnoError("stat", path, errno));
  return InfoFromStat(st);
}

Result<File> File::OpenForReading(std::string_view path) {
  auto host = Map("open", path);
  if (!host) return Fail(host.error());
  const int fd = OpenRetrying(host->c_str(), O_RDONLY);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  File file(fd, std::string(path));
  // A folder opens fine on the host but cannot be read; refuse it here, as
  // Windows does.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(ErrnoError("open", path, EISDIR));
  }
  return file;
}

bool File::is_open() const { return handle_ >= 0; }

Result<FileInfo> File::Stat() const {
  if (!is_open()) return Fail(ErrnoError("stat", path_, EBADF));
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(ErrnoError("stat", path_, errno));
  return InfoFromStat(st);
}

Result<std::size_t> File::Read(std::span<std::byte> buffer) {
  if (!is_open()) return Fail(ErrnoError("read", path_, EBADF));
  const std::size_t want = std::min<std::size_t>(buffer.size(), SSIZE_MAX);
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), want);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(ErrnoError("read", path_, errno));
  }
}

Status File::Close() {
  if (!is_open()) return Fail(PathError("close", path_, "file already closed", ErrorKind::kOther));
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // Linux releases the descriptor even when close reports an error (EINTR
  // included), so it is never retried.
  if (::close(fd) != 0) return Fail(ErrnoError("close", path_, errno));
  return {};
}

Status WriteFile(std::string_view path, std::string_view bytes) {
  auto host = Map("open", path);
  if (!host) return Fail(host.error());
  const int fd = OpenRetrying(host->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Fail(ErrnoError("write", path, e));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return Fail(ErrnoError("close", path, errno));
  return {};
}

Status CreateFileIfMissing(std::string_view path) {
  auto host = Map("open", path);
  if (!host) return Fail(host.error());
  const int fd = OpenRetrying(host->c_str(), O_RDONLY | O_CREAT, 0600);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  if (::close(fd) != 0) return Fail(ErrnoError("close", path, errno));
  return {};
}

Status SetFileTimes(std::string_view path, FileTime accessed, FileTime modified) {
  auto host = Map("chtimes", path);
  if (!host) return Fail(host.error());
  const struct timespec times[2] = {ToTimespec(accessed), ToTimespec(modified)};
  if (::utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) {
    return Fail(ErrnoError("chtimes", path, errno));
  }
  return {};
}

Result<std::vector<DirEntry>> ListDirectory(std::string_view path) {
  auto host = Map("open", path);
  if (!host) return Fail(host.error());
  const int fd = OpenRetrying(host->c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(ErrnoError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(fd);
    return Fail(ErrnoError("open", path, e));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    DirEntry out{std::string(name), entry->d_type == DT_DIR};
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      // The file system did not say, or it is a link: ask for what it names.
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0)
        out.is_directory = S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(out));
    errno = 0;
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return Fail(ErrnoError("readdir", path, read_errno));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace internal {

Status MakeDirectory(std::string_view path) {
  auto host = Map("mkdir", path);
  if (!host) return Fail(host.error());
  // Not 0777: with a permissive umask the data folders would become writable
  // by every user.
  if (::mkdir(host->c_str(), 0755) != 0) return Fail(ErrnoError("mkdir", path, errno));
  return {};
}

}  // namespace internal

Result<std::string> MakeTempDirectory(std::string_view pattern_prefix) {
  if (Status valid = internal::CheckTempPrefix(pattern_prefix); !valid) return Fail(valid.error());
  std::string pattern = TempFolder();
  if (pattern.back() != '/') pattern.push_back('/');
  pattern.append(pattern_prefix).append("XXXXXX");
  // mkdtemp makes the folder atomically, readable by this user alone.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(ErrnoError("mkdirtemp", pattern, errno));
  return pattern;
}

Status RemoveAll(std::string_view path) {
  auto host = Map("remove", path);
  if (!host) return Fail(host.error());
  // A trailing slash would make the host follow a link at the end of the
  // path, and the tree behind the link would go instead of the link.
  while (host->size() > 1 && host->back() == '/') host->pop_back();
  if (host->empty()) return {};
  internal::RemovalFailures stayed;
  RemoveTree(AT_FDCWD, host->c_str(), std::string(path), stayed);
  return stayed.Result();
}

Result<std::string> CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return WindowsPathFromHost(buffer.data());
    }
    if (errno != ERANGE) return Fail(ErrnoError("getwd", ".", errno));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace glent::platform
