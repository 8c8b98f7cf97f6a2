// The name lookup of the Windows client, within the client's time limits.
#ifndef GLENT_INTERNAL_HTTP_RESOLVE_WIN_H_
#define GLENT_INTERNAL_HTTP_RESOLVE_WIN_H_

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/http/tls_stream_win.h"

namespace glent::helpers::http_internal {

// The most lookups that may be running at once in the process. A lookup
// that outlives its caller's limit keeps its thread until the system
// answers; past this many such threads a new lookup fails at once instead
// of leaving yet another one behind.
inline constexpr int kMaxRunningLookups = 8;

struct AddrInfoFreer {
  void operator()(ADDRINFOW* info) const { FreeAddrInfoW(info); }
};
using AddrInfoHandle = std::unique_ptr<ADDRINFOW, AddrInfoFreer>;

// GetAddrInfoW, or a stand-in of a test's.
using LookupFunction = std::function<int(const wchar_t* host, const wchar_t* service,
                                         const ADDRINFOW* hints, ADDRINFOW** result)>;

// The addresses of `host` for TCP to `port`, within `waits`.
Result<AddrInfoHandle> Resolve(const std::wstring& host, int port, const Waits& waits,
                               const LookupFunction& lookup = nullptr);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_RESOLVE_WIN_H_
