// Whole-file reads with a size limit, and the file-time operations.
#ifndef GLENT_INTERNAL_HELPERS_FILESYSTEM_H_
#define GLENT_INTERNAL_HELPERS_FILESYSTEM_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace glent::helpers {

// Result of BoundedReadFile: the bytes and an error. When `error` is set the
// bytes are not to be used (empty, or the partly filled buffer after a failed
// or short read).
struct BoundedRead {
  std::string bytes;
  std::optional<Error> error;
};

// Reads the whole file at `path` if it holds at most `limit` bytes (a file of
// exactly `limit` bytes is read). Errors: the open or status error as the
// system gives it; "file too big. Size: N, Maximum: L"; the read error; a
// short read "Unexpected number of bytes read. Read: N, Expected: M"; and a
// close error, which replaces any other result. Any thread; no shared state.
BoundedRead BoundedReadFile(std::string_view path, std::int64_t limit);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_FILESYSTEM_H_
