#include "internal/helpers/exec.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/utf8.h"
#include "platform/lookpath.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glent::helpers {
namespace {

// Folders under the system folder that ordinary users can write to. No
// trailing separator: the test is textual, so "C:\Windows\TasksBackup" is
// refused with "C:\Windows\Tasks". Tested first; a match here wins.
constexpr std::array<std::string_view, 8> kRefusedPrefixes = {
    "C:\\Windows\\Tasks",
    "C:\\Windows\\tracing",
    "C:\\Windows\\Registration\\CRMLog",
    "C:\\Windows\\System32\\spool\\drivers\\color",
    "C:\\Windows\\System32\\microsoft\\crypto\\rsa\\machinekeys",
    "C:\\Windows\\System32\\tasks_migrated\\microsoft\\windows\\pla\\system",
    "C:\\Windows\\System32\\spool\\printers",
    "C:\\Windows\\System32\\spool\\servers",
};

// With the trailing separator: "C:\Windows\notepad.exe" and
// "C:\Program Files\GlentTools\x.exe" are outside.
constexpr std::array<std::string_view, 2> kAllowedPrefixes = {
    "C:\\Windows\\system32\\",
    "C:\\Program Files\\Glent\\",
};

// ---- case folding ----
//
// Both tables are ASCII, so a character of the path can only ever match an
// entry if some case mapping takes it to an ASCII letter. Unicode has four
// such characters beside ASCII itself: U+0130 (capital I with dot) and
// U+212A (Kelvin sign) lower-case to "i" and "k"; U+0131 (dotless i) and
// U+017F (long s) upper-case to "I" and "S". Every other character maps to
// a non-ASCII one and cannot match, so these four are the whole of the
// Unicode lower-case mapping that matters here.
//
// The file system compares names by upper-casing them. So lower-casing
// alone would miss "ſpool" for "spool" (long s upper-cases to S) and let a
// refused folder through, while it would take "Program Fİles" for
// "Program Files" although, for the file system, that is another folder
// that anyone can create at the root of the drive. Hence two foldings:
// refused folders are matched generously (every mapping), allowed folders
// strictly (plain ASCII letters only).

constexpr char32_t kNoMatch = 0xFFFFFFFF;

char32_t AsciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// The lower-case mapping, as far as it can reach ASCII.
char32_t FoldLower(char32_t c) {
  if (c == 0x0130) return 'i';
  if (c == 0x212A) return 'k';
  return AsciiLower(c);
}

// Anything that upper- or lower-cases to the letter counts as the letter.
char32_t FoldGenerous(char32_t c) {
  if (c == 0x0131) return 'i';
  if (c == 0x017F) return 's';
  return FoldLower(c);
}

char32_t FoldStrict(char32_t c) { return c < 0x80 ? AsciiLower(c) : kNoMatch; }

// UTF-8 to code points, or nullopt for text that is not strictly UTF-8
// (the system's conversion refuses it, so it names no file).
std::optional<std::u32string> Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const utf8::CodePoint cp = utf8::DecodeFirst(s);
    if (cp.length == 0) return std::nullopt;
    out.push_back(cp.value);
    s.remove_prefix(cp.length);
  }
  return out;
}

template <typename Fold>
bool HasPrefix(const std::u32string& path, std::string_view prefix, Fold fold) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (fold(path[i]) != AsciiLower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

// A colon after the drive names a stream: "x.exe:hidden" runs a stream
// hidden in an allowed file, and "spool::$INDEX_ALLOCATION\drivers\color"
// opens the folder "spool" through its index stream, which steps past the
// textual test for "spool\drivers\color".
bool HasStreamName(std::string_view full_path) {
  return full_path.find(':', 2) != std::string_view::npos;
}

// A lookup answer that depends on the current directory.
bool IsRelative(std::string_view path) {
  return !platform::IsAbsolutePath(path) && !(!path.empty() && platform::IsPathSeparator(path[0]));
}

}  // namespace

PathDecision decideFullPath(std::string_view full_path) {
  const std::optional<std::u32string> decoded = Decode(full_path);
  if (!decoded) return {false, PathVerdict::kInvalidText, 0};
  const std::u32string& path = *decoded;
  for (std::size_t i = 0; i < kRefusedPrefixes.size(); ++i) {
    if (HasPrefix(path, kRefusedPrefixes[i], FoldGenerous)) {
      return {false, PathVerdict::kRefusedFolder, static_cast<int>(i + 1)};
    }
  }
  for (std::size_t i = 0; i < kAllowedPrefixes.size(); ++i) {
    if (!HasPrefix(path, kAllowedPrefixes[i], FoldLower)) continue;
    const int entry = static_cast<int>(i + 1);
    if (!HasPrefix(path, kAllowedPrefixes[i], FoldStrict)) {
      return {false, PathVerdict::kLookalikeFolder, entry};
    }
    if (HasStreamName(full_path)) return {false, PathVerdict::kStreamName, entry};
    // FullPathName leaves "..." trimmed to ".." as a name; the system
    // resolves such a path once more when it opens it, so it would climb
    // out of the folder the text claims.
    if (platform::HasDotElement(full_path)) return {false, PathVerdict::kUnresolvedSegment, entry};
    return {true, PathVerdict::kAllowed, entry};
  }
  return {false, PathVerdict::kOutsideAllowed, 0};
}

Result<bool> isPathAllowed(std::string_view path) {
  std::string resolved;
  if (platform::IsAbsolutePath(path)) {
    resolved = path;
  } else {
    Result<std::string> found = platform::LookPath(path);
    if (!found) return Fail(found.error());
    const bool bare = path.find_first_of("\\/:") == std::string_view::npos;
    if (bare && IsRelative(*found)) {
      return Fail(StrFormat("%.*s resolves to executable in current directory (.%c%s)",
                            static_cast<int>(path.size()), path.data(), platform::kPathSeparator,
                            found->c_str()),
                  ErrorKind::kPermissionDenied);
    }
    resolved = std::move(*found);
  }
  Result<std::string> full = platform::FullPathName(resolved);
  if (!full) return Fail(full.error());
  // "C:\PROGRA~1" and "C:\Program Files" are one folder; only the long
  // name can be compared with the tables.
  Result<std::string> long_path = platform::LongPathName(*full);
  if (!long_path) return Fail(long_path.error());
  return decideFullPath(*long_path).allowed;
}

Status checkExecPermissions(std::string_view path) {
  Result<bool> allowed = isPathAllowed(path);
  if (!allowed) return Fail(allowed.error());
  if (*allowed) return {};
  return Fail(
      StrFormat("path to executable not allowed: %.*s", static_cast<int>(path.size()), path.data()),
      ErrorKind::kPermissionDenied);
}

Result<platform::Command> CmdCheckExec(std::string_view name, std::vector<std::string> args) {
  if (Status checked = checkExecPermissions(name); !checked) return Fail(checked.error());
  return platform::Command(std::string(name), std::move(args));
}

Result<platform::Command> CmdCheckExecContext(const Context& context, std::string_view name,
                                              std::vector<std::string> args) {
  if (Status checked = checkExecPermissions(name); !checked) return Fail(checked.error());
  return platform::Command(context, std::string(name), std::move(args));
}

}  // namespace glent::helpers
