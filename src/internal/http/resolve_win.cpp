#include "internal/http/resolve_win.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/http/transport.h"

namespace glent::helpers::http_internal {
namespace {

constexpr std::chrono::milliseconds kContextPoll(50);

std::atomic<int> running_lookups{0};

}  // namespace

// The system's name lookup has no time limit of its own; it runs on a
// thread of its own, and the caller waits for it no longer than `waits`
// allow (a lookup that hangs is left to finish on its own, and counts
// against kMaxRunningLookups until it does).
Result<AddrInfoHandle> Resolve(const std::wstring& host, int port, const Waits& waits,
                               const LookupFunction& lookup_function) {
  struct Lookup {
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    int code = 0;
    ADDRINFOW* result = nullptr;
    ~Lookup() {
      if (result != nullptr) FreeAddrInfoW(result);
    }
  };
  if (running_lookups.fetch_add(1) >= kMaxRunningLookups) {
    running_lookups.fetch_sub(1);
    return Fail(
        StrFormat("lookup: %d earlier name lookups have not ended yet", kMaxRunningLookups));
  }
  auto lookup = std::make_shared<Lookup>();
  LookupFunction call = lookup_function ? lookup_function : LookupFunction(&GetAddrInfoW);
  std::thread([lookup, call = std::move(call), host, service = std::to_wstring(port)] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* result = nullptr;
    const int code = call(host.c_str(), service.c_str(), &hints, &result);
    {
      std::lock_guard lock(lookup->mu);
      lookup->code = code;
      lookup->result = result;
      lookup->done = true;
      lookup->done_cv.notify_all();
    }
    running_lookups.fetch_sub(1);
  }).detach();

  auto give_up = std::chrono::steady_clock::now() + waits.limit;
  if (waits.deadline) give_up = std::min(give_up, *waits.deadline);
  const std::optional<Context>& context = *waits.context;
  std::unique_lock lock(lookup->mu);
  while (!lookup->done) {
    if (context && context->IsDone()) return Fail(ContextError(*context));
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) return Fail("lookup: the server name could not be resolved in time");
    lookup->done_cv.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(give_up - now, kContextPoll));
  }
  if (lookup->code != 0) {
    return Fail(
        Error(StrFormat("lookup: the server name could not be resolved (error %d)", lookup->code)));
  }
  return AddrInfoHandle(std::exchange(lookup->result, nullptr));
}

}  // namespace glent::helpers::http_internal
