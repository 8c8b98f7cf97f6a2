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

// MakeTempDirectory's prefix names part of one folder name: a separator
// would make it climb elsewhere, a NUL would cut the name short.
Status CheckTempPrefix(std::string_view pattern_prefix);

}  // namespace glent::platform::internal

#endif  // GLENT_PLATFORM_FS_INTERNAL_H_
