// The "/doctor" answer decoder on any body. Properties: a body the JSON
// reader refuses is never decoded into a record, and a decoded record
// written back as JSON decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/cli/checkups_internal.h"

using glent::cli::decodeEndpointMetadata;
using glent::cli::endpointMetadata;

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
  glent::Result<std::optional<endpointMetadata>> decoded = decodeEndpointMetadata(body);
  if (!decoded) return 0;
  // The JSON reader takes a NUL for the end of its input; the record reader
  // refuses one anywhere.
  if (!IsJson(body) || body.find('\0') != std::string_view::npos) __builtin_trap();
  if (!*decoded) return 0;
  const endpointMetadata& record = **decoded;
  const nlohmann::json again = {{"isEnrolled", record.IsEnrolled},
                                {"domainName", record.DomainName},
                                {"cloudProviderId", record.CloudProviderID},
                                {"userEmail", record.UserEmail}};
  glent::Result<std::optional<endpointMetadata>> redecoded =
      decodeEndpointMetadata(again.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  if (!redecoded || !*redecoded) __builtin_trap();
  const endpointMetadata& same = **redecoded;
  if (same.IsEnrolled != record.IsEnrolled || same.DomainName != record.DomainName ||
      same.CloudProviderID != record.CloudProviderID || same.UserEmail != record.UserEmail) {
    __builtin_trap();
  }
  return 0;
}
