#include "platform/host_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/env.h"
#include "platform/lookpath.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

std::string SlashesForward(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The host path of a full path on drive C: ("C:\a\b", as FullPathName gives
// it): its elements below the sysroot, one host folder each.
Result<std::string> MapOntoSysroot(const std::string& sysroot, std::string_view full) {
  std::string out = sysroot;
  std::size_t start = 3;  // after "C:\"
  while (start < full.size()) {
    std::size_t end = full.find('\\', start);
    if (end == std::string_view::npos) end = full.size();
    const std::string_view element = full.substr(start, end - start);
    if (element == "." || element == "..") {
      return Fail(StrFormat("path element \"%.*s\" cannot be mapped onto this host",
                            static_cast<int>(element.size()), element.data()),
                  ErrorKind::kInvalidArgument);
    }
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(element);
    start = end + 1;
  }
  return out;
}

// `path` on drive C: made full against `base` (a "C:\..." folder) and mapped.
Result<std::string> MapDriveC(std::string_view path, std::string_view base) {
  auto root = Sysroot();
  if (!root) return Fail(root.error());
  Result<std::string> full = FullPathName(path, base);
  if (!full) return Fail(full.error());
  if (!ascii::HasDriveLetter(*full) || ascii::ToLower((*full)[0]) != 'c') {
    return Fail("path leaves drive C:", ErrorKind::kInvalidArgument);
  }
  return MapOntoSysroot(*root, *full);
}

// The host's current folder, or nullopt when the system cannot say (it was
// removed, or its name is too long).
std::optional<std::string> HostCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

// "C:\..." for a current folder inside the sysroot, else nullopt.
std::optional<std::string> CurrentDirectoryOnDriveC() {
  const auto cwd = HostCurrentDirectory();
  if (!cwd) return std::nullopt;
  std::string windows = WindowsPathFromHost(*cwd);
  if (!ascii::HasDriveLetter(windows)) return std::nullopt;
  return windows;
}

// Is `host` the folder `root` or below it? Returns the part below it.
std::optional<std::string_view> Below(std::string_view host, std::string_view root) {
  if (root == "/") return host.starts_with('/') ? std::optional(host.substr(1)) : std::nullopt;
  if (!host.starts_with(root)) return std::nullopt;
  if (host.size() == root.size()) return std::string_view();
  if (host[root.size()] != '/') return std::nullopt;
  return host.substr(root.size() + 1);
}

}  // namespace

Result<std::string> Sysroot() {
  std::string root = GetEnv(kSysrootVariable).value_or("");
  if (root.empty()) root = kDefaultSysroot;
  if (!root.starts_with('/')) {
    return Fail(StrFormat("%s is not an absolute path: %s", std::string(kSysrootVariable).c_str(),
                          root.c_str()),
                ErrorKind::kInvalidArgument);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsHostPath(std::string_view path) {
  return !path.empty() && IsPathSeparator(path[0]) &&
         !(path.size() > 1 && IsPathSeparator(path[1]));
}

Result<std::string> HostPath(std::string_view path) {
  if (path.empty()) return std::string();
  if (path.find('\0') != std::string_view::npos) {
    return Fail("path contains a NUL character", ErrorKind::kInvalidArgument);
  }
  if (IsHostPath(path)) return SlashesForward(path);

  if (path.size() > 1 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    // \\.\pipe\NAME: pipe names may hold any character but a backslash; a
    // slash or a "." / ".." name would leave the pipe folder on the host.
    const std::string_view device = path.substr(2);
    if (device.size() > 6 && device[0] == '.' && IsPathSeparator(device[1]) &&
        ascii::EqualsIgnoreCase(device.substr(2, 4), "pipe") && IsPathSeparator(device[6])) {
      const std::string_view name = device.substr(7);
      if (name.empty() || name == "." || name == ".." ||
          name.find_first_of("\\/") != std::string_view::npos) {
        return Fail("invalid pipe name", ErrorKind::kInvalidArgument);
      }
      auto root = Sysroot();
      if (!root) return Fail(root.error());
      return (*root == "/" ? std::string() : *root) + "/pipe/" + std::string(name);
    }
    return Fail("UNC and device paths are not available on this host", ErrorKind::kInvalidArgument);
  }

  if (ascii::HasDriveLetter(path)) {
    if (ascii::ToLower(path[0]) != 'c') {
      return Fail(StrFormat("drive %c: is not available on this host", path[0]),
                  ErrorKind::kInvalidArgument);
    }
    // "C:x" is relative to the current folder of C:, which is the root
    // unless the process stands on drive C:.
    if (path.size() > 2 && IsPathSeparator(path[2])) return MapDriveC(path, "C:\\");
    return MapDriveC(path, CurrentDirectoryOnDriveC().value_or("C:\\"));
  }

  if (const auto cwd = CurrentDirectoryOnDriveC()) return MapDriveC(path, *cwd);
  return SlashesForward(path);
}

std::string WindowsPathFromHost(std::string_view host_path) {
  auto root = Sysroot();
  if (!root) return std::string(host_path);
  std::optional<std::string_view> below = Below(host_path, *root);
  if (!below) {
    // The host's own names for the current folder have no symbolic links
    // in them; compare with the sysroot's resolved name as well.
    char resolved[PATH_MAX];
    if (::realpath(root->c_str(), resolved) != nullptr) below = Below(host_path, resolved);
  }
  if (!below) return std::string(host_path);
  std::string out = "C:\\";
  for (const char c : *below) out.push_back(c == '/' ? '\\' : c);
  return CleanPath(out);
}

}  // namespace glent::platform
