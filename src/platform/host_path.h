// How Windows path texts name files on the Linux host (POSIX backend only).
//
// - Drive C: (either case) is the host folder named by GLENT_SYSROOT:
//   "C:\Program Files\Glent\roots.pem" is
//   "$GLENT_SYSROOT/Program Files/Glent/roots.pem". The path is first made a
//   full path by Windows' own rules (FullPathName in lookpath.h: "." and ".."
//   resolved lexically, stopping at the root; trailing dots and spaces
//   trimmed from elements), and its elements then map one to one onto host
//   folders. So "C:\Program Files.\Glent" is the install folder here as on
//   Windows, the launch guard (which judges the same full path) decides on
//   the file that starts, and no C: path leads out of the sysroot. An element
//   that stays "." or ".." after trimming ("..." in an inner place) is
//   refused: the host would climb where Windows names a file.
// - A host path (IsHostPath: no drive, one leading separator, "/usr/bin/x" or
//   "\usr\bin\x" after CleanPath/JoinPath turned its slashes around) has its
//   backslashes made slashes and is used as it is. So a host folder such as
//   the temporary folder survives the path text functions. (A host file name
//   holding a literal backslash cannot be named.) Nothing on drive C: is
//   named this way, so the launch guard never allows a host path.
// - "C:x" is relative to the current folder of drive C: the host current
//   folder when that lies inside the sysroot, otherwise the root "C:\".
// - A relative path ("x\y", "..\y") is relative to the host current folder:
//   resolved lexically inside drive C: when the current folder lies in the
//   sysroot, otherwise handed to the host as "x/y".
// - The named pipe "\\.\pipe\NAME" is "$GLENT_SYSROOT/pipe/NAME".
// - Other drives, UNC paths ("\\server\share") and other device paths are
//   refused (kInvalidArgument): the host has no such places.
// - The host file system is case-sensitive and nothing here folds case:
//   "C:\Data" and "C:\data" are different folders on the host.
//
// GLENT_SYSROOT unset or empty means kDefaultSysroot. A relative value is
// refused: it would name a different folder each time the current folder
// changed.
#ifndef GLENT_PLATFORM_HOST_PATH_H_
#define GLENT_PLATFORM_HOST_PATH_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

inline constexpr std::string_view kSysrootVariable = "GLENT_SYSROOT";
// A system folder that only the administrator may write. A shared place such
// as /tmp would let any local user create it first and put programs into the
// mapped install folder, which the service then starts.
inline constexpr std::string_view kDefaultSysroot = "/var/lib/glent/sysroot";

// The one rule for a host path, used by the file layer, program lookup,
// the full-path function and process start alike: no drive, and exactly
// one leading separator of either kind (two would begin a UNC or device
// path).
bool IsHostPath(std::string_view path);

// The host folder that stands for "C:\", without a trailing slash ("/" stays).
Result<std::string> Sysroot();

// The host path for a Windows path text. An empty text stays empty (the host
// then reports it missing, as Windows does). A text with a NUL character is
// refused. Errors carry only the reason ("drive D: is not available on this
// host"); callers put the operation and the path in front.
Result<std::string> HostPath(std::string_view path);

// The Windows path text for a host path: "C:\..." for a path inside the
// sysroot (the sysroot itself is "C:\"), otherwise the host path unchanged.
std::string WindowsPathFromHost(std::string_view host_path);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_HOST_PATH_H_
