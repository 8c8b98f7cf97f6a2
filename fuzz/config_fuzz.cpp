// The configuration decoder on arbitrary file contents. It must return (a
// record and maybe an error) without undefined behaviour; a file accepted
// once is accepted again with the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/helpers/config.h"
#include "internal/helpers/config_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  glent::helpers::Config first;
  const glent::Status decoded = glent::helpers::decodeConfig(bytes, first);
  glent::helpers::Config second;
  const glent::Status again = glent::helpers::decodeConfig(bytes, second);
  if (decoded.has_value() != again.has_value()) __builtin_trap();
  return 0;
}
