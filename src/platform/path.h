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
// result. An empty part is skipped ("" joined with "a" is "a").
std::string JoinPath(std::string_view a, std::string_view b);

// Lexical clean: forward slashes become backslashes, repeated separators
// collapse, a trailing separator is dropped except right after the root
// ("C:\" and "\" stay). "." and ".." are left alone; see FullPathName for
// their resolution. A UNC or device prefix ("\\server\share", "\\?\",
// "\\.\") keeps its two leading separators.
std::string CleanPath(std::string_view path);

// The last element of the path ("C:\a\b.exe" gives "b.exe"); trailing
// separators are ignored. The root alone gives the root.
std::string BaseName(std::string_view path);

// Everything before the last element, cleaned; "." when there is no folder
// part ("b.exe" gives ".", "C:\b.exe" gives "C:\").
std::string DirName(std::string_view path);

// A drive letter with a root ("C:\x"), a UNC path ("\\server\share") or a
// device path ("\\?\", "\\.\"). "C:x" and "\x" are not absolute.
bool IsAbsolutePath(std::string_view path);

// The "C:" style volume name at the start of the path, or "".
std::string_view VolumeName(std::string_view path);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_PATH_H_
