// A TLS connection of the client's own on Windows: a Winsock socket with
// Schannel doing the TLS, and the server's chain checked by this code right
// after the handshake, before any byte of a request can be written.
#ifndef GLENT_INTERNAL_HTTP_TLS_STREAM_WIN_H_
#define GLENT_INTERNAL_HTTP_TLS_STREAM_WIN_H_

// clang-format off
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
// The newer credential form (SCH_CREDENTIALS) is declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
// clang-format on

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/http/peer_check_win.h"

namespace glent::helpers::http_internal {

// The time limits of one exchange: each wait on the network ends after
// `limit` and when the context ends.
struct Waits {
  std::chrono::milliseconds limit;
  const std::optional<Context>* context = nullptr;
};

struct TlsEndpoint {
  std::wstring connect_host;  // name or address to connect to
  int port = 0;
  std::wstring server_name;  // the name sent (SNI) and checked on the certificate
};

class TlsStream {
 public:
  // Connects (within `connect`), does the handshake and checks the
  // server's chain (within `stall` per wait). Fails unless the chain
  // passed; nothing is written to the server but the handshake.
  static Result<std::unique_ptr<TlsStream>> Open(const TlsEndpoint& endpoint,
                                                 const PinnedAnchors& anchors, const Waits& connect,
                                                 const Waits& stall);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Status Write(std::string_view data, const Waits& waits);
  // Up to `size` bytes of plain text; 0 once the server has closed.
  Result<std::size_t> Read(char* buffer, std::size_t size, const Waits& waits);
  // True once the server ended the stream with close_notify; a bare TCP
  // close or reset leaves it false.
  bool EndedWithCloseNotify() const { return close_notify_; }

  // True when the idle connection still looks usable: nothing has arrived
  // on it (an idle server that sends something is closing it).
  bool LooksIdle() const;

 private:
  TlsStream() = default;
  Status Connect(const TlsEndpoint& endpoint, const Waits& waits);
  Status Handshake(const std::wstring& server_name, const Waits& waits);
  Status SendAll(const char* data, std::size_t size, const Waits& waits);
  // Reads more encrypted bytes into in_; false at the end of the stream.
  Result<bool> ReceiveMore(std::size_t limit, const Waits& waits);
  Status Renegotiate(const Waits& waits);
  // One step of a handshake or renegotiation is done: sends the token it
  // made for the server (if any) and keeps in in_ only the bytes beyond the
  // message it consumed (`extra`), which belong to the next step or are the
  // first application records.
  Status SendTokenKeepExtra(const SecBuffer& token, const SecBuffer& extra, const Waits& waits);
  Status CheckPeer() const;

  SOCKET socket_ = INVALID_SOCKET;
  CredHandle credentials_{};
  bool has_credentials_ = false;
  CtxtHandle context_{};
  bool has_context_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::wstring server_name_;
  PinnedAnchors anchors_;  // owned by the transport, which outlives its connections
  std::string in_;         // encrypted bytes not yet decrypted
  std::string plain_;      // decrypted bytes not yet read
  std::size_t plain_pos_ = 0;
  bool closed_ = false;  // the server sent close_notify or ended the stream
  bool close_notify_ = false;
};

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_TLS_STREAM_WIN_H_
