// Test-only redirection of the HTTP client's connections. Tests reach a
// loopback server while the client still checks the server's certificate
// against the real agent API host name. Compiled only with GLENT_TEST_HOOKS;
// release builds have none of this.
#ifndef GLENT_INTERNAL_HTTP_HTTP_TESTING_H_
#define GLENT_INTERNAL_HTTP_HTTP_TESTING_H_

#if defined(GLENT_TEST_HOOKS)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glent::helpers::testing {

// From now on connections to `host` (any port) go to 127.0.0.1:`port`; the
// request and the certificate check still use `host`. Process-wide.
void SetConnectTo(std::string_view host, int port);
// Removes every redirection.
void ClearConnectTo();
// The loopback port that `host` is redirected to, if any.
std::optional<int> ConnectToPort(std::string_view host);

// Redirects `host` for the lifetime of the object.
class ScopedConnectTo {
 public:
  ScopedConnectTo(std::string_view host, int port);
  ~ScopedConnectTo();
  ScopedConnectTo(const ScopedConnectTo&) = delete;
  ScopedConnectTo& operator=(const ScopedConnectTo&) = delete;

 private:
  std::string host_;
  std::optional<int> previous_;
};

#if !defined(_WIN32)
// The host's loader also demands `name` of libcurl's scope when it loads
// the libraries (which happens once per process): a stand-in for a libcurl
// that lacks a function the client uses. Call before the first client.
void RequireTlsLibraryFunction(std::string_view name);

// The bytes of decoded bundle certificates that the host backend keeps for
// the clients to come.
std::size_t CachedAnchorBytes();
#endif

}  // namespace glent::helpers::testing

#endif  // GLENT_TEST_HOOKS

#endif  // GLENT_INTERNAL_HTTP_HTTP_TESTING_H_
