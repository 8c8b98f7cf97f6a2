// The network sender of the agent HTTP client and what its two backends
// (libcurl on the host, Schannel on Windows) share.
#ifndef GLENT_INTERNAL_HTTP_TRANSPORT_H_
#define GLENT_INTERNAL_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/http/http.h"
#include "internal/http/url.h"

namespace glent::helpers::http_internal {

// The most bytes of response headers kept. The agent API sends a handful of
// short fields; this leaves room for any proxy's or server's additions.
inline constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// The errors of an answer that is larger than the client keeps.
Error BodyTooLarge(std::size_t limit);
Error HeadersTooLarge();
// "connection closed before the end of the body".
Error BodyCutShort();

// One exchange over TLS, shared by both backends: checks the request, asks
// for gzip when the caller left the encoding open and decodes the answer.
class NetworkTransport : public RoundTripper {
 public:
  explicit NetworkTransport(const ClientOptions& options) : options_(options) {}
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
  // body as received). Must not follow redirects, and must keep the limits
  // of options_: time, and at most options_.max_body_bytes of body (failing
  // with BodyTooLarge past it). Reads the body as request.body_reading asks:
  // with kReportFailure a failure after the whole head arrived goes into
  // body_error; with kSkip the body is not read and the connection not kept.
  // A body that runs to the end of the connection is whole only when the
  // peer ended the TLS stream with close_notify: a bare TCP close or reset
  // may come from anyone on the path and fails with BodyCutShort().
  virtual Result<Response> Exchange(const WireRequest& wire) const = 0;

  const ClientOptions options_;
};

// DER certificates of the pinned trust store, each accepted by the backend's
// own X.509 parser.
using TrustAnchors = std::vector<std::string>;

// Makes sure the backend's libraries are there. The host loads libcurl and
// OpenSSL on the first call (and only then: programs that make no client
// never load them) and fails naming the library; Windows has nothing to load.
// Call before IsX509Certificate and MakeNetworkTransport.
Status LoadNetworkLibraries();

// True when the backend's X.509 parser accepts `der` as a certificate.
bool IsX509Certificate(std::string_view der);

// The backend's network sender. With `anchors`, only chains that lead to one
// of them are trusted; without, the operating system's store.
Result<std::unique_ptr<NetworkTransport>> MakeNetworkTransport(std::optional<TrustAnchors> anchors,
                                                               const ClientOptions& options);

// The error of a request whose context ended.
Error ContextError(const Context& context);

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_TRANSPORT_H_
