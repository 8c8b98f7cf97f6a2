/*
 * Looks up the update target. GetTarget gets the hardware UUID, reads the region from the
 * configuration and sends an HTTPS GET to that region's agent API. It passes the answer body to
 * DecodeTarget, which fills a Target through the shared record decoder.
 */
#include "internal/update/update.h"

#include <memory>
#include <utility>

#include "internal/buildflags/buildflags.h"
#include "internal/helpers/config.h"
#include "internal/helpers/hardware_uuid.h"
#include "internal/helpers/json_record.h"
#include "internal/helpers/paths.h"
#include "internal/http/agent_api.h"
#include "internal/http/http.h"
#include "platform/path.h"

namespace glent::update {

Result<std::optional<Target>> DecodeTarget(std::string_view body) {
  Target target;
  // Maps each member name to the Target field it fills; key matching and type checks are done by
  // Decode.
  const helpers::json_record::Field fields[] = {
      {"region", &target.region},
      {"target", &target.version},
  };
  Result<bool> decoded = helpers::json_record::Decode(body, "Target", fields);
  if (!decoded) return Fail(std::move(decoded.error()));
  // Decode succeeds with false when the top-level value is null, and the caller gets no record.
  if (!*decoded) return std::optional<Target>();
  return std::optional<Target>(std::move(target));
}

Result<std::optional<Target>> GetTarget(helpers::Logger* logger) {
  // The UUID comes first, so when it fails nothing is read or sent.
  Result<std::string> uuid = helpers::GetHardwareUUID(false);
  if (!uuid) return Fail(uuid.error());

  const helpers::ConfigRead config = helpers::GetConfig(logger);
  const std::string url =
      helpers::TargetUrl(config.config.region, buildflags::kArch, buildflags::kOs, *uuid);

  Result<std::unique_ptr<helpers::HttpClient>> client = helpers::MakeClient(
      platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName), true);
  if (!client) return Fail(client.error());

  // The response status is not checked before decoding.
  Result<helpers::Response> response = (*client)->Get(url);
  if (!response) return Fail(response.error());
  // The status is not examined: whatever arrived is decoded.
  return DecodeTarget(response->body);
}

}  // namespace glent::update
