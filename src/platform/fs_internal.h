// Backend primitives that the shared file code (fs.cpp) builds on. Internal
// to the platform package.
#ifndef GLENT_PLATFORM_FS_INTERNAL_H_
#define GLENT_PLATFORM_FS_INTERNAL_H_

#include <string_view>

#include "base/error.h"

namespace glent::platform::internal {

// Creates one folder; its parent must exist. An existing file or folder at
// `path` gives the system's error (kAlreadyExists).
Status MakeDirectory(std::string_view path);

}  // namespace glent::platform::internal

#endif  // GLENT_PLATFORM_FS_INTERNAL_H_
