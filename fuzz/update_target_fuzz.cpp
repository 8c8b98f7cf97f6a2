// The update target decoder on any answer body. Properties: a decoded
// record's region is one of the four valid ones, and the record written
// back as JSON decodes to the same record; a body the JSON reader refuses is
// never decoded into a record.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/update/update.h"

using glent::update::DecodeTarget;
using glent::update::Target;

// What the JSON reader itself makes of the body: the record reader also
// takes numbers beyond a double's range, which this reader refuses
// (out_of_range 406); any other refusal is a body that is not JSON.
bool IsJson(std::string_view body) {
  try {
    const nlohmann::json parsed = nlohmann::json::parse(body);
    return !parsed.is_discarded();
  } catch (const nlohmann::json::out_of_range& e) {
    return e.id == 406;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  glent::Result<std::optional<Target>> decoded = DecodeTarget(body);
  if (!decoded) return 0;
  // Whatever decoded was one well-formed JSON value.
  // The JSON reader takes a NUL for the end of its input; the record reader
  // refuses one anywhere.
  if (!IsJson(body) || body.find('\0') != std::string_view::npos) __builtin_trap();
  if (!*decoded) return 0;
  const Target& target = **decoded;
  const std::string_view region = target.region.String();
  if (region != "" && region != "us" && region != "eu" && region != "aus") __builtin_trap();
  nlohmann::json again = nlohmann::json::object();
  if (!region.empty()) again["region"] = std::string(region);
  again["target"] = target.version;
  glent::Result<std::optional<Target>> redecoded =
      DecodeTarget(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  if (!redecoded || !*redecoded || **redecoded != target) __builtin_trap();
  return 0;
}
