/*
 * Holds the agent API timeout that tests set, a function-local static that is empty until
 * assigned.
 */
#include "internal/bundle/bundle_testing.h"

namespace glent::bundle::testing {

std::optional<std::chrono::milliseconds>& ApiTimeout() {
  static std::optional<std::chrono::milliseconds> timeout;
  return timeout;
}

}  // namespace glent::bundle::testing
