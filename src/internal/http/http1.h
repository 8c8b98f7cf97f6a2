// HTTP/1.1 on a byte stream of the client's own: the request head it
// writes and the reader of the answer (Content-Length, chunked transfer
// coding, or everything up to the end of the connection).
#ifndef GLENT_INTERNAL_HTTP_HTTP1_H_
#define GLENT_INTERNAL_HTTP_HTTP1_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/http/http.h"

namespace glent::helpers::http_internal {

// The most bytes of one chunk-size line (size, extensions and line end).
inline constexpr std::size_t kMaxChunkLineBytes = 4096;

// Request line, Host, the given fields and the framing of a body of
// `body_size` bytes, up to and including the empty line. The fields must
// already be checked (tokens, no line breaks).
std::string RequestHead(std::string_view method, std::string_view target,
                        std::string_view authority, const Headers& headers, std::size_t body_size);

// Reads up to `size` bytes into `buffer`; 0 means the stream has ended.
using ReadSome = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Asked once the stream has ended: true when the peer ended it on purpose
// (TLS close_notify). A bare TCP close or reset can be forged by anyone on
// the path, so it does not prove that a body read to the end is whole.
using EndedCleanly = std::function<bool()>;

struct Http1Answer {
  Response response;
  // The connection may carry another request: the answer was framed by its
  // length or chunks and neither side asked to close.
  bool reusable = false;
};

// Reads one answer to a request of `method`. Headers beyond kMaxHeaderBytes
// and bodies beyond `max_body_bytes` fail. `*got_bytes` tells whether any
// byte of the answer arrived (a reused connection that the server had
// already closed yields none). The body is read as `body_reading` asks
// (see BodyReading); an answer whose body failed or was skipped is never
// reusable. A body framed by the end of the stream is whole only when
// `ended_cleanly` says so (without it, never).
Result<Http1Answer> ReadAnswer(const ReadSome& read, std::string_view method,
                               std::size_t max_body_bytes, bool* got_bytes,
                               BodyReading body_reading = BodyReading::kWhole,
                               const EndedCleanly& ended_cleanly = nullptr);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_HTTP1_H_
