// The steps of BoundedReadFile after the file is open, written against any
// file type with Stat, Read and Close so tests can feed it short reads and
// close failures that a real file does not produce on demand.
#ifndef GLENT_INTERNAL_HELPERS_FILESYSTEM_INTERNAL_H_
#define GLENT_INTERNAL_HELPERS_FILESYSTEM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "internal/helpers/filesystem.h"

namespace glent::helpers {

// Reads the whole open `file` if it holds at most `limit` bytes, then closes
// it. A close error replaces the result's error, even after a good read: the
// bytes of a file that could not be closed cleanly are not trusted.
template <typename File>
BoundedRead ReadAndClose(File& file, std::int64_t limit) {
  BoundedRead result;
  [&] {
    auto info = file.Stat();
    if (!info) {
      result.error = std::move(info.error());
      return;
    }
    const std::int64_t size = info->size;
    if (size > limit) {
      result.error = Error(StrFormat("file too big. Size: %lld, Maximum: %lld",
                                     static_cast<long long>(size), static_cast<long long>(limit)));
      return;
    }
    result.bytes.resize(static_cast<std::size_t>(size));
    if (size == 0) return;  // nothing to ask for; an empty file is fine

    // One read request for the whole file. A short answer is reported, not
    // retried: the file changed under us, or it is not a plain file.
    auto got = file.Read(std::as_writable_bytes(std::span(result.bytes)));
    if (!got) {
      result.error = std::move(got.error());
      return;
    }
    if (static_cast<std::int64_t>(*got) < size) {
      result.error = Error(StrFormat("Unexpected number of bytes read. Read: %lld, Expected: %lld",
                                     static_cast<long long>(*got), static_cast<long long>(size)));
    }
  }();
  if (auto closed = file.Close(); !closed) result.error = std::move(closed.error());
  // Empty bytes whenever the size check or anything before it failed.
  return result;
}

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_FILESYSTEM_INTERNAL_H_
