// The gzip body decoder on arbitrary response bodies, with the client's
// default body limit (4 MiB). Property: a decoded body never exceeds the
// limit, however far the data would inflate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/http/gzip.h"

namespace {
constexpr std::size_t kLimit = std::size_t{4} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  glent::Result<std::string> body = glent::helpers::http_internal::GunzipBody(
      std::string_view(reinterpret_cast<const char*>(data), size), kLimit);
  if (body && body->size() > kLimit) __builtin_trap();
  return 0;
}
