// gzip decoding of response bodies (the client asks for gzip on its own and
// decodes the answer before the caller sees it).
#ifndef GLENT_INTERNAL_HTTP_GZIP_H_
#define GLENT_INTERNAL_HTTP_GZIP_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::helpers::http_internal {

// Decodes a gzip stream; several members one after another decode to their
// concatenation. Truncated or corrupt data is an error.
Result<std::string> GunzipBody(std::string_view data);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_GZIP_H_
