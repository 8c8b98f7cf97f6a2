#include "internal/http/tls_stream_win.h"

// clang-format off
#include <ws2tcpip.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "internal/http/resolve_win.h"
#include "internal/http/transport.h"
#include "platform/utf16_win.h"

namespace glent::helpers::http_internal {
namespace {

// The most encrypted bytes held while a handshake message is incomplete: a
// server's certificate chain fits many times over.
constexpr std::size_t kMaxHandshakeBytes = 256 * 1024;
// The most post-handshake messages (TLS 1.3 session tickets and key
// updates, TLS 1.2 renegotiations) taken on one connection. A server sends
// one or two tickets after the handshake; each message goes back through
// the handshake call and may bring a chain to check again, so a peer that
// sends them without end would keep the client at work without an answer.
// (Wine's Schannel takes TLS 1.3 tickets and key updates in itself and
// reports only a TLS 1.2 HelloRequest, which it then cannot answer: it
// waits for bytes from the server, which waits for the client, and the
// exchange ends at the stall limit. Only Windows reaches this count.)
constexpr int kMaxPostHandshakeMessages = 16;
// How often a wait looks at the context.
constexpr std::chrono::milliseconds kContextPoll(50);

Error SocketError(const char* what, int code) {
  return Error(StrFormat("%s: %s (Winsock error %d)", what,
                         platform::win::Win32ErrorText(static_cast<DWORD>(code)).c_str(), code));
}

Error TlsError(const char* what, SECURITY_STATUS status) {
  return Error(
      StrFormat("tls: %s: %s", what, SecurityErrorText(static_cast<DWORD>(status)).c_str()));
}

Status WinsockReady() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return Fail(SocketError("WSAStartup", started));
  return {};
}

// Waits until the socket can be read (or written); fails when the limit or
// the context ends first.
Status WaitFor(SOCKET socket, bool write, const Waits& waits, const char* what) {
  auto give_up = std::chrono::steady_clock::now() + waits.limit;
  if (waits.deadline) give_up = std::min(give_up, *waits.deadline);
  const std::optional<Context>& context = *waits.context;
  while (true) {
    if (context && context->IsDone()) return Fail(ContextError(*context));
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) return Fail(StrFormat("%s: the operation timed out", what));
    auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now);
    if (context) slice = std::min(slice, kContextPoll);
    slice = std::max(slice, std::chrono::milliseconds(1));
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval timeout{static_cast<long>(slice.count() / 1000),
                    static_cast<long>((slice.count() % 1000) * 1000)};
    const int ready = select(0, write ? nullptr : &set, write ? &set : nullptr,
                             write ? &failed : nullptr, &timeout);
    if (ready == SOCKET_ERROR) return Fail(SocketError(what, WSAGetLastError()));
    if (ready > 0) return {};
  }
}

// Where a handshake step left its output token.
struct TokenOut {
  SecBuffer buffer{0, SECBUFFER_TOKEN, nullptr};
  ~TokenOut() {
    if (buffer.pvBuffer != nullptr) FreeContextBuffer(buffer.pvBuffer);
  }
};

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// Schannel credentials that leave the certificate check to this code and
// offer no client certificate; TLS 1.2 at least.
SECURITY_STATUS AcquireCredentials(CredHandle* handle) {
  wchar_t package[] = UNISP_NAME_W;
  constexpr DWORD kFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  // The newer form first (it knows TLS 1.3); systems that do not know it
  // get the older one.
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  TimeStamp expiry;
  SECURITY_STATUS status = AcquireCredentialsHandleW(
      nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr, nullptr, handle, &expiry);
  if (status == SEC_E_OK) return status;
  for (DWORD protocols :
       {DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT}, DWORD{SP_PROT_TLS1_2_CLIENT}}) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = protocols;
    older.dwFlags = kFlags;
    status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older,
                                       nullptr, nullptr, handle, &expiry);
    if (status == SEC_E_OK) return status;
  }
  return status;
}

}  // namespace

TlsStream::~TlsStream() {
  if (has_context_) DeleteSecurityContext(&context_);
  if (has_credentials_) FreeCredentialsHandle(&credentials_);
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

Result<std::unique_ptr<TlsStream>> TlsStream::Open(const TlsEndpoint& endpoint,
                                                   const PinnedAnchors& anchors,
                                                   const Waits& connect, const Waits& stall) {
  if (Status s = WinsockReady(); !s) return std::unexpected(std::move(s.error()));
  // One limit from the name lookup to the end of the handshake: a peer that
  // accepts and never speaks TLS is given up after it, not after the
  // (longer) stall limit.
  auto deadline = std::chrono::steady_clock::now() + connect.limit;
  if (connect.deadline) deadline = std::min(deadline, *connect.deadline);
  Waits connecting = connect;
  connecting.deadline = deadline;
  Waits handshake = stall;
  handshake.deadline = deadline;
  std::unique_ptr<TlsStream> stream(new TlsStream());
  if (Status s = stream->Connect(endpoint, connecting); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (Status s = stream->Handshake(endpoint.server, handshake); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Some Schannel implementations (Wine's) take the newer credential form
  // but not its list of disabled protocols: the version is checked here.
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&stream->context_, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) {
    return Fail("tls: cannot read the protocol version");
  }
  if ((info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
    return Fail(StrFormat("tls: protocol version not supported (0x%lx); TLS 1.2 at least",
                          static_cast<unsigned long>(info.dwProtocol)));
  }
  // The chain is checked before anything else is written.
  stream->anchors_ = anchors;
  if (Status s = stream->CheckPeer(); !s) return std::unexpected(std::move(s.error()));
  if (QueryContextAttributesW(&stream->context_, SECPKG_ATTR_STREAM_SIZES, &stream->sizes_) !=
      SEC_E_OK) {
    return Fail("tls: cannot read the record sizes");
  }
  return stream;
}

Status TlsStream::CheckPeer() const {
  PCCERT_CONTEXT raw_cert = nullptr;
  const SECURITY_STATUS status = QueryContextAttributesW(
      const_cast<CtxtHandle*>(&context_), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw_cert);
  if (status != SEC_E_OK || raw_cert == nullptr) {
    return Fail("tls: the server sent no certificate");
  }
  std::optional<Error> failure = CheckServerChain(raw_cert, server_, anchors_);
  CertFreeCertificateContext(raw_cert);
  if (failure) return Fail(std::move(*failure));
  return {};
}

Status TlsStream::Connect(const TlsEndpoint& endpoint, const Waits& waits) {
  const auto start = std::chrono::steady_clock::now();
  Result<AddrInfoHandle> addresses = Resolve(endpoint.connect_host, endpoint.port, waits);
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  std::optional<Error> last;
  for (ADDRINFOW* address = addresses->get(); address != nullptr; address = address->ai_next) {
    SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = SocketError("socket", WSAGetLastError());
      continue;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    BOOL no_delay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    int code = 0;
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == SOCKET_ERROR) {
      code = WSAGetLastError();
      if (code == WSAEWOULDBLOCK) {
        // The whole connect, lookup included, has one limit.
        const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        Waits rest = waits;
        rest.limit = std::max(waits.limit - used, std::chrono::milliseconds(1));
        if (Status ready = WaitFor(s, true, rest, "connect"); !ready) {
          closesocket(s);
          return ready;
        }
        int error = 0;
        int size = sizeof error;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        code = error;
      }
    }
    if (code == 0) {
      socket_ = s;
      return {};
    }
    closesocket(s);
    last = SocketError("connect: cannot connect to the server", code);
  }
  return Fail(last.value_or(Error("connect: the server name has no address")));
}

Status TlsStream::SendAll(const char* data, std::size_t size, const Waits& waits) {
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int sent = send(socket_, data, chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return Fail(SocketError("send", code));
      if (Status s = WaitFor(socket_, true, waits, "send"); !s) return s;
      continue;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return {};
}

Result<bool> TlsStream::ReceiveMore(std::size_t limit, const Waits& waits) {
  if (in_.size() >= limit) return Fail("tls: record larger than the limit");
  char buffer[16384 + 512];
  while (true) {
    const int want = static_cast<int>(std::min(sizeof buffer, limit - in_.size()));
    const int got = recv(socket_, buffer, want, 0);
    if (got > 0) {
      in_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) return false;
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      if (code == WSAECONNRESET || code == WSAECONNABORTED) return false;
      return Fail(SocketError("recv", code));
    }
    if (Status s = WaitFor(socket_, false, waits, "recv"); !s) {
      return std::unexpected(std::move(s.error()));
    }
  }
}

Status TlsStream::Handshake(const ServerIdentity& server, const Waits& waits) {
  const SECURITY_STATUS acquired = AcquireCredentials(&credentials_);
  if (acquired != SEC_E_OK) return Fail(TlsError("cannot acquire credentials", acquired));
  has_credentials_ = true;
  server_ = server;

  bool first = true;
  while (true) {
    SecBuffer in_buffers[2] = {
        {static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    TokenOut out;
    SecBuffer alert{0, SECBUFFER_ALERT, nullptr};
    SecBuffer out_buffers[2] = {out.buffer, alert};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 2, out_buffers};
    ULONG attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_, first ? nullptr : &context_, TargetName(), kContextFlags, 0, 0,
        first ? nullptr : &in_desc, 0, &context_, &out_desc, &attributes, nullptr);
    out.buffer = out_buffers[0];
    if (out_buffers[1].pvBuffer != nullptr) FreeContextBuffer(out_buffers[1].pvBuffer);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                  status == SEC_E_INCOMPLETE_MESSAGE)) {
      has_context_ = true;
    }

    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      Result<bool> more = ReceiveMore(kMaxHandshakeBytes, waits);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Fail("tls: handshake failed: the server closed the connection");
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      return Fail("tls: handshake failed: the server asks for a client certificate");
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      if (out.buffer.cbBuffer > 0 && out.buffer.pvBuffer != nullptr) {
        // The alert that tells the server why; a failure to send it changes nothing.
        (void)SendAll(static_cast<const char*>(out.buffer.pvBuffer), out.buffer.cbBuffer, waits);
      }
      return Fail(TlsError("handshake failed", status));
    }
    first = false;
    if (Status s = SendTokenKeepExtra(out.buffer, in_buffers[1], waits); !s) return s;
    if (status == SEC_E_OK) return {};
    if (in_.empty()) {
      Result<bool> more = ReceiveMore(kMaxHandshakeBytes, waits);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Fail("tls: handshake failed: the server closed the connection");
    }
  }
}

Status TlsStream::Write(std::string_view data, const Waits& waits) {
  std::string record;
  while (!data.empty()) {
    const std::size_t take = std::min<std::size_t>(data.size(), sizes_.cbMaximumMessage);
    record.assign(sizes_.cbHeader + take + sizes_.cbTrailer, '\0');
    std::memcpy(record.data() + sizes_.cbHeader, data.data(), take);
    SecBuffer buffers[4] = {
        {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
        {static_cast<unsigned long>(take), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
        {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + take},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
    if (status != SEC_E_OK) return Fail(TlsError("cannot encrypt", status));
    const std::size_t size = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (Status s = SendAll(record.data(), size, waits); !s) return s;
    data.remove_prefix(take);
  }
  return {};
}

Result<std::size_t> TlsStream::Read(char* buffer, std::size_t size, const Waits& stall) {
  // One limit for the whole call, however the bytes trickle in.
  Waits waits = stall;
  const auto give_up = std::chrono::steady_clock::now() + stall.limit;
  waits.deadline = stall.deadline ? std::min(*stall.deadline, give_up) : give_up;
  const std::size_t max_record = sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer;
  while (plain_pos_ == plain_.size()) {
    plain_.clear();
    plain_pos_ = 0;
    if (closed_) return 0;
    if (!in_.empty()) {
      SecBuffer buffers[4] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      // The type of the record in front, from its header: in TLS 1.2 an
      // alert shows as such (21); TLS 1.3 hides every type behind 23.
      const bool alert_record = static_cast<unsigned char>(in_[0]) == 21;
      const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
        // The plain text and any following records point into in_: take
        // them out before in_ changes.
        std::string extra;
        for (const SecBuffer& b : buffers) {
          if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
            plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
          } else if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0) {
            extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
          }
        }
        in_ = std::move(extra);
        // Windows reports close_notify as SEC_I_CONTEXT_EXPIRED; Wine's
        // Schannel as an alert record that decrypts into nothing. Either
        // passed the record's integrity check, so no one on the path made it.
        if (status == SEC_I_CONTEXT_EXPIRED ||
            (status == SEC_E_OK && alert_record && plain_.empty())) {
          closed_ = true;
          close_notify_ = true;
        } else if (status == SEC_I_RENEGOTIATE) {
          // Post-handshake messages (TLS 1.3 session tickets, or a
          // renegotiation) go back through the handshake call.
          if (++post_handshake_messages_ > kMaxPostHandshakeMessages) {
            return Fail(StrFormat("tls: more than %d post-handshake messages on one connection",
                                  kMaxPostHandshakeMessages));
          }
          if (Status s = Renegotiate(waits); !s) return std::unexpected(std::move(s.error()));
        }
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) return Fail(TlsError("cannot decrypt", status));
    }
    Result<bool> more = ReceiveMore(std::max(max_record, kMaxHandshakeBytes), waits);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      // The end of the stream without close_notify: what HTTP framing
      // expects decides whether that is a truncation.
      closed_ = true;
      in_.clear();
    }
  }
  const std::size_t take = std::min(size, plain_.size() - plain_pos_);
  std::memcpy(buffer, plain_.data() + plain_pos_, take);
  plain_pos_ += take;
  return take;
}

Status TlsStream::SendTokenKeepExtra(const SecBuffer& token, const SecBuffer& extra,
                                     const Waits& waits) {
  if (token.cbBuffer > 0 && token.pvBuffer != nullptr) {
    if (Status s = SendAll(static_cast<const char*>(token.pvBuffer), token.cbBuffer, waits); !s) {
      return s;
    }
  }
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0) {
    in_.erase(0, in_.size() - extra.cbBuffer);
  } else {
    in_.clear();
  }
  return {};
}

Status TlsStream::Renegotiate(const Waits& waits) {
  while (true) {
    SecBuffer in_buffers[2] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN,
                                in_.empty() ? nullptr : in_.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
    TokenOut out;
    SecBuffer out_buffers[1] = {out.buffer};
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out_buffers};
    ULONG attributes = 0;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(&credentials_, &context_, TargetName(), kContextFlags, 0, 0,
                                   &in_desc, 0, &context_, &out_desc, &attributes, nullptr);
    out.buffer = out_buffers[0];
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      Result<bool> more = ReceiveMore(kMaxHandshakeBytes, waits);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Fail("tls: the server closed the connection during renegotiation");
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      return Fail(TlsError("renegotiation failed", status));
    }
    if (Status s = SendTokenKeepExtra(out.buffer, in_buffers[1], waits); !s) return s;
    // A renegotiation may bring another certificate: it is checked again.
    if (status == SEC_E_OK) return CheckPeer();
    if (in_.empty()) {
      Result<bool> more = ReceiveMore(kMaxHandshakeBytes, waits);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return Fail("tls: the server closed the connection during renegotiation");
    }
  }
}

bool TlsStream::LooksIdle() const {
  if (closed_ || !in_.empty() || plain_pos_ != plain_.size()) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket_, &set);
  timeval now{0, 0};
  return select(0, &set, nullptr, nullptr, &now) == 0;
}

}  // namespace glent::helpers::http_internal
