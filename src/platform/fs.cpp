// File operations that are the same on every backend, built on fs.h and
// the primitives of fs_internal.h.
#include "platform/fs.h"

#include <string>
#include <string_view>
#include <utility>

#include "platform/fs_internal.h"
#include "platform/path.h"

namespace glent::platform {

// Both backends keep -1 for "no file" (an fd, or INVALID_HANDLE_VALUE's
// value), so moving and closing are the same on each.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) (void)Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (is_open()) (void)Close();
}

namespace internal {

Status CheckTempPrefix(std::string_view pattern_prefix) {
  if (pattern_prefix.find_first_of("\\/") != std::string_view::npos ||
      pattern_prefix.find('\0') != std::string_view::npos) {
    return Fail(StrFormat("mkdirtemp %.*s: pattern contains a path separator",
                          static_cast<int>(pattern_prefix.size()), pattern_prefix.data()),
                ErrorKind::kInvalidArgument);
  }
  return {};
}

}  // namespace internal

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
