// The HTTP client's address parser and its redirect resolution. The input
// is a base address, a line break and a Location value. Properties: an
// address the parser accepts prints as a text that parses to the same
// address, and so does every redirect target; neither holds a byte that
// could split a request line (control characters, space).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/http/url.h"

namespace {

using glent::helpers::http_internal::ParseUrl;
using glent::helpers::http_internal::ResolveReference;
using glent::helpers::http_internal::Url;

void CheckPrintable(const Url& url) {
  const std::string text = url.String();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) __builtin_trap();
  }
  glent::Result<Url> again = ParseUrl(text);
  if (!again || again->String() != text) __builtin_trap();
  if (again->RequestTarget() != url.RequestTarget()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view base_text = input.substr(0, split);
  glent::Result<Url> base = ParseUrl(base_text);
  if (base) CheckPrintable(*base);
  (void)glent::helpers::http_internal::RemoveDotSegments(std::string("/") + std::string(base_text));
  if (!base || split == std::string_view::npos) return 0;
  glent::Result<Url> target = ResolveReference(*base, input.substr(split + 1));
  if (target) CheckPrintable(*target);
  return 0;
}
