// Test builds only: the agent API clock's client limits, so tests can meet
// a silent peer without waiting the real 5 s.
#ifndef GLENT_INTERNAL_BUNDLE_BUNDLE_TESTING_H_
#define GLENT_INTERNAL_BUNDLE_BUNDLE_TESTING_H_

#include <chrono>
#include <optional>

namespace glent::bundle::testing {

std::optional<std::chrono::milliseconds>& ApiTimeout();

}  // namespace glent::bundle::testing

#endif  // GLENT_INTERNAL_BUNDLE_BUNDLE_TESTING_H_
