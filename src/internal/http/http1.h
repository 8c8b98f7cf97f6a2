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

struct Http1Answer {
  Response response;
  // The connection may carry another request: the answer was framed by its
  // length or chunks and neither side asked to close.
  bool reusable = false;
};

// Reads one answer to a request of `method`. Headers beyond kMaxHeaderBytes
// and bodies beyond `max_body_bytes` fail. `*got_bytes` tells whether any
// byte of the answer arrived (a reused connection that the server had
// already closed yields none).
Result<Http1Answer> ReadAnswer(const ReadSome& read, std::string_view method,
                               std::size_t max_body_bytes, bool* got_bytes);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_HTTP1_H_
