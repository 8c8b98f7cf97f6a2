// The Windows client's name lookup: its wait keeps to the limit, and the
// threads of lookups that hang cannot grow without bound.
#include "internal/http/resolve_win.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"

namespace glent::helpers::http_internal {
namespace {

using ::testing::HasSubstr;

// A system lookup that hangs until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};

  LookupFunction Hanging(const std::shared_ptr<Gate>& self) {
    return [self](const wchar_t*, const wchar_t*, const ADDRINFOW*, ADDRINFOW** result) {
      ++self->calls;
      std::unique_lock lock(self->mu);
      self->cv.wait(lock, [&] { return self->open; });
      *result = nullptr;
      return WSAHOST_NOT_FOUND;
    };
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// A lookup that answers at once with the loopback address.
LookupFunction Loopback(std::atomic<int>* calls) {
  return
      [calls](const wchar_t*, const wchar_t* service, const ADDRINFOW* hints, ADDRINFOW** result) {
        ++*calls;
        return GetAddrInfoW(L"127.0.0.1", service, hints, result);
      };
}

TEST(ResolveTest, HangingLookupsHoldAtMostTheCapOfThreads) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const std::optional<Context> no_context;
  const Waits short_wait{std::chrono::milliseconds(50), &no_context};
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < kMaxRunningLookups; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Result<AddrInfoHandle> found = Resolve(L"hangs.test", 443, short_wait, gate->Hanging(gate));
    ASSERT_FALSE(found.has_value());
    EXPECT_THAT(found.error().message(), HasSubstr("could not be resolved in time"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // Every slot is held by a hanging lookup: the next one fails at once,
  // without a thread of its own.
  std::atomic<int> loopback_calls{0};
  Result<AddrInfoHandle> refused = Resolve(L"a.test", 443, short_wait, Loopback(&loopback_calls));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("name lookups have not ended yet"));
  EXPECT_EQ(loopback_calls.load(), 0);

  // Once the system answers them, lookups run again.
  gate->Open();
  const Waits wait{std::chrono::seconds(5), &no_context};
  Result<AddrInfoHandle> found = Fail("not tried");
  for (int i = 0; i < 100; ++i) {
    found = Resolve(L"a.test", 443, wait, Loopback(&loopback_calls));
    if (found) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ((*found)->ai_family, AF_INET);
  EXPECT_EQ(gate->calls.load(), kMaxRunningLookups);
}

}  // namespace
}  // namespace glent::helpers::http_internal
