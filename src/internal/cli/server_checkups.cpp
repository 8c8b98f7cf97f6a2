// The checkups that reach the agent API and osquery: communication, version,
// node key, and the server's record of this endpoint.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/printable.h"
#include "internal/buildflags/buildflags.h"
#include "internal/cli/checkups_internal.h"
#include "internal/cli/checkups_testing.h"
#include "internal/cli/report.h"
#include "internal/cli/status_text.h"
#include "internal/helpers/config.h"
#include "internal/helpers/json_record.h"
#include "internal/helpers/logger.h"
#include "internal/helpers/paths.h"
#include "internal/http/agent_api.h"
#include "internal/http/http.h"
#include "internal/update/update.h"
#include "platform/path.h"

namespace glent::cli {
namespace {

constexpr std::string_view kNoCloudIdMarker = "GLENT_HOST_WITHOUT_CLOUD_ID";

#if defined(GLENT_TEST_HOOKS)
std::optional<helpers::ClientOptions>& TestClientOptions() {
  static std::optional<helpers::ClientOptions> options;
  return options;
}
#endif

Result<std::unique_ptr<helpers::HttpClient>> AgentClient() {
  const std::string bundle = platform::JoinPath(helpers::kInstallFolder, helpers::kCaBundleName);
#if defined(GLENT_TEST_HOOKS)
  if (TestClientOptions()) return helpers::MakeClient(bundle, true, *TestClientOptions());
#endif
  return helpers::MakeClient(bundle, true);
}

}  // namespace

#if defined(GLENT_TEST_HOOKS)
void testing::SetClientOptions(std::optional<helpers::ClientOptions> options) {
  TestClientOptions() = std::move(options);
}
#endif

Result<std::optional<endpointMetadata>> decodeEndpointMetadata(std::string_view body) {
  endpointMetadata record;
  const helpers::json_record::Field fields[] = {
      {"isEnrolled", &record.IsEnrolled},
      {"domainName", &record.DomainName},
      {"cloudProviderId", &record.CloudProviderID},
      {"userEmail", &record.UserEmail},
  };
  Result<bool> decoded = helpers::json_record::Decode(body, "endpointMetadata", fields);
  if (!decoded) return Fail(std::move(decoded.error()));
  if (!*decoded) return std::optional<endpointMetadata>();
  return std::optional<endpointMetadata>(std::move(record));
}

CheckResult checkGlentCommunication() {
  Result<std::unique_ptr<helpers::HttpClient>> client = AgentClient();
  if (!client) {
    checkupError(client.error().message());
    return {false, rerunHint()};
  }
  const std::shared_ptr<helpers::Logger> discard = helpers::NewDiscardLogger();
  const helpers::ConfigRead config = helpers::GetConfig(discard.get());
  // Only the status counts: the body is left unread, so a body that breaks
  // or runs long cannot fail the check.
  helpers::Request request;
  request.url = helpers::ReachabilityUrl(config.config.region);
  request.body_reading = helpers::BodyReading::kSkip;
  Result<helpers::Response> response = (*client)->Do(request);
  if (!response) {
    checkupError(response.error().message());
    return {false, rerunHint()};
  }
  if (response->status == 200) {
    checkupHealthy("Successfully communicated with Glent's servers");
    return {true, ""};
  }
  checkupError("Bad response from Glent: " + StatusText(response->status));
  return {false, supportHint()};
}

CheckResult checkVersion() {
  const std::string current(buildflags::Version());
  checkupKeyValue("Current version", current);
  Result<std::optional<update::Target>> target = update::GetTarget(&checkupLogger());
  if (!target) {
    checkupError("Failed to lookup target version.");
    return {false, supportHint()};
  }
  // A body of null names no target: it is shown and compared as an empty one.
  const std::string wanted = *target ? (*target)->version : std::string();
  checkupKeyValue("Target version", wanted);
  if (wanted == current) {
    checkupHealthy("Up to date!");
    return {true, ""};
  }
  if (buildflags::Environment() == "dev") {
    checkupWarning("Suppressing version mismatch in dev");
    return {true, ""};
  }
  checkupError("Your Glent agent version may be outdated.");
  return {false, updateHint()};
}

CheckResult checkNodeKey() {
  Result<std::string> key = getNodeKey();
  if (!key) {
    checkupError(key.error().message());
    return {false, restartHint()};
  }
  checkupHealthy("Node key: " + maskSecret(*key));
  return {true, ""};
}

CheckResult checkGlentEndpointMetadata() {
  Result<std::unique_ptr<helpers::HttpClient>> client = AgentClient();
  if (!client) {
    checkupError(client.error().message());
    return {false, rerunHint()};
  }
  Result<std::string> key = getNodeKey();
  if (!key) {
    checkupError(key.error().message());
    return {false, restartHint()};
  }
  const helpers::ConfigRead config = helpers::GetConfig(&checkupLogger());
  // The node key goes only to the agent API host of the configured region,
  // over the pinned client: the peer is verified before the query is sent.
  // The status is looked at before the body, which is read only for a 200:
  // a 400 or 500 whose body breaks still says what it says.
  helpers::Request request;
  request.url = helpers::DoctorUrl(config.config.region, *key);
  request.body_reading = helpers::BodyReading::kReportFailure;
  Result<helpers::Response> response = (*client)->Do(request);
  if (!response) {
    checkupError(response.error().message());
    return {false, rerunHint()};
  }
  if (response->status == 400) {
    checkupError("Invalid node key.");
    return {false, restartHint()};
  }
  if (response->status != 200) {
    checkupError("Unexpected server response code: " + StatusText(response->status));
    return {false, supportHint()};
  }
  // The client keeps at most its own body limit (4 MiB); the decoder takes
  // at most 1,000,000 bytes of it.
  if (response->body_error || response->body.size() > helpers::json_record::kMaxBytes) {
    checkupError("Could not read response from Glent's servers");
    return {false, unexpectedHint()};
  }
  Result<std::optional<endpointMetadata>> decoded = decodeEndpointMetadata(response->body);
  if (!decoded || !*decoded) {
    // A body of null is no record of this endpoint; it counts as unparsable.
    checkupError("Could not parse response from Glent's servers");
    return {false, unexpectedHint()};
  }
  const endpointMetadata& record = **decoded;
  if (!record.IsEnrolled) {
    checkupError("Agent is not enrolled.");
    return {false, restartHint()};
  }
  checkupHealthy("Agent is enrolled.");
  if (!record.DomainName.empty()) checkupKeyValue("Domain name", record.DomainName);
  if (!record.CloudProviderID.empty() && record.CloudProviderID != kNoCloudIdMarker) {
    checkupKeyValue("Cloud provider ID", record.CloudProviderID);
    Result<std::string> local = getCloudProviderID();
    if (!local) {
      checkupError(local.error().message());
      return {false, cloudMetadataHint()};
    }
    if (*local == record.CloudProviderID) {
      checkupHealthy("Stored Cloud provider ID matches local ID.");
    } else {
      // Three lines by design; a line feed of either value must not make
      // a fourth.
      checkupError(
          "Cloud provider ID stored on server does not match local instance id.\nServer: " +
          Printable(record.CloudProviderID) + "\nLocal: " + Printable(*local));
      return {false, resetHint()};
    }
  }
  if (!record.UserEmail.empty()) checkupKeyValue("User email", record.UserEmail);
  if (record.DomainName.empty()) {
    checkupError("Agent is not associated with a domain");
    return {false, registerHint()};
  }
  if (record.UserEmail.empty() && record.CloudProviderID.empty()) {
    checkupError("Agent is not associated with a user");
    return {false, registerHint()};
  }
  return {true, ""};
}

}  // namespace glent::cli
