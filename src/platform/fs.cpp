// File operations that are the same on every backend, built on fs.h and
// the primitives of fs_internal.h.
#include "platform/fs.h"

#include <string>
#include <string_view>

#include "platform/fs_internal.h"
#include "platform/path.h"

namespace glent::platform {

Status MakeDirectories(std::string_view path) {
  const std::string clean = CleanPath(path);
  if (auto info = Stat(clean); info && info->is_directory) return {};
  // Parents first. A root, "." or "C:" is its own parent and ends the walk.
  const std::string parent = DirName(clean);
  if (parent.size() < clean.size()) {
    if (auto made = MakeDirectories(parent); !made) return made;
  }
  // The caller's own text, so that the error names the path it passed.
  auto made = internal::MakeDirectory(path);
  if (!made) {
    // Someone else may have made it meanwhile; only a folder will do.
    if (auto info = Stat(clean); info && info->is_directory) return {};
    return made;
  }
  return {};
}

}  // namespace glent::platform
