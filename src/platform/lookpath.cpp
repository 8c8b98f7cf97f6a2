// Program lookup and the pure full-path function: the rules both systems
// share. lookpath_win.cpp and lookpath_posix.cpp supply the folder probes
// and the process-level FullPathName.
#include "platform/lookpath.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/lookpath_internal.h"
#include "platform/path.h"

namespace glent::platform {
namespace {

// PATHEXT as a list of lower-case extensions, each with its leading dot.
std::vector<std::string> PathExtensions() {
  const std::optional<std::string> env = GetEnv("PATHEXT");
  std::vector<std::string> exts;
  for (std::string ext : ascii::SplitSearchList(env ? *env : std::string(kDefaultPathExt))) {
    ext = ascii::ToLower(ext);
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    exts.push_back(std::move(ext));
  }
  return exts;
}

// A dot in the last element ("a.b\c" has none; ".profile" has one).
bool HasExtension(std::string_view file_name) {
  return file_name.find('.') != std::string_view::npos;
}

std::optional<std::string> FindExecutable(std::string folder, std::string_view file_name,
                                          const std::vector<std::string>& exts) {
  std::unique_ptr<detail::FolderProbe> probe = detail::FolderProbe::Open(std::move(folder));
  // Without extensions to try, the name itself is all there is.
  if (exts.empty() || HasExtension(file_name)) {
    if (auto found = probe->Find(file_name)) return found;
  }
  for (const std::string& ext : exts) {
    std::string candidate(file_name);
    candidate += ext;
    if (auto found = probe->Find(candidate)) return found;
  }
  return std::nullopt;
}

// Two lookup answers for the same file: their full paths are equal but for
// ASCII case. (A link or an alias reads as another file: the safe answer.)
bool SameFile(std::string_view a, std::string_view b) {
  Result<std::string> full_a = FullPathName(a);
  Result<std::string> full_b = FullPathName(b);
  return full_a && full_b && ascii::EqualsIgnoreCase(*full_a, *full_b);
}

std::string Quoted(std::string_view name) {
  std::string out = "exec: \"";
  out += name;
  out += '"';
  return out;
}

// ---- full path names ----

// A path split into the part that is never climbed over (the root) and the
// segments below it.
struct Anchored {
  std::string root;         // "C:", "\\server\share", "\\.", "" (driveless rooted)
  bool bare_share = false;  // "\\server\share" with nothing after it: no separator added
  std::vector<std::string> segments;
};

std::vector<std::string_view> Split(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsPathSeparator(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !IsPathSeparator(rest[i])) ++i;
    if (i > start) parts.push_back(rest.substr(start, i - start));
  }
  return parts;
}

// Applies Windows' segment rules to `rest` on top of `into`: "." goes, ".."
// removes the segment before it (never the root), an inner segment loses
// one trailing dot, and the last segment (unless a separator follows it)
// loses all trailing dots and spaces, disappearing if nothing is left.
// A segment that only becomes "." or ".." by this trimming stays a name.
void Resolve(std::string_view rest, std::vector<std::string>& into) {
  const std::vector<std::string_view> parts = Split(rest);
  const bool trailing_separator = !rest.empty() && IsPathSeparator(rest.back());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view seg = parts[i];
    if (seg == ".") continue;
    if (seg == "..") {
      if (!into.empty()) into.pop_back();
      continue;
    }
    const bool last = i + 1 == parts.size() && !trailing_separator;
    if (last) {
      while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.remove_suffix(1);
      if (seg.empty()) continue;
    } else if (seg.back() == '.') {
      seg.remove_suffix(1);
    }
    into.emplace_back(seg);
  }
}

bool IsDeviceStart(std::string_view p) {
  return p.size() >= 4 && IsPathSeparator(p[0]) && IsPathSeparator(p[1]) &&
         (p[2] == '.' || p[2] == '?') && IsPathSeparator(p[3]);
}

// Reads the root of an absolute path and resolves what follows it. Returns
// nullopt for a path that is relative to something (no root of its own).
std::optional<Anchored> AnchorAbsolute(std::string_view p) {
  Anchored a;
  if (IsDeviceStart(p)) {
    a.root.assign(2, kPathSeparator);  // "\\." or "\\?"
    a.root.push_back(p[2]);
    Resolve(p.substr(4), a.segments);
    return a;
  }
  if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
    // "\\server\share": both names belong to the root.
    const std::vector<std::string_view> parts = Split(p.substr(2));
    a.root.assign(1, kPathSeparator);
    std::size_t consumed = 2;
    for (std::size_t k = 0; k < 2 && k < parts.size(); ++k) {
      a.root.push_back(kPathSeparator);
      a.root.append(parts[k]);
      consumed = static_cast<std::size_t>(parts[k].data() + parts[k].size() - p.data());
    }
    a.bare_share = consumed == p.size();
    Resolve(p.substr(consumed), a.segments);
    return a;
  }
  if (ascii::HasDriveLetter(p) && p.size() >= 3 && IsPathSeparator(p[2])) {
    a.root = std::string(p.substr(0, 2));
    Resolve(p.substr(3), a.segments);
    return a;
  }
  return std::nullopt;
}

std::string Render(const Anchored& a) {
  std::string out = a.root;
  if (a.segments.empty()) {
    // The root alone: "C:\", "\\.\", "\" and "\\server\share\" carry
    // their separator; a share named without one keeps it that way.
    if (!a.bare_share) out += '\\';
    return out;
  }
  for (const std::string& seg : a.segments) {
    out += '\\';
    out += seg;
  }
  return out;
}

}  // namespace

std::string_view SearchPathVariable() {
#ifdef _WIN32
  return "PATH";
#else
  return "GLENT_PATH";
#endif
}

Result<std::string> LookPath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Fail(Quoted(name) + ": invalid program name", ErrorKind::kInvalidArgument);
  }
  const std::vector<std::string> exts = PathExtensions();

  const std::size_t last_sep = name.find_last_of("\\/");
  if (last_sep != std::string_view::npos || ascii::HasDriveLetter(name)) {
    // "dir\x", "\x", "C:x", "C:\dir\x": split off the folder exactly as
    // written, so a relative name stays relative.
    const std::size_t cut = last_sep != std::string_view::npos ? last_sep + 1 : 2;
    const std::string_view file_name = name.substr(cut);
    if (!file_name.empty()) {
      if (auto found = FindExecutable(std::string(name.substr(0, cut)), file_name, exts)) {
        return *found;
      }
    }
    return Fail(Quoted(name) + ": file does not exist", ErrorKind::kNotFound);
  }

  if (!name.empty()) {
    std::optional<std::string> in_current_dir;
    if (!GetEnv("NoDefaultCurrentDirectoryInExePath").has_value()) {
      in_current_dir = FindExecutable("", name, exts);
    }
    const std::optional<std::string> env = GetEnv(SearchPathVariable());
    for (std::string& folder :
         ascii::SplitSearchList(env ? *env : std::string(kDefaultSearchPath))) {
      if (auto found = FindExecutable(std::move(folder), name, exts)) {
        // The current directory comes first, but when the search path leads
        // to the very same file, its name is the better answer: a service
        // runs in the system folder, where TASKKILL is found both ways.
        if (in_current_dir && !SameFile(*in_current_dir, *found)) return *in_current_dir;
        return *found;
      }
    }
    if (in_current_dir) return *in_current_dir;
  }
  return Fail(Quoted(name) + ": executable file not found in %PATH%", ErrorKind::kNotFound);
}

namespace detail {

Status CheckPathText(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Fail("full path name: a path with a NUL character", ErrorKind::kInvalidArgument);
  }
  const std::optional<std::size_t> units = utf8::Utf16Length(path);
  if (!units) {
    return Fail("full path name: a path that is not valid UTF-8", ErrorKind::kInvalidArgument);
  }
  if (*units > kMaxPathUnits) {
    return Fail(StrFormat("full path name: a path of %llu UTF-16 units, more than %llu",
                          static_cast<unsigned long long>(*units),
                          static_cast<unsigned long long>(kMaxPathUnits)),
                ErrorKind::kInvalidArgument);
  }
  return {};
}

}  // namespace detail

namespace {

Result<std::string> Checked(std::string full) {
  if (Status ok = detail::CheckPathText(full); !ok) return Fail(ok.error());
  return full;
}

}  // namespace

Result<std::string> FullPathName(std::string_view path, std::string_view current_dir) {
  if (Status ok = detail::CheckPathText(path); !ok) return Fail(ok.error());
  if (path.empty()) path = ".";
  // "\\?\" hands the rest to the file system untouched: nothing to resolve.
  if (path.substr(0, 4) == "\\\\?\\") return CleanPath(path);
  if (std::optional<Anchored> a = AnchorAbsolute(path)) return Checked(Render(*a));

  // Relative to something: the current directory gives the root, and for a
  // relative path its segments too. A driveless rooted folder ("\tmp\x", a
  // host folder outside drive C:) anchors at the bare root "".
  std::optional<Anchored> cwd = AnchorAbsolute(current_dir);
  if (!cwd && !current_dir.empty() && IsPathSeparator(current_dir[0])) {
    cwd = Anchored{};
    Resolve(current_dir.substr(1), cwd->segments);
  }
  if (!cwd) {
    return Fail(StrFormat("full path name of %.*s: the current directory %.*s is not a full path",
                          static_cast<int>(path.size()), path.data(),
                          static_cast<int>(current_dir.size()), current_dir.data()),
                ErrorKind::kInvalidArgument);
  }

  Anchored out;
  std::string_view rest;
  if (ascii::HasDriveLetter(path)) {
    // "C:x": relative to the current directory when that is on drive C:,
    // otherwise to the drive's root.
    rest = path.substr(2);
    if (ascii::EqualsIgnoreCase(cwd->root, path.substr(0, 2))) {
      out = *cwd;
    } else {
      out.root = std::string(path.substr(0, 2));
    }
  } else if (IsPathSeparator(path[0])) {
    out = *cwd;  // "\x": the root of the current drive or share
    out.segments.clear();
    rest = path.substr(1);
  } else {
    out = *cwd;
    rest = path;
  }
  Resolve(rest, out.segments);
  return Checked(Render(out));
}

namespace detail {

std::string JoinForProbe(std::string_view folder, std::string_view file_name) {
  std::string out(folder);
  if (!out.empty() && !IsPathSeparator(out.back()) &&
      !(out.size() == 2 && ascii::HasDriveLetter(out))) {
    out += '\\';
  }
  out += file_name;
  return out;
}

}  // namespace detail
}  // namespace glent::platform
