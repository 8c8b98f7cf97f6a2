// The backend half of program lookup: how one folder is searched for a file
// name, and where the search path comes from. lookpath.cpp holds the rules
// both systems share (PATHEXT, the order of the search, error texts).
// Internal to the platform package.
#ifndef GLENT_PLATFORM_LOOKPATH_INTERNAL_H_
#define GLENT_PLATFORM_LOOKPATH_INTERNAL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::platform::detail {

// Searches one folder for program files. `folder` is a path text as the
// search produced it: "" for the current directory, a drive-relative "C:",
// a relative or an absolute folder.
class FolderProbe {
 public:
  static std::unique_ptr<FolderProbe> Open(std::string folder);
  virtual ~FolderProbe() = default;

  // The path text of the regular file called `file_name` in the folder, or
  // nullopt when there is none (a folder of that name does not count). File
  // names compare without regard to case, as on Windows.
  virtual std::optional<std::string> Find(std::string_view file_name) = 0;
};

// What FullPathName refuses in a path text, on both systems alike: a NUL,
// text that is not strictly UTF-8, more than kMaxPathUnits UTF-16 units.
Status CheckPathText(std::string_view path);

// The folder text joined with a file name, without cleaning away what the
// caller wrote ("" gives the bare name, "C:" gives "C:name").
std::string JoinForProbe(std::string_view folder, std::string_view file_name);

}  // namespace glent::platform::detail

#endif  // GLENT_PLATFORM_LOOKPATH_INTERNAL_H_
