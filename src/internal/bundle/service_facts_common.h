// The words for the service's numbers, shared by both builds' service facts.
#ifndef GLENT_INTERNAL_BUNDLE_SERVICE_FACTS_COMMON_H_
#define GLENT_INTERNAL_BUNDLE_SERVICE_FACTS_COMMON_H_

#include <cstdint>
#include <string>

namespace glent::bundle {

inline constexpr const char* kServiceName = "Glent";

// SERVICE_BOOT_START (0) ... SERVICE_DISABLED (4).
inline std::string StartTypeName(std::uint32_t start) {
  // Indexed by the start type itself, 0 to 4, so the order must follow the SCM's values.
  static const char* const kNames[] = {"boot", "system", "auto", "demand", "disabled"};
  // Any value from 5 up is named with its number, e.g. 9 gives "unknown (9)".
  return start < 5 ? kNames[start] : "unknown (" + std::to_string(start) + ")";
}

// SERVICE_STOPPED (1) ... SERVICE_PAUSED (7).
inline std::string StateName(std::uint32_t state) {
  static const char* const kNames[] = {"stopped", "start pending",    "stop pending",
                                       "running", "continue pending", "pause pending",
                                       "paused"};
  // States start at 1, so state 4 maps to kNames[3], "running"; 0 and values above 7 give "unknown
  // (n)".
  return state >= 1 && state <= 7 ? kNames[state - 1] : "unknown (" + std::to_string(state) + ")";
}

}  // namespace glent::bundle

#endif  // GLENT_INTERNAL_BUNDLE_SERVICE_FACTS_COMMON_H_
