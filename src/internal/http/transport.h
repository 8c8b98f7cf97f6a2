// The network sender of the agent HTTP client and what its two backends
// (libcurl on the host, WinHTTP on Windows) share.
#ifndef GLENT_INTERNAL_HTTP_TRANSPORT_H_
#define GLENT_INTERNAL_HTTP_TRANSPORT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/http/http.h"
#include "internal/http/url.h"

namespace glent::helpers::http_internal {

// Bounds on a peer that stops answering. Connecting (TCP and TLS handshake)
// may take this long...
inline constexpr std::chrono::seconds kConnectTimeout{30};
// ...and a transfer may go this long without a single byte. Nothing else is
// bounded: a slow but live answer is never cut off.
inline constexpr std::chrono::seconds kStallTimeout{60};

// One exchange over TLS, shared by both backends: checks the request, asks
// for gzip when the caller left the encoding open and decodes the answer.
class NetworkTransport : public RoundTripper {
 public:
  Result<Response> RoundTrip(const Request& request) const final;

 protected:
  // What a backend sends: the checked request, its parsed address and the
  // header fields to write (framing fields such as Content-Length and Host
  // are the backend's own business and not among them).
  struct WireRequest {
    const Request& request;
    const Url& url;
    const Headers& headers;
  };
  // Sends exactly these fields and returns the raw answer (status, headers,
  // body as received). Must not follow redirects.
  virtual Result<Response> Exchange(const WireRequest& wire) const = 0;
};

// DER certificates of the pinned trust store, each accepted by the backend's
// own X.509 parser.
using TrustAnchors = std::vector<std::string>;

// True when the backend's X.509 parser accepts `der` as a certificate.
bool IsX509Certificate(std::string_view der);

// The backend's network sender. With `anchors`, only chains that lead to one
// of them are trusted; without, the operating system's store.
Result<std::unique_ptr<NetworkTransport>> MakeNetworkTransport(std::optional<TrustAnchors> anchors);

// The error of a request whose context ended.
Error ContextError(const Context& context);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_TRANSPORT_H_
