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

// Methods whose repetition has the effect of a single request (RFC 9110
// 9.2.2): only these may go out again after the request may have reached
// the server.
inline bool IsIdempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == m) return true;
  }
  return false;
}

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
  // What a backend sends: the checked request, its parsed address, and
  // whether "Accept-Encoding: gzip" goes out besides the request's fields.
  // The fields to write are the ones ForEachWireField gives.
  struct WireRequest {
    const Request& request;
    const Url& url;
    bool ask_gzip = false;
  };
  // Calls `field(name, value)` for each header line the request carries on
  // the wire, in name order: the request's fields but the framing ones
  // (Host, Content-Length, Transfer-Encoding), which the backend writes
  // from the address and the body and never takes from a caller, and
  // "Accept-Encoding: gzip" when asked for.
  template <typename Field>
  static void ForEachWireField(const WireRequest& wire, Field&& field) {
    constexpr std::string_view kEncoding = "Accept-Encoding";
    bool encoding_due = wire.ask_gzip;
    for (const auto& [name, values] : wire.request.headers) {
      if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding") continue;
      if (encoding_due && std::string_view(name) > kEncoding) {
        field(kEncoding, std::string_view("gzip"));
        encoding_due = false;
      }
      for (const std::string& value : values)
        field(std::string_view(name), std::string_view(value));
    }
    if (encoding_due) field(kEncoding, std::string_view("gzip"));
  }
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
