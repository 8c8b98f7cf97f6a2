// The four operations that the agent calls on the agent API, in one place:
// their paths, query keys and addresses. Every request goes to "https://"
// and the agent API host of the device's region, on the default port,
// through a client made by MakeClient with the install folder's roots.pem
// and pinning on (http.h).
//
//   operation      request                                      caller
//   telemetry      POST /betatelemetry, application/json body    telemetry
//   update target  GET /target?arch=..&os=..&uuid=..             update
//   reachability   GET of the bare host                         checkups
//   endpoint       GET /doctor?node_key=..                       checkups
#ifndef GLENT_INTERNAL_HTTP_AGENT_API_H_
#define GLENT_INTERNAL_HTTP_AGENT_API_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/regions/region.h"

namespace glent::helpers {

inline constexpr std::string_view kTelemetryPath = "/betatelemetry";
inline constexpr std::string_view kTelemetryContentType = "application/json";

inline constexpr std::string_view kTargetPath = "/target";
inline constexpr std::string_view kTargetArchKey = "arch";
inline constexpr std::string_view kTargetOsKey = "os";
inline constexpr std::string_view kTargetUuidKey = "uuid";

inline constexpr std::string_view kDoctorPath = "/doctor";
inline constexpr std::string_view kDoctorNodeKeyKey = "node_key";

// Query members in the order they are written.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The standard escaping of a query key or value: letters, digits and
// "-_.~" stay, a space becomes "+", every other byte becomes %XX.
std::string QueryEscape(std::string_view text);

// "https://" + the region's agent API host + path, and "?k=v&..." when
// `query` is not empty, keys and values escaped by QueryEscape.
std::string AgentApiUrl(const regions::Region& region, std::string_view path,
                        const QueryParams& query = {});

// POST target of a telemetry message.
std::string TelemetryUrl(const regions::Region& region);
// GET of the update target: the keys "arch", "os" and "uuid", in that order.
std::string TargetUrl(const regions::Region& region, std::string_view arch, std::string_view os,
                      std::string_view uuid);
// GET of the bare host, the reachability check.
std::string ReachabilityUrl(const regions::Region& region);
// GET of the endpoint record with the osquery node key.
std::string DoctorUrl(const regions::Region& region, std::string_view node_key);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HTTP_AGENT_API_H_
