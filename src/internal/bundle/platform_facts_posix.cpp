/*
 * Answers the bundle's questions about the operating system on a POSIX host. Version resources and
 * signatures cannot be read here, so those calls return fixed explanations. Every path first
 * passes through platform::HostPath, and a failure there becomes the call's own error. ReadTail
 * and ListFolder keep their cost bounded by the caller's limit: ReadTail reads only the last
 * max_bytes with pread, and ListFolder stops reading the directory once max_entries are kept.
 * Symbolic links are examined with lstat or refused with O_NOFOLLOW, never followed.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "internal/bundle/platform_facts.h"
#include "platform/env.h"
#include "platform/host_path.h"

namespace glent::bundle {

using nlohmann::json;

json ProgramVersion(std::string_view) {
  return {{"version", "not read on the host: version resources are read on Windows"}};
}

json ProgramSignature(std::string_view) {
  return {{"signer", nullptr},
          {"verified", false},
          {"result",
           "not available on the host: Authenticode is checked by WinVerifyTrust on "
           "Windows"}};
}

json FileSecurity(std::string_view path) {
  Result<std::string> host = platform::HostPath(path);
  if (!host) return {{"error", host.error().message()}};
  struct stat st {};
  // lstat reports a symbolic link itself, not its target.
  if (::lstat(host->c_str(), &st) != 0) return {{"error", std::strerror(errno)}};
  std::string owner = "uid " + std::to_string(st.st_uid);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  // When the lookup fails or the uid has no passwd entry, owner stays "uid N"; otherwise it reads
  // "name (uid 1000)".
  if (::getpwuid_r(st.st_uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    owner = std::string(found->pw_name) + " (" + owner + ")";
  }
  char mode[8];
  // Permission, set-id and sticky bits are kept and the file type is dropped: a mode of 0100600
  // gives "0600", and 0104755 gives "4755".
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return {{"owner", owner}, {"mode", mode}};
}

json SystemFacts() {
  json out;
  utsname names{};
  if (::uname(&names) == 0) {
    out["os"] = std::string(names.sysname) + " " + names.release + " " + names.machine +
                " (the host build; the product runs on Windows)";
  }
  // /proc/uptime: "seconds.fraction idle.fraction", a line of a few bytes.
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  // A missing or unreadable /proc/uptime leaves uptime_seconds out, and the fraction is dropped,
  // so 12345.67 gives 12345.
  if (uptime >> seconds) out["uptime_seconds"] = static_cast<std::int64_t>(seconds);
  const std::optional<std::string> tz = platform::GetEnv("TZ");
  out["time_zone"] = tz ? *tz : "TZ unset (the host's /etc/localtime)";
  return out;
}

Result<Tail> ReadTail(std::string_view path, std::size_t max_bytes) {
  Result<std::string> host = platform::HostPath(path);
  if (!host) return FailWrapped("open " + std::string(path), std::move(host.error()));
  // O_NONBLOCK: a FIFO at the path would otherwise hold the open until some
  // writer came; it is refused below like any file that is not regular.
  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return Fail("open " + std::string(path) + ": " + std::strerror(errno),
                errno == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  }
  struct stat st {};
  // fstat checks the object the descriptor refers to, not whatever the path names later.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("open " + std::string(path) + ": not a regular file");
  }
  Tail tail;
  tail.size = st.st_size;
  // Example: a size of 10000 and max_bytes of 4096 give start 5904 and 4096 bytes; a 1000-byte
  // file gives start 0; max_bytes of 0 gives empty bytes with size still set.
  const off_t start =
      st.st_size > static_cast<off_t>(max_bytes) ? st.st_size - static_cast<off_t>(max_bytes) : 0;
  // Bytes the file gained after fstat are not read; the tail ends at the size seen then.
  tail.bytes.resize(static_cast<std::size_t>(st.st_size - start));
  std::size_t got = 0;
  while (got < tail.bytes.size()) {
    // pread reads at an explicit offset and needs no seek; a short read only advances got, and the
    // loop asks for the rest.
    const ssize_t n = ::pread(fd, tail.bytes.data() + got, tail.bytes.size() - got,
                              start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank meanwhile: keep what came
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  tail.bytes.resize(got);
  return tail;
}

}  // namespace glent::bundle

#include <dirent.h>

#include <algorithm>

#include "platform/path.h"

namespace glent::bundle {

Result<Folder> ListFolder(std::string_view path, std::size_t max_entries) {
  Result<std::string> host = platform::HostPath(path);
  if (!host) return FailWrapped("list " + std::string(path), std::move(host.error()));
  DIR* dir = ::opendir(host->c_str());
  if (dir == nullptr) {
    return Fail("list " + std::string(path) + ": " + std::strerror(errno),
                errno == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  }
  Folder folder;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The check comes before the push, so exactly max_entries are kept, and more is set only when
    // a further real entry exists; max_entries of 0 keeps none.
    if (folder.entries.size() == max_entries) {
      folder.more = true;
      break;
    }
    FolderEntry out;
    out.name = std::string(name);
    struct stat st {};
    const std::string full = *host + "/" + out.name;
    // If lstat fails, for example because the entry vanished, the entry is still listed with its
    // defaults: not a directory and size 0.
    if (::lstat(full.c_str(), &st) == 0) {
      out.is_link = S_ISLNK(st.st_mode);
      out.is_directory = S_ISDIR(st.st_mode);
      out.is_other = !out.is_link && !out.is_directory && !S_ISREG(st.st_mode);
      out.size = st.st_size;
      out.modified = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) +
              std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    folder.entries.push_back(std::move(out));
  }
  ::closedir(dir);
  // Sorting happens after the cut, so the kept entries are the first ones readdir returned, not
  // the first by name.
  std::sort(folder.entries.begin(), folder.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return folder;
}

}  // namespace glent::bundle
