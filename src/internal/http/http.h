// The agent's HTTP client. It trusts only the certificates of the CA bundle
// installed with the agent and stamps every request, redirected ones
// included, with the agent's identification headers.
//
// Layers, outermost first:
//   HttpClient                 follows redirects (at most 10, https only) and
//                              sends every hop through its transport;
//   transportWithCustomHeaders sets the agent headers on a copy of each
//                              request (RoundTrip);
//   the network sender         one exchange over TLS 1.2+ with the pinned
//                              trust store, no proxy, HTTP/1.1, gzip
//                              (libcurl on the host, Schannel on Windows).
#ifndef GLENT_INTERNAL_HTTP_HTTP_H_
#define GLENT_INTERNAL_HTTP_HTTP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace glent::helpers {

// Header fields by name. Names are held in the canonical form of HTTP header
// names ("content-type" is "Content-Type"), so lookups ignore letter case;
// a name may carry several values, kept in the order they were added.
class Headers {
 public:
  // Ordered by name; lookups take a string_view without making a key.
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // First letter of each hyphen-separated word upper case, the rest lower
  // case. A name holding a character that is not allowed in header names
  // (a space, a colon, ...) is returned unchanged.
  static std::string CanonicalName(std::string_view name);

  // Appends a value to the name's list.
  void Add(std::string_view name, std::string_view value);
  // Replaces every value of the name with this one.
  void Set(std::string_view name, std::string_view value);
  // Replaces every value of the name with these.
  void SetValues(std::string_view name, std::vector<std::string> values);
  void Del(std::string_view name);

  bool Has(std::string_view name) const;
  // The first value, or "" when the name is absent.
  std::string Get(std::string_view name) const;
  // All values of the name (empty when absent).
  std::vector<std::string> Values(std::string_view name) const;

  const Map& map() const { return map_; }
  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  // The entry of `name` (any letter case), or end().
  Map::iterator Find(std::string_view name);
  Map::const_iterator Find(std::string_view name) const;
  // The entry of `name`, made empty when absent.
  std::vector<std::string>& Slot(std::string_view name);

  Map map_;
};

// How a request treats the body of its answer.
enum class BodyReading {
  // A body that does not arrive whole fails the request.
  kWhole,
  // The status and headers are returned even when the body fails: the
  // failure is then in Response::body_error and Response::body is empty.
  // For callers that decide on the status first and read the body only for
  // some statuses.
  kReportFailure,
  // Only the head is read; the body is left unread and the connection is
  // not used again (the unread rest would be taken for the next answer).
  kSkip,
};

struct Request {
  std::string method = "GET";
  std::string url;  // absolute "https://host[:port]/path[?query]"
  Headers headers;
  std::string body;
  // Ends the exchange when done; absent means it is never cancelled.
  std::optional<Context> context;
  // Applies to every answer of the exchange; HttpClient::Do fails a request
  // whose redirect answer has a body that failed, as with kWhole.
  BodyReading body_reading = BodyReading::kWhole;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  // The address that answered: the request's, or the last redirect target.
  std::string url;
  // Why the body could not be read; set only with BodyReading::kReportFailure.
  std::optional<Error> body_error;
};

// Performs one exchange: sends the request as given and returns the answer
// without following redirects. Implementations are safe to call from several
// threads at once.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<Response> RoundTrip(const Request& request) const = 0;
  // RoundTrip of a copy of `request` on which every entry of `fields`
  // replaces all values the request had under that name, and whose context,
  // when the request has none, is one that is never cancelled; the caller's
  // request is not changed. This makes that copy; a sender that can merge
  // the fields in as it writes the request does so instead.
  virtual Result<Response> RoundTripReplacing(const Request& request, const Headers& fields) const;
};

// The request sender of the client: pairs the agent headers with the sender
// that performs the exchange over the network.
class transportWithCustomHeaders final : public RoundTripper {
 public:
  transportWithCustomHeaders(Headers headers, std::unique_ptr<const RoundTripper> wrapped);

  // Sends a copy of `request` on which every entry of `headers` replaces all
  // values the request had under that name, through the wrapped sender's
  // RoundTripReplacing; other headers stay as they are and the caller's
  // request is not changed. The wrapped sender's response and error are
  // returned unchanged.
  Result<Response> RoundTrip(const Request& request) const override;

  const Headers& headers() const { return headers_; }

 private:
  // Filled once when the client is made and only read afterwards, so
  // concurrent requests need no lock.
  const Headers headers_;
  const std::unique_ptr<const RoundTripper> wrapped_transport_;
};

std::unique_ptr<transportWithCustomHeaders> wrapTransportWithCustomHeaders(
    Headers headers, std::unique_ptr<const RoundTripper> wrappedTransport);

// Redirects followed in a row before a request fails.
inline constexpr int kMaxRedirects = 10;

class HttpClient {
 public:
  explicit HttpClient(std::unique_ptr<const RoundTripper> transport);

  // Sends the request through the transport and follows redirects: 301, 302
  // and 303 continue with GET and no body (HEAD stays HEAD), 307 and 308
  // repeat the method and body. The caller's headers go with every hop;
  // credentials (Authorization, Cookie, Proxy-Authorization) only while the
  // host stays exactly the same (not to a subdomain either): once a hop has
  // gone to another host they are dropped for the rest of the chain, also
  // where it comes back.
  // A redirect to anything but https is refused, since it would drop the
  // certificate pinning; an eleventh redirect in a row fails with "stopped
  // after 10 redirects". Errors read `Get "https://...": cause`; neither
  // user information in an address ("user:password@") nor query values
  // (they carry the node key) ever appear in them: see RedactAddress. What
  // they quote of the peer (or of the address) shows its control and other
  // non-printing characters escaped (base/printable.h), in the error and
  // in Response::body_error alike.
  Result<Response> Do(const Request& request) const;

  Result<Response> Get(std::string_view url) const;
  Result<Response> Post(std::string_view url, std::string_view content_type,
                        std::string body) const;

  const RoundTripper& transport() const { return *transport_; }

 private:
  std::unique_ptr<const RoundTripper> transport_;
};

// The bounds of one client on what a peer may make it wait for or hold.
// The defaults fit the agent API, whose answers are small JSON records: they
// never cut off an answering server, and a server that hangs or floods costs
// a caller at most about a minute and a few MiB. A peer that keeps making a
// little progress (an answer trickled in just within the stall limit) is
// bounded by the exchange as a whole: one exchange (one hop of a redirect
// chain: connecting, the request and its whole answer) ends after
// connect_timeout + 2 * stall_timeout at most, 150 s with the defaults.
struct ClientOptions {
  // Name lookup, TCP connect and TLS handshake together.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  // The longest time without a single byte moving, while the request goes
  // out, while the answer is awaited and while it comes in. Bytes of the
  // answer count once decrypted: TCP bytes that do not complete a TLS
  // record are no progress. A slow but live answer is not cut off by this,
  // only by the bound of the whole exchange (above).
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  // The most bytes of a response body kept, as received and again after
  // gzip decoding; past it the request fails with "response body larger
  // than N bytes". 4 MiB is thousands of times the agent API's largest
  // answer (a record of four short fields) and still small next to the
  // agent's own memory, so a peer that sends a gigabyte, or a gzip bomb,
  // cannot take the caller's process down.
  std::size_t max_body_bytes = std::size_t{4} << 20;
};

// "glent-agent/<Version> <os>-<arch>", e.g. "glent-agent/2.13.1 windows-amd64".
std::string UserAgent();

// The agent headers that every request carries, names in canonical form,
// one value each.
Headers AgentHeaders();

// The client for the agent API. With `pin` the CA bundle at `caBundlePath`
// (at most 1,000,000 bytes) becomes the only trust store: its PEM blocks
// labelled CERTIFICATE, without PEM headers, that hold a valid X.509
// certificate; other blocks and text between blocks are ignored. A bundle
// that cannot be read fails with the reader's error unchanged; one without a
// usable certificate with "unable to parse certificate". Without `pin` the
// operating system's store is used and `caBundlePath` is not read. The client
// may be used from several threads; it keeps its connections open for reuse.
// The limits are ClientOptions' defaults unless given.
Result<std::unique_ptr<HttpClient>> MakeClient(std::string_view caBundlePath, bool pin);
Result<std::unique_ptr<HttpClient>> MakeClient(std::string_view caBundlePath, bool pin,
                                               const ClientOptions& options);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HTTP_HTTP_H_
