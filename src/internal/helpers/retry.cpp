/*
 * Retry passes a real thread sleep to retryWithSleep, which runs the loop, so tests can substitute
 * their own sleep and skip the wait.
 */
#include "internal/helpers/retry.h"

#include <chrono>
#include <functional>
#include <thread>

namespace glent::helpers {

Status retryWithSleep(const std::function<Status()>& step, unsigned count,
                      std::chrono::nanoseconds delay,
                      const std::function<void(std::chrono::nanoseconds)>& sleep) {
  Status last;
  for (unsigned done = 0; done < count; ++done) {
    last = step();
    if (last) return last;
    // With a count of 3 this runs step, sleep, step, sleep, step, so no pause follows the final
    // failed call.
    if (done + 1 < count) sleep(delay);
  }
  return last;
}

Status Retry(const std::function<Status()>& step, unsigned count, std::chrono::nanoseconds delay) {
  return retryWithSleep(step, count, delay,
                        [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace glent::helpers
