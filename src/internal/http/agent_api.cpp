#include "internal/http/agent_api.h"

#include <string>
#include <string_view>

#include "internal/regions/endpoints.h"

namespace glent::helpers {

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that a byte at or above 0x80 splits into nibbles 0..15 instead of going through
    // a negative char.
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble first, then low: '/' is 0x2F and becomes "%2F", and a byte 0xE9 becomes "%E9".
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    }
  }
  return out;
}

std::string AgentApiUrl(const regions::Region& region, std::string_view path,
                        const QueryParams& query) {
  std::string url = "https://" + regions::OsqueryURL(region);
  url += path;
  // Only the first pair gets '?' and every later one gets '&', so an empty query adds nothing;
  // {{"a","x y"},{"b","/"}} gives "?a=x+y&b=%2F".
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    url += QueryEscape(key);
    url += '=';
    url += QueryEscape(value);
    separator = '&';
  }
  return url;
}

std::string TelemetryUrl(const regions::Region& region) {
  return AgentApiUrl(region, kTelemetryPath);
}

std::string TargetUrl(const regions::Region& region, std::string_view arch, std::string_view os,
                      std::string_view uuid) {
  return AgentApiUrl(region, kTargetPath,
                     {{std::string(kTargetArchKey), std::string(arch)},
                      {std::string(kTargetOsKey), std::string(os)},
                      {std::string(kTargetUuidKey), std::string(uuid)}});
}

std::string ReachabilityUrl(const regions::Region& region) { return AgentApiUrl(region, ""); }

std::string DoctorUrl(const regions::Region& region, std::string_view node_key) {
  return AgentApiUrl(region, kDoctorPath,
                     {{std::string(kDoctorNodeKeyKey), std::string(node_key)}});
}

}  // namespace glent::helpers
