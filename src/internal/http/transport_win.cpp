// The network sender on Windows: WinHTTP, with the pinned trust store
// checked by this code before the request is sent.
//
// WinHTTP cannot be given a private trust store: its own certificate check
// always asks the system store. With pinning, the request therefore tells
// WinHTTP to accept a root that the system does not know
// (SECURITY_FLAG_IGNORE_UNKNOWN_CA) and checks the server's chain itself in
// the SENDING_REQUEST notification, which arrives after the TLS handshake
// and before the request goes out: the chain must reach a certificate of the
// bundle, every certificate up to it must be sound, and the SSL policy
// (name, validity, key usage) must hold. On a failed check the request
// handle is closed there, which cancels the request on Windows; Wine 8 still
// writes the request line and headers, so the body follows in a second step
// only once the check has passed (see Exchange). The flag is set only
// because of that check; every other check of WinHTTP stays on.
//
// The check runs for every request, also without pinning and also on a
// connection that is reused: a connection made for another request may
// have been verified under other rules (Wine, for one, pools connections
// across sessions).
// <windows.h> must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/http/http_testing.h"
#include "internal/http/transport.h"
#include "platform/utf16_win.h"

namespace glent::helpers::http_internal {
namespace {

using platform::win::Utf16ToUtf8;
using platform::win::Utf8ToUtf16;

// Texts of the errors a caller is likely to meet; not every system carries
// message texts for them.
const char* KnownErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or ended";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the request was cancelled";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS handshake failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate is not valid";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "the name does not match";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "expired or not yet valid";
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "untrusted root";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "incomplete chain";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "not valid for server authentication";
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return "bad signature";
    default:
      return nullptr;
  }
}

// The text of a WinHTTP or certificate error code: WinHTTP's messages live
// in winhttp.dll, not in the system's table.
std::string WinHttpErrorText(DWORD code) {
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  if (const char* known = KnownErrorText(code)) {
    return winhttp ? StrFormat("%s (WinHTTP error %lu)", known, static_cast<unsigned long>(code))
                   : StrFormat("%s (0x%lx)", known, static_cast<unsigned long>(code));
  }
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_FROM_SYSTEM | (winhttp ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0,
                                      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = Utf16ToUtf8(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) {
    return winhttp ? StrFormat("WinHTTP error %lu", static_cast<unsigned long>(code))
                   : StrFormat("error 0x%lx", static_cast<unsigned long>(code));
  }
  return winhttp
             ? StrFormat("%s (WinHTTP error %lu)", text.c_str(), static_cast<unsigned long>(code))
             : StrFormat("%s (0x%lx)", text.c_str(), static_cast<unsigned long>(code));
}

Error WinHttpError(const char* call, DWORD code) {
  return Error(StrFormat("%s: %s", call, WinHttpErrorText(code).c_str()));
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;

struct CertFreer {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
using CertHandle = std::unique_ptr<const CERT_CONTEXT, CertFreer>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The request handle of one exchange. The certificate check may close it
// from inside WinHTTP's notification, and a cancelled context from another
// thread; whoever comes first closes it, exactly once.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET handle) : handle_(handle) {}
  ~RequestHandle() { Close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;

  HINTERNET get() const { return handle_; }
  void Close() {
    std::lock_guard lock(mu_);
    if (!closed_) {
      closed_ = true;
      WinHttpCloseHandle(handle_);
    }
  }

 private:
  std::mutex mu_;
  HINTERNET handle_;
  bool closed_ = false;
};

// What the SENDING_REQUEST notification needs, passed as the request's
// context value.
struct PeerCheck {
  const class WinHttpTransport* transport = nullptr;
  std::wstring server_name;  // the name the certificate must carry
  bool pinned = false;
  RequestHandle* request = nullptr;
  std::optional<Error> failure;
};

class WinHttpTransport final : public NetworkTransport {
 public:
  WinHttpTransport(HINTERNET session, HCERTSTORE anchors_store, TrustAnchors anchors,
                   const ClientOptions& options)
      : NetworkTransport(options),
        session_(session),
        anchors_store_(anchors_store),
        anchors_(std::move(anchors)) {}

  // The chain check of a pinned request; also the name check of a request
  // that tests redirected to the loopback server.
  std::optional<Error> CheckPeer(HINTERNET request, const PeerCheck& check) const;

 protected:
  Result<Response> Exchange(const WireRequest& wire) const override;

 private:
  // The steps of an exchange.
  Status WatchPeer(HINTERNET req, PeerCheck& check, bool redirected) const;
  Status Send(HINTERNET req, const Request& request, const PeerCheck& check) const;
  Status ReadBody(HINTERNET req, std::string& body) const;

  InternetHandle session_;
  StoreHandle anchors_store_;  // empty without pinning
  const TrustAnchors anchors_;
};

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
  auto* check = reinterpret_cast<PeerCheck*>(context);
  check->failure = check->transport->CheckPeer(handle, *check);
  // Closing the handle here cancels the request before it is written.
  if (check->failure) check->request->Close();
}

std::optional<Error> WinHttpTransport::CheckPeer(HINTERNET request, const PeerCheck& check) const {
  PCCERT_CONTEXT raw_cert = nullptr;
  DWORD size = sizeof raw_cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw_cert, &size) ||
      raw_cert == nullptr) {
    return Error("tls: the server sent no certificate");
  }
  const CertHandle cert(raw_cert);

  // The chain may use the bundle's certificates and whatever intermediates
  // the server sent along.
  StoreHandle extra;
  if (check.pinned) {
    extra.reset(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) return Error("tls: cannot make a certificate store");
    CertAddStoreToCollection(extra.get(), anchors_store_.get(), 0, 0);
    if (cert->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), cert->hCertStore, 0, 0);
  }

  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr,
                               check.pinned ? extra.get() : cert->hCertStore, &para, 0, nullptr,
                               &raw_chain)) {
    return Error(StrFormat("tls: cannot build the certificate chain: %s",
                           platform::win::Win32ErrorText(GetLastError()).c_str()));
  }
  const ChainHandle chain(raw_chain);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
    return Error("tls: empty certificate chain");
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];

  if (check.pinned) {
    // Trusted only when the chain reaches a certificate of the bundle,
    // compared byte for byte. What lies beyond it (a root the system may or
    // may not know) does not matter.
    DWORD anchor = simple->cElement;
    for (DWORD i = 0; i < simple->cElement && anchor == simple->cElement; ++i) {
      const CERT_CONTEXT* element = simple->rgpElement[i]->pCertContext;
      const std::string_view encoded(reinterpret_cast<const char*>(element->pbCertEncoded),
                                     element->cbCertEncoded);
      if (std::find(anchors_.begin(), anchors_.end(), encoded) != anchors_.end()) anchor = i;
    }
    if (anchor == simple->cElement) return Error("tls: certificate signed by unknown authority");
    // Up to the anchor every certificate must be sound: signature, validity
    // period, basic constraints, usage. Only the chain's end may be unknown.
    constexpr DWORD kEndOfChain = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    for (DWORD i = 0; i <= anchor; ++i) {
      const DWORD errors = simple->rgpElement[i]->TrustStatus.dwErrorStatus & ~kEndOfChain;
      if (errors != CERT_TRUST_NO_ERROR) {
        return Error(StrFormat("tls: certificate %lu of the chain is not valid (trust error 0x%lx)",
                               static_cast<unsigned long>(i), static_cast<unsigned long>(errors)));
      }
    }
  } else if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    // Without pinning the system store decides, and any flaw of the chain
    // counts (some policy implementations let a partial chain pass).
    return Error(StrFormat("tls: certificate chain not trusted (trust error 0x%lx)",
                           static_cast<unsigned long>(chain->TrustStatus.dwErrorStatus)));
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The root is known to be ours (checked above); the system's opinion of
  // it does not count. Name, validity and usage are still checked.
  ssl.fdwChecks = check.pinned ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  ssl.pwszServerName = const_cast<wchar_t*>(check.server_name.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return Error("tls: cannot check the certificate chain");
  }
  if (status.dwError != 0) {
    return Error(StrFormat("tls: certificate not valid for %s: %s",
                           Utf16ToUtf8(check.server_name).c_str(),
                           WinHttpErrorText(status.dwError).c_str()));
  }
  return std::nullopt;
}

DWORD ClampedMillis(std::chrono::milliseconds limit, const std::optional<Context>& context) {
  long long ms = limit.count();
  if (context) {
    if (std::optional<Context::Clock::time_point> deadline = context->Deadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now())
              .count();
      ms = std::min(ms, std::max(left, 1LL));
    }
  }
  return static_cast<DWORD>(ms);
}

// Splits WinHTTP's raw header block ("HTTP/1.1 200 OK\r\nName: value\r\n...").
Headers ParseRawHeaders(std::string_view raw) {
  Headers headers;
  bool status_line = true;
  while (!raw.empty()) {
    const std::size_t eol = raw.find("\r\n");
    std::string_view line = raw.substr(0, eol);
    raw = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.Add(line.substr(0, colon), value);
  }
  return headers;
}

// Closes the request when the context ends before the exchange does.
class ContextWatch {
 public:
  ContextWatch(const std::optional<Context>& context, RequestHandle& request) {
    if (!context) return;
    stop_ = Context::WithCancel(*context);
    thread_ = std::thread([this, parent = *context, &request] {
      stop_->Wait();
      if (parent.IsDone()) request.Close();
    });
  }
  ~ContextWatch() {
    if (stop_) {
      stop_->Cancel();
      thread_.join();
    }
  }
  ContextWatch(const ContextWatch&) = delete;
  ContextWatch& operator=(const ContextWatch&) = delete;

 private:
  std::optional<Context> stop_;
  std::thread thread_;
};

// Where a request's connection goes. Tests may send it to a loopback
// server; the certificate is then checked against the real name by
// CheckPeer, and the Host line names the real host.
struct Destination {
  std::wstring host;  // without IPv6 brackets
  int port = 0;
  bool redirected = false;
};

Result<Destination> DestinationOf(const Url& url) {
  std::string connect_host = url.host;
  Destination destination;
  destination.port = url.EffectivePort();
#if defined(GLENT_TEST_HOOKS)
  if (std::optional<int> port = testing::ConnectToPort(url.host)) {
    connect_host = "127.0.0.1";
    destination.port = *port;
    destination.redirected = true;
  }
#endif
  if (connect_host.starts_with("[")) connect_host = connect_host.substr(1, connect_host.size() - 2);
  Result<std::wstring> host16 = Utf8ToUtf16(connect_host);
  if (!host16) return Fail("address is not valid text");
  destination.host = std::move(*host16);
  return destination;
}

// Adds one header line; `replace` makes it replace whatever WinHTTP would
// send under its name.
Status AddHeaderLine(HINTERNET req, const std::string& line, bool replace) {
  Result<std::wstring> line16 = Utf8ToUtf16(line);
  if (!line16) return Fail("header values are not valid text");
  const DWORD mode = WINHTTP_ADDREQ_FLAG_ADD | (replace ? WINHTTP_ADDREQ_FLAG_REPLACE : 0);
  if (!WinHttpAddRequestHeaders(req, line16->c_str(), static_cast<DWORD>(line16->size()), mode)) {
    return Fail(WinHttpError("WinHttpAddRequestHeaders", GetLastError()));
  }
  return {};
}

// The first value of a name replaces whatever WinHTTP would send under it;
// further values are added as lines of their own.
Status AddHeaders(HINTERNET req, const Url& url, const Headers& headers, bool redirected) {
  if (redirected) {
    if (Status s = AddHeaderLine(req, "Host: " + url.Authority(), true); !s) return s;
  }
  for (const auto& [header, values] : headers) {
    bool first = true;
    for (const std::string& value : values) {
      if (Status s = AddHeaderLine(req, header + ": " + value, first); !s) return s;
      first = false;
    }
  }
  return {};
}

// The client's limits, cut to the context's deadline. The name lookup has
// the connect limit too (0 would be no limit at all).
void SetLimits(HINTERNET req, const ClientOptions& options, const std::optional<Context>& context) {
  const DWORD connect_ms = ClampedMillis(options.connect_timeout, context);
  const DWORD stall_ms = ClampedMillis(options.stall_timeout, context);
  WinHttpSetTimeouts(req, static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                     static_cast<int>(stall_ms), static_cast<int>(stall_ms));
  // Waiting for the answer's headers has a limit of its own.
  DWORD response_ms = stall_ms;
  WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
}

// Status line and header fields of the answer.
Status ReadHead(HINTERNET req, Response& response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Fail(WinHttpError("WinHttpQueryHeaders", GetLastError()));
  }
  response.status = static_cast<int>(status);

  size = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size == 0) return {};
  if (size > kMaxHeaderBytes * sizeof(wchar_t)) return Fail(HeadersTooLarge());
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return Fail(WinHttpError("WinHttpQueryHeaders", GetLastError()));
  }
  raw.resize(size / sizeof(wchar_t));
  response.headers = ParseRawHeaders(Utf16ToUtf8(raw));
  return {};
}

Result<Response> WinHttpTransport::Exchange(const WireRequest& wire) const {
  const Request& request = wire.request;
  Result<Destination> destination = DestinationOf(wire.url);
  if (!destination) return std::unexpected(std::move(destination.error()));
  Result<std::wstring> method16 = Utf8ToUtf16(request.method);
  Result<std::wstring> target16 = Utf8ToUtf16(wire.url.RequestTarget());
  Result<std::wstring> name = Utf8ToUtf16(wire.url.host);
  if (!method16 || !target16 || !name) return Fail("address is not valid text");

  const InternetHandle connection(WinHttpConnect(session_.get(), destination->host.c_str(),
                                                 static_cast<INTERNET_PORT>(destination->port), 0));
  if (!connection) return Fail(WinHttpError("WinHttpConnect", GetLastError()));
  // The address is already normalised and escaped; WinHTTP must send it as
  // it is.
  RequestHandle handle(WinHttpOpenRequest(
      connection.get(), method16->c_str(), target16->c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (handle.get() == nullptr) return Fail(WinHttpError("WinHttpOpenRequest", GetLastError()));
  HINTERNET req = handle.get();
  // Redirects are followed by HttpClient, one RoundTrip per hop; cookies
  // and automatic authentication are not wanted.
  DWORD features =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

  PeerCheck check;
  check.transport = this;
  check.pinned = static_cast<bool>(anchors_store_);
  check.request = &handle;
  check.server_name = std::move(*name);
  if (Status s = WatchPeer(req, check, destination->redirected); !s) {
    return std::unexpected(std::move(s.error()));
  }
  SetLimits(req, options_, request.context);
  if (Status s = AddHeaders(req, wire.url, wire.headers, destination->redirected); !s) {
    return std::unexpected(std::move(s.error()));
  }

  ContextWatch watch(request.context, handle);
  auto failed = [&](Error error) -> Error {
    if (check.failure) return *check.failure;
    if (request.context && request.context->IsDone()) return ContextError(*request.context);
    return error;
  };
  if (Status s = Send(req, request, check); !s) return Fail(failed(std::move(s.error())));
  if (!WinHttpReceiveResponse(req, nullptr)) {
    return Fail(failed(WinHttpError("WinHttpReceiveResponse", GetLastError())));
  }
  Response response;
  if (Status s = ReadHead(req, response); !s) return Fail(failed(std::move(s.error())));
  if (request.method != "HEAD") {
    if (Status s = ReadBody(req, response.body); !s) return Fail(failed(std::move(s.error())));
  }
  return response;
}

Status WinHttpTransport::WatchPeer(HINTERNET req, PeerCheck& check, bool redirected) const {
  DWORD flags = 0;
  if (check.pinned) flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;     // CheckPeer decides
  if (redirected) flags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;  // CheckPeer checks the name
  if (flags != 0 && !WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
    return Fail(WinHttpError("WinHttpSetOption", GetLastError()));
  }
  DWORD_PTR context_value = reinterpret_cast<DWORD_PTR>(&check);
  if (!WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context_value, sizeof context_value) ||
      WinHttpSetStatusCallback(req, &OnStatus, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK) {
    return Fail(WinHttpError("WinHttpSetStatusCallback", GetLastError()));
  }
  return {};
}

// The body goes out only after the peer check has passed: closing the
// request in the notification stops the send on Windows, but Wine 8 goes on
// and writes the request line and headers anyway. Sending the body in a
// second step keeps it (the telemetry data, say) from a server that failed
// the check on either system.
Status WinHttpTransport::Send(HINTERNET req, const Request& request, const PeerCheck& check) const {
  const DWORD body_size = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          body_size, 0)) {
    return Fail(WinHttpError("WinHttpSendRequest", GetLastError()));
  }
  if (check.failure) return Fail(*check.failure);
  for (DWORD sent = 0; sent < body_size;) {
    DWORD written = 0;
    if (!WinHttpWriteData(req, request.body.data() + sent, body_size - sent, &written) ||
        written == 0) {
      return Fail(WinHttpError("WinHttpWriteData", GetLastError()));
    }
    sent += written;
  }
  return {};
}

// At most options_.max_body_bytes of body.
Status WinHttpTransport::ReadBody(HINTERNET req, std::string& body) const {
  char buffer[16384];
  while (true) {
    DWORD got = 0;
    if (!WinHttpReadData(req, buffer, sizeof buffer, &got)) {
      return Fail(WinHttpError("WinHttpReadData", GetLastError()));
    }
    if (got == 0) return {};
    if (got > options_.max_body_bytes - body.size()) {
      return Fail(BodyTooLarge(options_.max_body_bytes));
    }
    body.append(buffer, got);
  }
}

}  // namespace

bool IsX509Certificate(std::string_view der) {
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()));
  if (cert == nullptr) return false;
  CertFreeCertificateContext(cert);
  return true;
}

Result<std::unique_ptr<NetworkTransport>> MakeNetworkTransport(std::optional<TrustAnchors> anchors,
                                                               const ClientOptions& options) {
  // No proxy: connections go straight to the host whatever the system or
  // the environment configures. No user agent of WinHTTP's own: the request
  // carries the agent's.
  InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return Fail(WinHttpError("WinHttpOpen", GetLastError()));

  // TLS 1.2 at least; 1.3 where this Windows knows it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      return Fail(WinHttpError("WinHttpSetOption", GetLastError()));
    }
  }
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  StoreHandle store;
  TrustAnchors ders;
  if (anchors) {
    store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return Fail("cannot make a certificate store");
    for (std::string& der : *anchors) {
      if (CertAddEncodedCertificateToStore(
              store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
              static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
        ders.push_back(std::move(der));
      }
    }
  }
  return std::make_unique<WinHttpTransport>(session.release(), store.release(), std::move(ders),
                                            options);
}

}  // namespace glent::helpers::http_internal
