// Program lookup and full path names, by the Windows rules, on both builds.
#ifndef GLENT_PLATFORM_LOOKPATH_H_
#define GLENT_PLATFORM_LOOKPATH_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

// The environment variable that holds the program search path, a list of
// folders separated by ";" (an entry may be put in double quotes). Windows
// reads PATH. On the host PATH is the Linux search path, whose "/usr/bin"
// folders are no Windows folders, so the host reads GLENT_PATH instead.
// When the variable is unset, both search kDefaultSearchPath; set but empty,
// they search no folder.
std::string_view SearchPathVariable();
inline constexpr std::string_view kDefaultSearchPath = "C:\\Windows\\system32;C:\\Windows";

// The executable extensions tried, in order, when PATHEXT is unset.
inline constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

// Finds the program `name` the way Windows does for execution:
// - a name with a separator or a drive colon is tried as given, relative to
//   the current directory;
// - a bare name is looked for in the current directory first (unless the
//   variable NoDefaultCurrentDirectoryInExePath is set), then in each folder
//   of the search path.
// In each place a name that has an extension is tried as it is, then the
// name followed by each PATHEXT extension (".exe" runs "x.exe"); a name
// without an extension only with the PATHEXT extensions. File names match
// without regard to case; on the host, where the file system tells case
// apart, the folder is listed to find "X.EXE" for "x.exe" (only the last
// element: folders must be named in their own case there).
// A bare name found in the current directory comes back as a relative path
// ("x.exe"), unless the search path leads to the same file, whose full name
// is given then; whether to run a relative answer is the caller's decision.
// Not found:
//   exec: "NAME": executable file not found in %PATH%   (bare name)
//   exec: "NAME": file does not exist                   (name with a folder)
// both of kind kNotFound.
Result<std::string> LookPath(std::string_view name);

// The longest path Windows takes, in UTF-16 units: its path strings count
// their length in 16 bits of bytes.
inline constexpr std::size_t kMaxPathUnits = 32767;

// GetFullPathNameW semantics as a pure function: completes `path` against
// `current_dir` (a full path: "C:\Users\me", "\\server\share\x", or on the
// host a driveless rooted folder such as "\tmp\x") and its drive, resolves "."
// and ".." segments, drops one trailing dot of an inner segment and all
// trailing dots and spaces of the last one, as Windows does, and cleans the
// result (backslashes only, no repeated or trailing separator except after
// the root). An empty path is ".". A "\\?\" path is only cleaned: Windows
// passes such a path to the file system without resolving anything.
// Refused as Windows refuses them (kInvalidArgument): a NUL, text that is not
// strictly UTF-8 (utf8.h), and a path or result over kMaxPathUnits.
Result<std::string> FullPathName(std::string_view path, std::string_view current_dir);

// FullPathName against the process's own current directory (the real
// GetFullPathNameW on Windows, then the same cleaning). On the host a path
// that starts with "/" is a host path, and so is a path with neither a drive
// nor a UNC prefix while the current directory lies outside the sysroot
// (it is relative to that host folder); both come back with forward
// slashes ("/tmp/x/a.exe"). "C:x" then starts at the root "C:\".
Result<std::string> FullPathName(std::string_view path);

// Expands the 8.3 short names ("PROGRA~1") in the existing part of a full
// path to the long names they stand for (GetLongPathNameW on Windows); the
// part that does not exist is kept as written. Only paths on a drive
// ("C:\...") are expanded; others come back unchanged, and so does every
// path on the host, whose file systems have no short names.
Result<std::string> LongPathName(std::string_view full_path);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_LOOKPATH_H_
