#include "platform/host_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/lookpath.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool HasDriveLetter(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

std::string SlashesForward(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Resolves `rest` (the part of a C: path after "C:", rooted) element by
// element below `sysroot`; ".." at the root stays at the root.
std::string MapOntoSysroot(const std::string& sysroot, std::string_view rest) {
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsPathSeparator(rest[end])) ++end;
    const std::string_view element = rest.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string out = sysroot;
  for (const std::string_view element : elements) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(element);
  }
  return out;
}

// `path` on drive C: cleaned as Windows cleans a name before it opens the
// file (made full against `base`, "." and ".." resolved, trailing dots and
// blanks of names trimmed), then mapped, so the host file is the one the
// launch guard and Windows judge by that cleaned name.
Result<std::string> MapCleaned(std::string_view path, std::string_view base) {
  auto root = Sysroot();
  if (!root) return Fail(root.error());
  Result<std::string> full = FullPathName(path, base);
  if (!full) return Fail(full.error());
  if (!HasDriveLetter(*full) || LowerAscii((*full)[0]) != 'c') {
    return Fail("path leaves drive C:", ErrorKind::kInvalidArgument);
  }
  return MapOntoSysroot(*root, std::string_view(*full).substr(2));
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
  if (!HasDriveLetter(windows)) return std::nullopt;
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

Result<std::string> HostPath(std::string_view path) {
  if (path.empty()) return std::string();
  if (path.find('\0') != std::string_view::npos) {
    return Fail("path contains a NUL character", ErrorKind::kInvalidArgument);
  }
  const bool rooted = IsPathSeparator(path[0]);
  const bool two_separators = rooted && path.size() > 1 && IsPathSeparator(path[1]);

  if (two_separators) {
    // \\.\pipe\NAME: pipe names may hold any character but a backslash; a
    // slash or a "." / ".." name would leave the pipe folder on the host.
    const std::string_view device = path.substr(2);
    if (device.size() > 6 && device[0] == '.' && IsPathSeparator(device[1]) &&
        EqualsIgnoreAsciiCase(device.substr(2, 4), "pipe") && IsPathSeparator(device[6])) {
      const std::string_view name = device.substr(7);
      if (name.empty() || name == "." || name == ".." ||
          name.find_first_of("\\/") != std::string_view::npos) {
        return Fail("invalid pipe name", ErrorKind::kInvalidArgument);
      }
      auto root = Sysroot();
      if (!root) return Fail(root.error());
      return MapOntoSysroot(*root, "\\pipe") + "/" + std::string(name);
    }
    return Fail("UNC and device paths are not available on this host", ErrorKind::kInvalidArgument);
  }
  if (rooted) return SlashesForward(path);

  if (HasDriveLetter(path)) {
    if (LowerAscii(path[0]) != 'c') {
      return Fail(StrFormat("drive %c: is not available on this host", path[0]),
                  ErrorKind::kInvalidArgument);
    }
    // Rooted ("C:\x") needs no current folder. Drive-relative ("C:x"):
    // the current folder of C:, which is the root unless the process stands
    // on drive C:.
    if (path.size() > 2 && IsPathSeparator(path[2])) return MapCleaned(path, "C:\\");
    return MapCleaned(path, CurrentDirectoryOnDriveC().value_or("C:\\"));
  }

  if (const auto cwd = CurrentDirectoryOnDriveC()) return MapCleaned(path, *cwd);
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
