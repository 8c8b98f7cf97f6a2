// Backend primitives that the shared file code (fs.cpp) builds on. Internal
// to the platform package.
#ifndef GLENT_PLATFORM_FS_INTERNAL_H_
#define GLENT_PLATFORM_FS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/fs.h"

namespace glent::platform::internal {

// Creates one folder; its parent must exist. An existing file or folder at
// `path` gives the system's error (kAlreadyExists).
Status MakeDirectory(std::string_view path);

// MakeTempDirectory's prefix names part of one folder name: a separator
// would make it climb elsewhere, a NUL would cut the name short.
Status CheckTempPrefix(std::string_view pattern_prefix);

// What a tree removal could not remove. The removal goes on past an entry
// that fails and records it here; the folders above it stay without a
// record of their own (the entry says why).
class RemovalFailures {
 public:
  void Add(Error error) {
    if (!first_) first_ = std::move(error);
    ++count_;
  }
  // The first failure as it was, with the number of further entries that
  // stayed appended ("; 2 more entries stayed"), of the first one's kind.
  Status Result() const;

 private:
  std::optional<Error> first_;
  std::size_t count_ = 0;
};

// File times as the clock's time points. The clock counts nanoseconds in
// 64 bits, which spans only 1677 to 2262, while files may carry any time
// their file system can hold (FILETIME reaches back to 1601 and forward
// some 58,000 years). A time outside the span becomes FileTime::min() or
// FileTime::max(): it still reads as "long ago" or "far ahead", where a
// wrapped value would land in another century.
//
// `seconds` and `nanoseconds` since 1970-01-01 UTC (as in a timespec).
FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);
// 100 ns ticks since 1601-01-01 UTC (a FILETIME's value).
FileTime FileTimeFromTicksSince1601(std::uint64_t ticks);

}  // namespace glent::platform::internal

#endif  // GLENT_PLATFORM_FS_INTERNAL_H_
