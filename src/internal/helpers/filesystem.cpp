#include "internal/helpers/filesystem.h"

#include <cstddef>
#include <span>
#include <utility>

namespace glent::helpers {
namespace {

// Everything after a successful open; the caller closes the file.
BoundedRead ReadOpenFile(platform::File& file, std::int64_t limit) {
  Result<platform::FileInfo> info = file.Stat();
  if (!info) return {{}, std::move(info.error())};

  const std::int64_t size = info->size;
  if (size > limit) {
    return {{},
            Error(StrFormat("file too big. Size: %lld, Maximum: %lld", static_cast<long long>(size),
                            static_cast<long long>(limit)))};
  }

  BoundedRead result;
  result.bytes.resize(static_cast<std::size_t>(size));
  if (size == 0) return result;  // nothing to ask for; an empty file is fine

  // One read request for the whole file: a short answer is reported, not
  // retried, so a file that changes under us is noticed.
  Result<std::size_t> got = file.Read(std::as_writable_bytes(std::span(result.bytes)));
  if (!got) {
    result.error = std::move(got.error());
    return result;
  }
  if (static_cast<std::int64_t>(*got) < size) {
    result.error = Error(StrFormat("Unexpected number of bytes read. Read: %lld, Expected: %lld",
                                   static_cast<long long>(*got), static_cast<long long>(size)));
  }
  return result;
}

}  // namespace

BoundedRead BoundedReadFile(std::string_view path, std::int64_t limit) {
  Result<platform::File> file = platform::File::OpenForReading(path);
  if (!file) return {{}, std::move(file.error())};

  BoundedRead result = ReadOpenFile(*file, limit);
  // A failed close means the read cannot be trusted either: its error takes
  // the place of whatever the read reported, success included.
  if (Status closed = file->Close(); !closed) result.error = std::move(closed.error());
  return result;
}

}  // namespace glent::helpers
