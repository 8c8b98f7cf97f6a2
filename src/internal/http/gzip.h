// gzip decoding of response bodies (the client asks for gzip on its own and
// decodes the answer before the caller sees it).
#ifndef GLENT_INTERNAL_HTTP_GZIP_H_
#define GLENT_INTERNAL_HTTP_GZIP_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::helpers::http_internal {

// Decodes a gzip stream; several members one after another decode to their
// concatenation. Truncated or corrupt data is an error, and so is output
// beyond `limit` bytes (BodyTooLarge of transport.h); decoding stops there,
// so memory stays near the limit whatever the data inflates to.
Result<std::string> GunzipBody(std::string_view data, std::size_t limit);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_GZIP_H_
