// The gzip body decoder on arbitrary response bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/http/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)glent::helpers::http_internal::GunzipBody(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
