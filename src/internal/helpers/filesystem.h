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

// Opens `path` for reading, creating it empty if it does not exist (0600
// where permission bits apply), closes it, then sets its access and
// modification times to now. The content of an existing file is kept.
Status Touch(std::string_view path);

// The file's modification time; the status error unchanged.
Result<platform::FileTime> lastModifiedTime(std::string_view path);

// True when at most `duration` has passed since the file was last modified
// (inclusive; a modification time in the future counts as within). A
// missing file is false with no error; any other status error is false with
// that error.
Result<bool> HasBeenModifiedInDuration(std::string_view path,
                                       std::chrono::system_clock::duration duration);

// The same, measured against `now` instead of the clock, so that callers
// and tests can decide the edges of the window exactly.
Result<bool> hasBeenModifiedInDurationAt(std::string_view path,
                                         std::chrono::system_clock::duration duration,
                                         platform::FileTime now);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_FILESYSTEM_H_
