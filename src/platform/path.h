// Windows path texts. Every path inside the programs is a Windows path text
// in UTF-8 ("C:\ProgramData\Glent\glent.conf"), on both builds, so messages
// read the same everywhere. These functions are pure text operations: they
// never touch the file system and behave identically on Windows and Linux.
#ifndef GLENT_PLATFORM_PATH_H_
#define GLENT_PLATFORM_PATH_H_

#include <string>
#include <string_view>

namespace glent::platform {

// Both separators count; the canonical one is the backslash.
inline constexpr char kPathSeparator = '\\';
bool IsPathSeparator(char c);

// Joins two parts with exactly one separator between them and cleans the
// result. An empty part is skipped ("" joined with "a" is "a"). A bare drive
// stays drive-relative ("C:" joined with "x" is "C:x", not "C:\x"). The
// second part is appended even when it is itself rooted ("a" and "\b" give
// "a\b"): this joins a folder and names below it, nothing more.
std::string JoinPath(std::string_view a, std::string_view b);

// Lexical clean: forward slashes become backslashes, repeated separators
// collapse, a trailing separator is dropped except right after the root
// ("C:\", "\" and "\\server\share\" stay). "." and ".." are left alone;
// see FullPathName for their resolution. A UNC or device prefix
// ("\\server\share", "\\?\", "\\.\") keeps its two leading separators.
// An empty path stays empty.
std::string CleanPath(std::string_view path);

// The last element of the path ("C:\a\b.exe" gives "b.exe"); trailing
// separators are ignored. The root alone gives the root ("C:\", "C:",
// "\\server\share"); an empty path gives ".".
std::string BaseName(std::string_view path);

// Everything before the last element, cleaned; "." when there is no folder
// part ("b.exe" gives ".", "C:\b.exe" gives "C:\", "C:x" gives "C:",
// "\\server\share\x" gives "\\server\share\").
std::string DirName(std::string_view path);

// A drive letter with a root ("C:\x"), a UNC path ("\\server\share") or a
// device path ("\\?\", "\\.\"). "C:x" and "\x" are not absolute.
bool IsAbsolutePath(std::string_view path);

// The volume at the start of the path, as written: "C:" for a drive,
// "\\server\share" for a UNC path, "\\?\C:" or "\\.\pipe" for a device
// path ("\\?\UNC\server\share" for its UNC form), otherwise "".
std::string_view VolumeName(std::string_view path);

// True when an element of the path is "." or "..": a path that still holds
// one after FullPathName names something the system resolves once more when
// it opens it. Both separators count.
bool HasDotElement(std::string_view path);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_PATH_H_
