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
#include "internal/http/server_identity_win.h"

namespace glent::helpers::http_internal {

// The time limits of one exchange: each wait on the network ends after
// `limit`, at `deadline` when there is one, and when the context ends.
// Read measures `limit` from its own start, not from each wait: what
// counts as progress is plain text, not TCP bytes.
struct Waits {
  std::chrono::milliseconds limit;
  const std::optional<Context>* context = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

struct TlsEndpoint {
  std::wstring connect_host;  // name or address to connect to
  int port = 0;
  ServerIdentity server;  // checked on the certificate; its DNS name is sent (SNI)
};

class TlsStream {
 public:
  // Looks up the name, connects and does the handshake, all within
  // `connect.limit` (each handshake wait also within `stall`), and checks
  // the server's chain. Fails unless the chain passed; nothing is written
  // to the server but the handshake.
  // `connect.deadline`, when set, ends all of it earlier.
  static Result<std::unique_ptr<TlsStream>> Open(const TlsEndpoint& endpoint,
                                                 const PinnedAnchors& anchors, const Waits& connect,
                                                 const Waits& stall);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  Status Write(std::string_view data, const Waits& waits);
  // Up to `size` bytes of plain text; 0 once the server has closed. Fails
  // when no plain text came within `waits.limit` of the call: encrypted
  // bytes that do not complete a record are no progress (a relay on the
  // path, which holds no keys, could otherwise hold the answer for as long
  // as it trickles one TCP byte within each limit).
  Result<std::size_t> Read(char* buffer, std::size_t size, const Waits& waits);
  // True once the server ended the stream with close_notify; a bare TCP
  // close or reset leaves it false.
  bool EndedWithCloseNotify() const { return close_notify_; }
  // True once the stream has ended (close_notify, a TCP close or reset);
  // false after a stall or a TLS failure.
  bool Ended() const { return closed_; }

  // True when the idle connection still looks usable: nothing has arrived
  // on it (an idle server that sends something is closing it).
  bool LooksIdle() const;

 private:
  TlsStream() = default;
  Status Connect(const TlsEndpoint& endpoint, const Waits& waits);
  Status Handshake(const ServerIdentity& server, const Waits& waits);
  // The target name of the handshake calls: the DNS name, or none (no SNI)
  // for an IP address. Wine's Schannel sends whatever target it is given as
  // the server name, an address in brackets included.
  wchar_t* TargetName() { return server_.dns_name.empty() ? nullptr : server_.dns_name.data(); }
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
  ServerIdentity server_;
  PinnedAnchors anchors_;  // owned by the transport, which outlives its connections
  std::string in_;         // encrypted bytes not yet decrypted
  std::string plain_;      // decrypted bytes not yet read
  std::size_t plain_pos_ = 0;
  bool closed_ = false;  // the server sent close_notify or ended the stream
  bool close_notify_ = false;
  int post_handshake_messages_ = 0;  // taken through Renegotiate so far
};

}  // namespace glent::helpers::http_internal

#endif  // GLENT_INTERNAL_HTTP_TLS_STREAM_WIN_H_
