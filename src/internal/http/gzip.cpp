/*
 * Inflates a gzip body under an output limit. Input is fed in slices of at most 2^30 bytes, since
 * z_stream counts input in uInt, and output is decoded through a 16 KiB stack buffer. The decoder
 * is reset for each further gzip member. After a successful init, every exit calls inflateEnd.
 */
#include "internal/http/gzip.h"

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

Error GzipError(const z_stream& stream, const char* fallback) {
  return Error(StrFormat("gzip: %s", stream.msg != nullptr ? stream.msg : fallback));
}

}  // namespace

Result<std::string> GunzipBody(std::string_view data, std::size_t limit) {
  z_stream stream{};
  // 16 + MAX_WBITS: the gzip wrapper, not zlib's own.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Fail("gzip: cannot start decoder");

  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // A body larger than uInt can describe is fed in slices.
  std::size_t remaining = data.size();
  auto feed = [&] {
    if (stream.avail_in == 0 && remaining > 0) {
      // With 3 GiB to feed, three 1 GiB slices go in one after another, each only once the
      // previous one is used up.
      const std::size_t slice = remaining < (1u << 30) ? remaining : (1u << 30);
      stream.avail_in = static_cast<uInt>(slice);
      remaining -= slice;
    }
  };
  feed();
  // An empty body has nothing to decode and is reported as truncated.
  if (stream.avail_in == 0) {
    inflateEnd(&stream);
    return Fail("gzip: unexpected end of data");
  }
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    // Subtracting from limit cannot underflow because out never exceeds limit; with a limit of 100
    // and 90 bytes held, 11 more bytes fail.
    if (produced > limit - out.size()) {
      inflateEnd(&stream);
      return Fail(BodyTooLarge(limit));
    }
    out.append(buffer, produced);
    if (rc == Z_STREAM_END) {
      // Input left after a member ends, in this slice or the next, means another member follows.
      feed();
      if (stream.avail_in == 0) break;
      // Another gzip member follows; its output continues this one's.
      if (inflateReset(&stream) != Z_OK) {
        Error error = GzipError(stream, "cannot restart decoder");
        inflateEnd(&stream);
        return std::unexpected(std::move(error));
      }
      continue;
    }
    // The decoder wants input: refill it. If none is left while the buffer is not full, the stream
    // stopped mid-member.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && stream.avail_in == 0)) {
      feed();
      if (stream.avail_in == 0 && stream.avail_out != 0) {
        inflateEnd(&stream);
        return Fail("gzip: unexpected end of data");
      }
      continue;
    }
    if (rc != Z_OK) {
      Error error = GzipError(stream, "corrupt data");
      inflateEnd(&stream);
      return std::unexpected(std::move(error));
    }
  }
  inflateEnd(&stream);
  return out;
}

}  // namespace glent::helpers::http_internal
