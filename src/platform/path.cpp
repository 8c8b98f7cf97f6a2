#include "platform/path.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace glent::platform {
namespace {

// Length of the volume at the start of `p`: "C:", "\\server\share",
// "\\?\C:", "\\.\pipe", "\\?\UNC\server\share", or 0. Separators between the
// elements of a UNC or device volume may be repeated; a volume never ends with
// a separator except for a bare prefix ("\\", "\\?\").
std::size_t VolumeLength(std::string_view p) {
  if (ascii::HasDriveLetter(p)) return 2;
  if (p.size() < 2 || !IsPathSeparator(p[0]) || !IsPathSeparator(p[1])) return 0;
  std::size_t pos = 2;
  int elements = 2;  // \\server\share
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsPathSeparator(p[3])) {
    pos = 4;
    elements = 1;  // \\?\C:  \\.\pipe
    const std::size_t unc_end = p.find_first_of("\\/", 4);
    const std::string_view first =
        p.substr(4, unc_end == std::string_view::npos ? std::string_view::npos : unc_end - 4);
    if (ascii::EqualsIgnoreCase(first, "UNC")) elements = 3;  // \\?\UNC\server\share
  }
  std::size_t end = pos;
  for (int i = 0; i < elements; ++i) {
    while (pos < p.size() && IsPathSeparator(p[pos])) ++pos;
    if (pos == p.size()) break;
    while (pos < p.size() && !IsPathSeparator(p[pos])) ++pos;
    end = pos;
  }
  return end;
}

// The volume plus the separator that roots it, if any: "C:\", "\",
// "\\server\share\", or just "C:" for a drive-relative path.
std::size_t RootLength(std::string_view p) {
  const std::size_t volume = VolumeLength(p);
  if (volume < p.size() && IsPathSeparator(p[volume])) return volume + 1;
  return volume;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  // A UNC or device prefix keeps both of its leading separators; everywhere
  // else a run of separators is one separator.
  if (path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])) {
    out.append(2, kPathSeparator);
    i = 2;
    while (i < path.size() && IsPathSeparator(path[i])) ++i;
  }
  for (; i < path.size(); ++i) {
    if (IsPathSeparator(path[i])) {
      if (!out.empty() && out.back() == kPathSeparator) continue;
      out.push_back(kPathSeparator);
    } else {
      out.push_back(path[i]);
    }
  }
  if (out.size() > RootLength(out) && out.back() == kPathSeparator) out.pop_back();
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  // "C:" joined with "x" stays drive-relative ("C:x"); a separator would turn
  // it into the different path "C:\x".
  if (!(a.size() == 2 && ascii::HasDriveLetter(a))) joined.push_back(kPathSeparator);
  joined.append(b);
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  const std::string clean = CleanPath(path);
  const std::size_t root = RootLength(clean);
  if (root == clean.size()) return clean;
  const std::size_t sep = clean.find_last_of(kPathSeparator);
  const std::size_t start = (sep == std::string::npos || sep + 1 < root) ? root : sep + 1;
  return clean.substr(start);
}

std::string DirName(std::string_view path) {
  const std::string clean = CleanPath(path);
  const std::size_t root = RootLength(clean);
  const std::size_t sep = clean.find_last_of(kPathSeparator);
  if (sep == std::string::npos || sep < root) {
    if (root == 0) return ".";
    return clean.substr(0, root);
  }
  return clean.substr(0, sep);
}

bool IsAbsolutePath(std::string_view path) {
  if (ascii::HasDriveLetter(path)) return path.size() >= 3 && IsPathSeparator(path[2]);
  return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

std::string_view VolumeName(std::string_view path) { return path.substr(0, VolumeLength(path)); }

bool HasDotElement(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view element = path.substr(start, end - start);
    if (element == "." || element == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace glent::platform
