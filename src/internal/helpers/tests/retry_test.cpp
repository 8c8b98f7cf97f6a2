#include "internal/helpers/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace glent::helpers {
namespace {

using namespace std::chrono_literals;

TEST(RetryTest, CallsUntilSuccessAndSleepsOnlyBetweenCalls) {
  struct Case {
    unsigned count;
    int succeed_on;  // the call that succeeds; 0: none does
    int want_calls;
    int want_sleeps;
    const char* want_error;  // nullptr: no error
  };
  const Case cases[] = {
      {0, 1, 0, 0, nullptr},      // never called, no error
      {1, 0, 1, 0, "failure 1"},  // no pause after the only failure
      {3, 0, 3, 2, "failure 3"},  // the last failure is returned
      {3, 2, 2, 1, nullptr},      // stops at the first success
      {3, 1, 1, 0, nullptr},     {10, 10, 10, 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StrFormat("count %u, success on call %d", c.count, c.succeed_on));
    int calls = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
    Status got = retryWithSleep(
        [&]() -> Status {
          ++calls;
          if (calls == c.succeed_on) return {};
          return Fail(StrFormat("failure %d", calls));
        },
        c.count, 250ms, [&](std::chrono::nanoseconds d) { sleeps.push_back(d); });
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(sleeps.size(), static_cast<std::size_t>(c.want_sleeps));
    for (std::chrono::nanoseconds d : sleeps) EXPECT_EQ(d, 250ms);
    if (c.want_error == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
  }
}

// The public form really pauses the calling thread between calls.
TEST(RetryTest, SleepsTheDelayOnTheCallingThread) {
  int calls = 0;
  const auto start = std::chrono::steady_clock::now();
  Status got =
      Retry([&]() -> Status { return ++calls == 3 ? Status{} : Fail("not yet"); }, 5, 40ms);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(got.has_value());
  EXPECT_EQ(calls, 3);
  EXPECT_GE(elapsed, 80ms);
}

}  // namespace
}  // namespace glent::helpers
