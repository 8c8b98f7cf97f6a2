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

// The most one exchange (connect, request and whole answer) may take
// under these options (see ClientOptions).
inline std::chrono::milliseconds ExchangeBound(const ClientOptions& options) {
  return options.connect_timeout + 2 * options.stall_timeout;
}

// The errors of an answer that is larger than the client keeps.
Error BodyTooLarge(std::size_t limit);
Error HeadersTooLarge();
// "connection closed before the end of the body".
Error BodyCutShort();
// "the exchange did not end within its limit of N ms" (ExchangeBound).
Error ExchangeOverBound(std::chrono::milliseconds bound);

// One exchange over TLS, shared by both backends: checks the request, asks
// for gzip when the caller left the encoding open and decodes the answer.
class NetworkTransport : public RoundTripper {
 public:
  explicit NetworkTransport(const ClientOptions& options) : options_(options) {}
  Result<Response> RoundTrip(const Request& request) const final;

  // Sends what the copy of RoundTripper::RoundTripReplacing would hold
  // without making it: the fields are merged in as the wire lines are
  // written, and a request without a context is never cancelled anyway.
  Result<Response> RoundTripReplacing(const Request& request, const Headers& fields) const final;

 protected:
  // What a backend sends: the checked request, its parsed address, the
  // fields that replace the request's own of those names (none when null),
  // and whether "Accept-Encoding: gzip" goes out besides them. The fields
  // to write are the ones ForEachWireField gives.
  struct WireRequest {
    const Request& request;
    const Url& url;
    const Headers* replacing = nullptr;
    bool ask_gzip = false;
  };
  // Calls `field(name, values)` for each header name the request carries,
  // in name order, with `replacing`'s values where it has the name.
  template <typename Field>
  static void ForEachField(const Headers& own, const Headers* replacing, Field&& field) {
    if (replacing == nullptr || replacing->empty()) {
      for (const auto& [name, values] : own) field(name, values);
      return;
    }
    auto mine = own.begin();
    auto theirs = replacing->begin();
    while (mine != own.end() || theirs != replacing->end()) {
      if (theirs == replacing->end() || (mine != own.end() && mine->first < theirs->first)) {
        field(mine->first, mine->second);
        ++mine;
        continue;
      }
      if (mine != own.end() && mine->first == theirs->first) ++mine;
      field(theirs->first, theirs->second);
      ++theirs;
    }
  }
  // Calls `field(name, value)` for each header line the request carries on
  // the wire, in name order: the request's fields (with `replacing` merged
  // in) but the framing ones (Host, Content-Length, Transfer-Encoding),
  // which the backend writes from the address and the body and never takes
  // from a caller, and "Accept-Encoding: gzip" when asked for.
  template <typename Field>
  static void ForEachWireField(const WireRequest& wire, Field&& field) {
    constexpr std::string_view kEncoding = "Accept-Encoding";
    bool encoding_due = wire.ask_gzip;
    ForEachField(wire.request.headers, wire.replacing,
                 [&](const std::string& name, const std::vector<std::string>& values) {
                   if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding")
                     return;
                   if (encoding_due && std::string_view(name) > kEncoding) {
                     field(kEncoding, std::string_view("gzip"));
                     encoding_due = false;
                   }
                   for (const std::string& value : values)
                     field(std::string_view(name), std::string_view(value));
                 });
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

 private:
  Result<Response> Send(const Request& request, const Headers* replacing) const;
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
