// The collectors behind the bundle's items (items.cpp lists them with their
// bounds). Each returns its member's JSON; a failure is the item's, and the
// others go on.
#ifndef GLENT_INTERNAL_BUNDLE_COLLECTORS_H_
#define GLENT_INTERNAL_BUNDLE_COLLECTORS_H_

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "internal/bundle/collection.h"

namespace glent::bundle {

// Bounds of the items, in one place so --bundle-list and the code agree.
inline constexpr std::size_t kMaxPrograms = 64;
inline constexpr std::int64_t kMaxHashedProgramBytes = std::int64_t{256} << 20;
inline constexpr std::size_t kMaxGlentEvents = 2000;
inline constexpr std::size_t kMaxScmEvents = 500;
inline constexpr int kEventDays = 7;
inline constexpr std::size_t kMaxListedEntries = 5000;  // per folder tree
inline constexpr int kMaxListingDepth = 6;
inline constexpr std::size_t kMaxLogFolderEntries = 2000;
inline constexpr std::size_t kMaxStatusLogs = 8;
inline constexpr std::size_t kStatusLogTailBytes = 64 << 10;
inline constexpr std::int64_t kMaxCaBundleBytes = 1000000;  // as the HTTP client reads it
inline constexpr std::size_t kMaxCertificates = 500;
inline constexpr std::int64_t kMaxUuidFileBytes = 4096;

// Programs of the install folder: size, time, sha256, version, signature.
Result<nlohmann::json> CollectPrograms(Collection& c);
// The service's state and configuration.
Result<nlohmann::json> CollectService(Collection& c);
// The Event Log: source "Glent" in Application, the SCM's 7031, 7034 and
// 7036 about the service in System.
Result<nlohmann::json> CollectEvents(Collection& c);
// The install and data folders: names, sizes, times, owner, access rules.
Result<nlohmann::json> CollectListing(Collection& c);
// The configuration's fields, uuid.txt, the telemetry marker's time.
Result<nlohmann::json> CollectConfig(Collection& c);
// osquery's log folder listed and the tails of its status logs.
Result<nlohmann::json> CollectOsqueryLogs(Collection& c);
// The CA bundle's certificates.
Result<nlohmann::json> CollectCertificates(Collection& c);
// The system's version, uptime, zone and clock, and the agent API's clock.
Result<nlohmann::json> CollectSystem(Collection& c);

// Whether a file of osquery's log folder is one of its own status logs
// (glog's osqueryd.INFO, .WARNING, .ERROR, .FATAL and their dated files):
// never the results or snapshot logs, which hold query results.
bool IsOsqueryStatusLog(std::string_view name);

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_COLLECTORS_H_
