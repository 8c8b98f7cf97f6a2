// The network sender on Windows: TLS through Schannel on a socket of the
// client's own, and HTTP/1.1 written and read by this code.
//
// The server's chain is checked right after the handshake (peer_check_win),
// against the pinned bundle or the system's store, and only a connection
// that passed carries a request: no byte of a request, its head with the
// node key included, can reach a server that failed the check. (A system
// HTTP stack cannot be given a private trust store, and checking inside its
// notifications left the head on the wire under Wine.)
//
// Connections that end an answer cleanly are kept, a few per client, for
// the next request to the same place; each was checked under this client's
// trust when it was made. A kept connection that the server has closed in
// the meantime is replaced by a new one and the request sent again, but
// only where that cannot deliver it twice: when writing it failed (the
// server lacks at least its last record), or, for methods that may be
// repeated without harm, when the connection ended before any byte of the
// answer arrived. A request whose answer stalled is never sent again (the
// server may be at work on it), nor is a POST that went out whole: the
// server may have taken it in before the connection ended.
// <winsock2.h> must come before <windows.h>.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/http/http1.h"
#include "internal/http/http_testing.h"
#include "internal/http/peer_check_win.h"
#include "internal/http/server_identity_win.h"
#include "internal/http/tls_stream_win.h"
#include "internal/http/transport.h"
#include "platform/utf16_win.h"

namespace glent::helpers::http_internal {
namespace {

using platform::win::Utf8ToUtf16;

// Idle connections kept per client: the agent's callers send one request
// at a time, a few threads at most.
constexpr std::size_t kMaxIdleConnections = 4;

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;

// Where a request's connection goes. Tests may send it to a loopback
// server; the certificate is then checked against the real host, and the
// Host line names the real host.
Result<TlsEndpoint> EndpointOf(const Url& url) {
  Result<ServerIdentity> server = IdentityOf(url.host);
  if (!server) return std::unexpected(std::move(server.error()));
  std::string connect_host = server->connect_host;
  TlsEndpoint endpoint;
  endpoint.port = url.EffectivePort();
#if defined(GLENT_TEST_HOOKS)
  if (std::optional<int> port = testing::ConnectToPort(url.host)) {
    connect_host = "127.0.0.1";
    endpoint.port = *port;
  }
#endif
  Result<std::wstring> host16 = Utf8ToUtf16(connect_host);
  if (!host16) return Fail("address is not valid text");
  endpoint.connect_host = std::move(*host16);
  endpoint.server = std::move(*server);
  return endpoint;
}

class SchannelTransport final : public NetworkTransport {
 public:
  SchannelTransport(StoreHandle store, TrustAnchors anchors, const ClientOptions& options)
      : NetworkTransport(options), store_(std::move(store)), anchors_(std::move(anchors)) {}

 protected:
  Result<Response> Exchange(const WireRequest& wire) const override;

 private:
  struct Idle {
    std::wstring key;
    std::unique_ptr<TlsStream> stream;
  };
  std::unique_ptr<TlsStream> TakeIdle(const std::wstring& key) const;
  void PutIdle(const std::wstring& key, std::unique_ptr<TlsStream> stream) const;

  StoreHandle store_;  // empty without pinning
  const TrustAnchors anchors_;
  // Declared last: the connections go before the store they were checked with.
  mutable std::mutex mu_;
  mutable std::vector<Idle> idle_;
};

std::unique_ptr<TlsStream> SchannelTransport::TakeIdle(const std::wstring& key) const {
  std::lock_guard lock(mu_);
  while (true) {
    auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.key == key; });
    if (it == idle_.end()) return nullptr;
    std::unique_ptr<TlsStream> stream = std::move(it->stream);
    idle_.erase(it);
    if (stream->LooksIdle()) return stream;
  }
}

void SchannelTransport::PutIdle(const std::wstring& key, std::unique_ptr<TlsStream> stream) const {
  std::lock_guard lock(mu_);
  if (idle_.size() >= kMaxIdleConnections) idle_.erase(idle_.begin());
  idle_.push_back(Idle{key, std::move(stream)});
}

Result<Response> SchannelTransport::Exchange(const WireRequest& wire) const {
  const Request& request = wire.request;
  Result<TlsEndpoint> endpoint = EndpointOf(wire.url);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));
  const std::wstring key = endpoint->connect_host + L"|" + std::to_wstring(endpoint->port) + L"|" +
                           Utf8ToUtf16(endpoint->server.shown).value_or(L"");
  // The stall limit restarts with every bit of progress, so a peer that
  // keeps making a little could hold the caller without end: the exchange
  // as a whole, the retry on a new connection included, ends at this.
  const auto bound = ExchangeBound(options_);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const Waits connect{options_.connect_timeout, &request.context, deadline};
  const Waits stall{options_.stall_timeout, &request.context, deadline};
  auto failed = [&](Error error) -> Error {
    if (request.context && request.context->IsDone()) return ContextError(*request.context);
    if (std::chrono::steady_clock::now() >= deadline) {
      return ExchangeOverBound(bound);
    }
    return error;
  };

  // Head and body go out together, on a connection whose chain has passed.
  Headers fields;
  ForEachWireField(wire,
                   [&](std::string_view name, std::string_view value) { fields.Add(name, value); });
  std::string message = RequestHead(request.method, wire.url.RequestTarget(), wire.url.Authority(),
                                    fields, request.body.size());
  message += request.body;

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<TlsStream> stream = attempt == 0 ? TakeIdle(key) : nullptr;
    const bool reused = stream != nullptr;
    if (!stream) {
      PinnedAnchors anchors{store_.get(), &anchors_};
      Result<std::unique_ptr<TlsStream>> opened =
          TlsStream::Open(*endpoint, anchors, connect, stall);
      if (!opened) return Fail(failed(std::move(opened.error())));
      stream = std::move(*opened);
    }
    if (Status s = stream->Write(message, stall); !s) {
      // Not all of the request left: the server cannot have acted on it.
      if (reused) continue;
      return Fail(failed(std::move(s.error())));
    }
    const ReadSome read = [&](char* buffer, std::size_t size) {
      return stream->Read(buffer, size, stall);
    };
    bool got_bytes = false;
    Result<Http1Answer> answer =
        ReadAnswer(read, request.method, options_.max_body_bytes, &got_bytes, request.body_reading,
                   [&] { return stream->EndedWithCloseNotify(); });
    if (!answer) {
      // Only a connection that the server had closed while it lay idle:
      // one that stalled may have a server behind it that took the request
      // in and is still at work on it.
      if (reused && !got_bytes && stream->Ended() && IsIdempotent(request.method) &&
          !(request.context && request.context->IsDone())) {
        continue;
      }
      return Fail(failed(std::move(answer.error())));
    }
    if (answer->reusable) PutIdle(key, std::move(stream));
    return std::move(answer->response);
  }
}

}  // namespace

Status LoadNetworkLibraries() { return {}; }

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
  return std::make_unique<SchannelTransport>(std::move(store), std::move(ders), options);
}

}  // namespace glent::helpers::http_internal
