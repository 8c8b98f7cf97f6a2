// The HTTP/1.1 answer reader of the Windows client on arbitrary bytes from
// the server. The first byte picks the request method (GET, HEAD or POST)
// and how many bytes each read hands over (1 to 64), so the reader's
// buffering is crossed at every boundary; the rest is the wire. Property:
// an accepted answer has a three-digit status of at least 100 and a body
// within the limit (64 KiB here, small enough for the fuzzer to reach it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "internal/http/http1.h"

namespace {
constexpr std::size_t kLimit = 64 * 1024;
constexpr const char* kMethods[] = {"GET", "HEAD", "POST"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace hi = glent::helpers::http_internal;
  const std::string_view method = kMethods[data[0] % 3];
  const std::size_t step = static_cast<std::size_t>(data[0] / 3 % 64) + 1;
  std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  hi::ReadSome read = [&](char* buffer, std::size_t want) -> glent::Result<std::size_t> {
    const std::size_t take = std::min({want, step, wire.size()});
    std::memcpy(buffer, wire.data(), take);
    wire.remove_prefix(take);
    return take;
  };
  bool got_bytes = false;
  glent::Result<hi::Http1Answer> answer = hi::ReadAnswer(read, method, kLimit, &got_bytes);
  if (answer) {
    const int status = answer->response.status;
    if (status < 100 || status > 999 || answer->response.body.size() > kLimit) __builtin_trap();
    if (method == "HEAD" && !answer->response.body.empty()) __builtin_trap();
  }
  return 0;
}
