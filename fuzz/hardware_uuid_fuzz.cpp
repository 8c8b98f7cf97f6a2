// The reader of the osquery daemon's answer, on arbitrary standard output.
// Property: an accepted answer is an array of rows of string members, so
// it survives a second reading of its own JSON form.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/helpers/hardware_uuid_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  glent::Result<std::vector<glent::helpers::Row>> rows = glent::helpers::parseRows(output);
  if (!rows) return 0;
  // Keys and values came out of a JSON text, so they are valid UTF-8 and
  // encode again without a replacement.
  const std::string again = nlohmann::json(*rows).dump();
  glent::Result<std::vector<glent::helpers::Row>> reread = glent::helpers::parseRows(again);
  if (!reread || *reread != *rows) __builtin_trap();
  return 0;
}
