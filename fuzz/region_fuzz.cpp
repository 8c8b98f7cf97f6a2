// Region from JSON text and from a plain text. Properties: a text that
// FromString accepts gives the region that prints as that text; decoding
// JSON never leaves a region outside the four valid ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/regions/region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  glent::Result<glent::regions::Region> parsed = glent::regions::FromString(text);
  if (parsed && parsed->String() != text) __builtin_trap();

  glent::regions::Region region;
  (void)region.UnmarshalJSON(text);
  const std::string_view value = region.String();
  if (value != "" && value != "us" && value != "eu" && value != "aus") __builtin_trap();
  return 0;
}
