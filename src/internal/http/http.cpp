#include "internal/http/http.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "internal/buildflags/buildflags.h"
#include "internal/helpers/filesystem.h"
#include "internal/http/gzip.h"
#include "internal/http/pem.h"
#include "internal/http/transport.h"
#include "internal/http/url.h"

namespace glent::helpers {
namespace {

using http_internal::ParseUrl;
using http_internal::Url;

// The CA bundle is a small text file; anything larger is not one.
constexpr std::int64_t kMaxCaBundleSize = 1000000;

// The characters of a token (RFC 9110 5.6.2): letters, digits and
// !#$%&'*+-.^_`|~. A table, since every header name of every request and
// answer is run through it.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) table[c] = true;
  return table;
}();

constexpr bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Field values may hold any visible character, blanks and tabs, but no
// other control character: a line break would start a header of its own.
bool IsValidFieldValue(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "Get \"https://...\"": the method with only its first letter upper case,
// and the address without user information or query values
// (RedactAddress) and with anything that does not print escaped
// (Printable); every error of a request starts with it.
std::string Operation(const Request& request) {
  std::string op;
  for (std::size_t i = 0; i < request.method.size(); ++i) {
    const char c = request.method[i];
    if (i == 0) {
      op += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    } else {
      op += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
  }
  return op + " \"" + Printable(http_internal::RedactAddress(request.url)) + "\"";
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials follow a redirect only while the host stays exactly the same
// (hosts are held in lower case), so a redirect cannot hand them to another
// party, not even to a name below the first one, which may be run by
// someone else. The agent's callers send no credentials of their own.
bool KeepsCredentials(std::string_view initial_host, std::string_view target_host) {
  return target_host == initial_host;
}

// Proxy credentials too: with no proxy in between, they reach the server
// itself.
constexpr std::string_view kCredentialHeaders[] = {
    "Authorization", "Www-Authenticate",    "Cookie",
    "Cookie2",       "Proxy-Authorization", "Proxy-Authenticate",
};

}  // namespace

// ---------------------------------------------------------------------------
// Headers

std::string Headers::CanonicalName(std::string_view name) {
  for (char c : name) {
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
    upper = c == '-';
  }
  return out;
}

namespace {

// True when CanonicalName(name) == name, found without making a copy: the
// names this program uses are written canonically, and most lookups then
// cost no allocation.
bool IsCanonical(std::string_view name) {
  bool upper = true;
  for (char c : name) {
    if (!IsTokenChar(c)) return true;  // such a name is kept as it is
    if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

Headers::Map::iterator Headers::Find(std::string_view name) {
  return IsCanonical(name) ? map_.find(name) : map_.find(CanonicalName(name));
}

Headers::Map::const_iterator Headers::Find(std::string_view name) const {
  return IsCanonical(name) ? map_.find(name) : map_.find(CanonicalName(name));
}

std::vector<std::string>& Headers::Slot(std::string_view name) {
  // One canonical form and one search, which also gives where a new entry
  // goes.
  std::string made;
  const std::string_view key =
      IsCanonical(name) ? name : std::string_view(made = CanonicalName(name));
  auto it = map_.lower_bound(key);
  if (it == map_.end() || it->first != key) {
    it = map_.emplace_hint(it, made.empty() ? std::string(key) : std::move(made),
                           std::vector<std::string>{});
  }
  return it->second;
}

void Headers::Add(std::string_view name, std::string_view value) { Slot(name).emplace_back(value); }

void Headers::Set(std::string_view name, std::string_view value) {
  std::vector<std::string>& values = Slot(name);
  values.assign(1, std::string(value));
}

void Headers::SetValues(std::string_view name, std::vector<std::string> values) {
  Slot(name) = std::move(values);
}

void Headers::Del(std::string_view name) {
  if (const auto it = Find(name); it != map_.end()) map_.erase(it);
}

bool Headers::Has(std::string_view name) const { return Find(name) != map_.end(); }

std::string Headers::Get(std::string_view name) const {
  const auto it = Find(name);
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  const auto it = Find(name);
  return it == map_.end() ? std::vector<std::string>{} : it->second;
}

// ---------------------------------------------------------------------------
// transportWithCustomHeaders

Result<Response> RoundTripper::RoundTripReplacing(const Request& request,
                                                  const Headers& fields) const {
  // The copy shares nothing with the caller's request, so the caller's
  // header set never sees the replacing values.
  Request copy = request;
  if (!copy.context) copy.context = Context::Background();
  for (const auto& [name, values] : fields) copy.headers.SetValues(name, values);
  return RoundTrip(copy);
}

transportWithCustomHeaders::transportWithCustomHeaders(Headers headers,
                                                       std::unique_ptr<const RoundTripper> wrapped)
    : headers_(std::move(headers)), wrapped_transport_(std::move(wrapped)) {}

Result<Response> transportWithCustomHeaders::RoundTrip(const Request& request) const {
  return wrapped_transport_->RoundTripReplacing(request, headers_);
}

std::unique_ptr<transportWithCustomHeaders> wrapTransportWithCustomHeaders(
    Headers headers, std::unique_ptr<const RoundTripper> wrappedTransport) {
  return std::make_unique<transportWithCustomHeaders>(std::move(headers),
                                                      std::move(wrappedTransport));
}

// ---------------------------------------------------------------------------
// HttpClient

HttpClient::HttpClient(std::unique_ptr<const RoundTripper> transport)
    : transport_(std::move(transport)) {}

Result<Response> HttpClient::Do(const Request& request) const {
  Result<Url> url = ParseUrl(request.url);
  if (!url) return FailWrapped(Operation(request), std::move(url.error()));
  const std::string initial_host = url->host;

  // The caller's request goes out as it is; each redirect hop is made anew.
  const Request* current = &request;
  Request hop;
  // Once a hop has left the first host, credentials stay behind for the
  // rest of the chain: a hop back to that host goes to an address that the
  // other one chose, maybe with a query of its own making.
  bool credentials_left = false;
  for (int redirects = 0;;) {
    Result<Response> response = transport_->RoundTrip(*current);
    // Error texts of the transport may quote what the peer sent (a header,
    // a certificate's name): they reach logs and the doctor's report, and
    // a terminal would act on their control bytes.
    if (!response) {
      return FailWrapped(Operation(*current), PrintableError(response.error()));
    }
    if (response->body_error) response->body_error = PrintableError(*response->body_error);
    response->url = current->url;
    if (!IsRedirect(response->status)) return response;
    const std::string location = response->headers.Get("Location");
    // A redirect status without a place to go is an answer like any other.
    if (location.empty()) return response;
    // A redirect is followed only when it arrived whole.
    if (response->body_error) {
      return FailWrapped(Operation(*current), std::move(*response->body_error));
    }

    Result<Url> target = http_internal::ResolveReference(*url, location);
    if (!target) {
      return FailWrapped(Operation(*current), Error(StrFormat("bad Location in redirect: %s",
                                                              target.error().message().c_str())));
    }

    Request next;
    next.url = target->String();
    next.context = request.context;
    next.body_reading = request.body_reading;
    next.headers = request.headers;
    if (response->status == 307 || response->status == 308) {
      next.method = current->method;
      next.body = current->body;
    } else {
      next.method =
          (current->method == "GET" || current->method == "HEAD") ? current->method : "GET";
    }
    credentials_left = credentials_left || !KeepsCredentials(initial_host, target->host);
    if (credentials_left) {
      for (std::string_view name : kCredentialHeaders) next.headers.Del(name);
    }

    if (++redirects > kMaxRedirects) {
      return Fail(
          StrFormat("%s: stopped after %d redirects", Operation(next).c_str(), kMaxRedirects));
    }
    // The pinned trust store protects only TLS connections; following a
    // redirect to plain http would send the agent's headers unprotected.
    if (target->scheme != "https") {
      return Fail(StrFormat("%s: redirect from https to %s refused", Operation(next).c_str(),
                            target->scheme.c_str()));
    }
    hop = std::move(next);
    current = &hop;
    url = std::move(target);
  }
}

Result<Response> HttpClient::Get(std::string_view url) const {
  Request request;
  request.url = std::string(url);
  return Do(request);
}

Result<Response> HttpClient::Post(std::string_view url, std::string_view content_type,
                                  std::string body) const {
  Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.Set("Content-Type", content_type);
  request.body = std::move(body);
  return Do(request);
}

// ---------------------------------------------------------------------------
// The agent's identity and MakeClient

std::string UserAgent() {
  const std::string_view version = buildflags::Version();
  return StrFormat("glent-agent/%.*s %.*s-%.*s", static_cast<int>(version.size()), version.data(),
                   static_cast<int>(buildflags::kOs.size()), buildflags::kOs.data(),
                   static_cast<int>(buildflags::kArch.size()), buildflags::kArch.data());
}

Headers AgentHeaders() {
  Headers headers;
  headers.Set("X-Glent-Agent-Version", buildflags::Version());
  headers.Set("X-Glent-Agent-Environment", buildflags::Environment());
  headers.Set("X-Glent-Agent-Os", buildflags::kOs);
  headers.Set("X-Glent-Agent-Arch", buildflags::kArch);
  headers.Set("User-Agent", UserAgent());
  return headers;
}

Result<std::unique_ptr<HttpClient>> MakeClient(std::string_view caBundlePath, bool pin) {
  return MakeClient(caBundlePath, pin, ClientOptions());
}

Result<std::unique_ptr<HttpClient>> MakeClient(std::string_view caBundlePath, bool pin,
                                               const ClientOptions& options) {
  if (Status loaded = http_internal::LoadNetworkLibraries(); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  std::optional<http_internal::TrustAnchors> anchors;
  if (pin) {
    BoundedRead bundle = BoundedReadFile(caBundlePath, kMaxCaBundleSize);
    if (bundle.error) return std::unexpected(std::move(*bundle.error));
    http_internal::TrustAnchors certificates;
    for (std::string& der : http_internal::CertificateBlocks(bundle.bytes)) {
      if (http_internal::IsSingleDerElement(der) && http_internal::IsX509Certificate(der)) {
        certificates.push_back(std::move(der));
      }
    }
    if (certificates.empty()) return Fail("unable to parse certificate");
    anchors = std::move(certificates);
  }
  Result<std::unique_ptr<http_internal::NetworkTransport>> network =
      http_internal::MakeNetworkTransport(std::move(anchors), options);
  if (!network) return std::unexpected(std::move(network.error()));
  return std::make_unique<HttpClient>(
      wrapTransportWithCustomHeaders(AgentHeaders(), std::move(*network)));
}

// ---------------------------------------------------------------------------
// What both network backends share

namespace http_internal {

Error ContextError(const Context& context) {
  return Error(context.DoneReason().value_or("context canceled"), ErrorKind::kDeadlineExceeded);
}

Error BodyTooLarge(std::size_t limit) {
  return Error(
      StrFormat("response body larger than %llu bytes", static_cast<unsigned long long>(limit)));
}

Error BodyCutShort() { return Error("connection closed before the end of the body"); }

Error ExchangeOverBound(std::chrono::milliseconds bound) {
  return Error(StrFormat("the exchange did not end within its limit of %lld ms",
                         static_cast<long long>(bound.count())));
}

Error HeadersTooLarge() {
  return Error(StrFormat("response headers larger than %llu bytes",
                         static_cast<unsigned long long>(kMaxHeaderBytes)));
}

Result<Response> NetworkTransport::RoundTrip(const Request& request) const {
  return Send(request, nullptr);
}

Result<Response> NetworkTransport::RoundTripReplacing(const Request& request,
                                                      const Headers& fields) const {
  return Send(request, &fields);
}

Result<Response> NetworkTransport::Send(const Request& request, const Headers* replacing) const {
  if (request.context && request.context->IsDone()) return Fail(ContextError(*request.context));
  Result<Url> url = ParseUrl(request.url);
  if (!url) return std::unexpected(std::move(url.error()));
  // Only TLS connections are checked against the trust store; plain http
  // would bypass it.
  if (url->scheme != "https") {
    return Fail(StrFormat("unsupported protocol scheme \"%s\"", url->scheme.c_str()),
                ErrorKind::kInvalidArgument);
  }
  if (!IsToken(request.method)) {
    return Fail(StrFormat("invalid method \"%s\"", Printable(request.method).c_str()),
                ErrorKind::kInvalidArgument);
  }

  std::optional<Error> invalid;
  WireRequest wire{request, *url, replacing};
  // Names are held in canonical form, so these are exact comparisons.
  bool has_encoding = false;
  bool has_range = false;
  ForEachField(
      request.headers, replacing,
      [&](const std::string& name, const std::vector<std::string>& values) {
        if (invalid) return;
        has_encoding = has_encoding || name == "Accept-Encoding";
        has_range = has_range || name == "Range";
        if (!IsToken(name)) {
          invalid = Error(StrFormat("invalid header field name \"%s\"", Printable(name).c_str()),
                          ErrorKind::kInvalidArgument);
          return;
        }
        for (const std::string& value : values) {
          if (!IsValidFieldValue(value)) {
            invalid = Error(StrFormat("invalid header field value for \"%s\"", name.c_str()),
                            ErrorKind::kInvalidArgument);
            return;
          }
        }
      });
  if (invalid) return Fail(std::move(*invalid));

  // Ask for gzip only when the caller left the encoding open; a caller that
  // names its own encoding, asks for a range or sends HEAD gets the bytes as
  // the server sent them.
  wire.ask_gzip = !has_encoding && !has_range && request.method != "HEAD";

  Result<Response> response = Exchange(wire);
  if (!response) return response;
  if (wire.ask_gzip && !response->body.empty() &&
      EqualsIgnoringCase(Trim(response->headers.Get("Content-Encoding")), "gzip")) {
    Result<std::string> decoded = GunzipBody(response->body, options_.max_body_bytes);
    if (!decoded) {
      if (request.body_reading != BodyReading::kReportFailure) {
        return std::unexpected(std::move(decoded.error()));
      }
      response->body.clear();
      response->body_error = std::move(decoded.error());
      return response;
    }
    response->body = std::move(*decoded);
    response->headers.Del("Content-Encoding");
    response->headers.Del("Content-Length");
  }
  return response;
}

}  // namespace http_internal
}  // namespace glent::helpers
