// Fixed places on the computer. Written with the trailing separator where the
// programs write one; files are joined with platform::JoinPath.
#ifndef GLENT_INTERNAL_HELPERS_PATHS_H_
#define GLENT_INTERNAL_HELPERS_PATHS_H_

#include <string_view>

namespace glent::helpers {

inline constexpr std::string_view kInstallFolder = "C:\\Program Files\\Glent\\";
inline constexpr std::string_view kDataFolder = "C:\\ProgramData\\Glent\\";

inline constexpr std::string_view kCaBundleName = "roots.pem";
inline constexpr std::string_view kOsquerydName = "osqueryd";
inline constexpr std::string_view kOverseerName = "overseer";
inline constexpr std::string_view kRefresherName = "refresher";

inline constexpr std::string_view kConfigFileName = "glent.conf";
inline constexpr std::string_view kOsqueryDatabaseName = "osquery.db";
inline constexpr std::string_view kUuidFileName = "uuid.txt";
inline constexpr std::string_view kTelemetryMarkerName = "lastTelemetryAttempt";
inline constexpr std::string_view kOsqueryLogFolderName = "log";

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_PATHS_H_
