// Program lookup and full path names, by the Windows rules, on both builds.
#ifndef GLENT_PLATFORM_LOOKPATH_H_
#define GLENT_PLATFORM_LOOKPATH_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform {

// Finds the program `name` the way Windows does for execution:
// - a name with a separator or a drive colon is tried as given, relative to
//   the current directory, with each PATHEXT extension;
// - a bare name is looked for in the current directory (unless
//   NoDefaultCurrentDirectoryInExePath is set), then along PATH, each with
//   the PATHEXT extensions (case-insensitive extension match).
// A bare name found only through the current directory comes back as a
// relative path (".\x.exe" form is the caller's concern). Not found:
//   exec: "NAME": executable file not found in %PATH%
Result<std::string> LookPath(std::string_view name);

// GetFullPathNameW semantics as a pure function: completes `path` against
// `current_dir` (a full path with drive, e.g. "C:\Users\me") and its drive,
// resolves "." and ".." segments, and cleans the result. An empty path is ".".
Result<std::string> FullPathName(std::string_view path, std::string_view current_dir);

// FullPathName against the process's own current directory (the real
// GetFullPathNameW on Windows).
Result<std::string> FullPathName(std::string_view path);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_LOOKPATH_H_
