// The PEM bundle decoder on arbitrary bundle files, and the DER shape test
// on what it decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/http/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const glent::helpers::http_internal::PemBlock& block :
       glent::helpers::http_internal::DecodePemBlocks(text)) {
    (void)glent::helpers::http_internal::IsSingleDerElement(block.bytes);
  }
  (void)glent::helpers::http_internal::CertificateBlocks(text);
  (void)glent::helpers::http_internal::IsSingleDerElement(text);
  return 0;
}
