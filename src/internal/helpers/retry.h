// Repeats a fallible step a fixed number of times with a pause in between.
#ifndef GLENT_INTERNAL_HELPERS_RETRY_H_
#define GLENT_INTERNAL_HELPERS_RETRY_H_

#include <chrono>
#include <functional>

#include "base/error.h"

namespace glent::helpers {

// Calls `step` until it succeeds or has been called `count` times, sleeping
// `delay` on the calling thread between two calls (never before the first
// or after the last). Returns no error on the first success, else the last
// call's error; a count of 0 calls nothing and returns no error.
Status Retry(const std::function<Status()>& step, unsigned count, std::chrono::nanoseconds delay);

// Retry with the pause made by `sleep` instead of the thread sleeping.
Status retryWithSleep(const std::function<Status()>& step, unsigned count,
                      std::chrono::nanoseconds delay,
                      const std::function<void(std::chrono::nanoseconds)>& sleep);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_RETRY_H_
