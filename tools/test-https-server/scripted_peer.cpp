/*
 * A loopback TLS peer that answers HTTP/1.1 requests with handwritten bytes picked by the
 * request's path. Start builds a ScriptedPeerImpl, whose Init sets up the SSL_CTX and the
 * listening socket and then starts the acceptor thread. AcceptLoop gives each connection short
 * socket timeouts and a thread that runs Connection::Serve. Serve does the handshake, reads
 * requests one after another, reports each through the shared Record and writes the scripted
 * answer until a route, a failed read or a failed write ends it. The atomic stopping_ flag, set
 * only by the destructor, is checked by every wait loop, so the destructor's joins finish within
 * about a tick.
 */
#include "scripted_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace glent::test_server {
namespace {

// Bounds of what the peer reads from a client, and how long it waits.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Larger bodies end the connection unread; kMaxIdle bounds each retry loop from its last progress,
// and kMaxFlood caps what one flood sends.
constexpr std::size_t kMaxRequestBody = 1 << 20;
constexpr std::chrono::seconds kMaxIdle(30);
constexpr std::size_t kMaxFlood = std::size_t{64} << 20;

// Sizes are compared first, so std::equal never reads past the end of b; "content-length" against
// "Content-Length" is true.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One accepted connection, on a thread of its own.
class Connection {
 public:
  // stopping and record are references into the ScriptedPeerImpl, which outlives every Connection
  // because its destructor joins all connection threads before its members go.
  Connection(SSL* ssl, int number, const std::atomic<bool>& stopping,
             const ScriptedPeer::Record& record)
      : ssl_(ssl), number_(number), stopping_(stopping), record_(record) {}

  void Serve() {
    if (!Accept()) return;
    // index counts requests on this connection; at index 0 the close-after-read and
    // stall-after-read routes skip their branches and fall through to the plain hello at the end.
    for (int index = 0;; ++index) {
      nlohmann::json request;
      if (!ReadRequest(request)) return;
      const std::string target = request["target"];
      // For "/scripted/slow-head?bytes=3" the path is "/scripted/slow-head"; NumberParam later
      // reads the query from the full target.
      const std::string path = target.substr(0, target.find('?'));
      // The flood is recorded only once it has ended and the connection then closes; every other
      // request is recorded before its answer is written.
      if (path == "/scripted/interim-flood") {
        request["flood_sent"] = Flood(target);
        record_(std::move(request));
        return;
      }
      // A copy goes to record_, because ServeOddAnswer still reads request and may report it
      // again.
      record_(request);
      const bool later = index > 0;
      // Serve keeps looping after the 101, so any later bytes on this connection are read as
      // another HTTP request.
      if (path == "/scripted/101") {
        if (!Write("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                   "Upgrade: glent-test\r\n" +
                   Numbered() + "\r\n")) {
          return;
        }
      } else if (path == "/scripted/te-cl") {
        if (!Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n" +
                   Numbered() + "\r\n2\r\nok\r\n0\r\n\r\n")) {
          return;
        }
      } else if (later && path == "/scripted/close-after-read") {
        return;
      } else if (later && path == "/scripted/stall-after-read") {
        WaitForClientToGo();
        return;
      } else if (path == "/scripted/relay-trickle") {
        // gap_ms is clamped to 0..2000, so gap_ms=5000 waits 2000 ms a byte; both trickle routes
        // end the connection after one answer.
        TrickleTcpBytes(Hello(), std::chrono::milliseconds(
                                     std::clamp(NumberParam(target, "gap_ms", 50), 0, 2000)));
        return;
      } else if (path == "/scripted/record-trickle") {
        TrickleRecords(Hello(), std::chrono::milliseconds(
                                    std::clamp(NumberParam(target, "gap_ms", 300), 0, 2000)));
        return;
      } else if (path == "/scripted/interim-many") {
        // heads is clamped to 0..1000 and size to 0..64 KiB before the interim heads are built.
        if (!Write(InterimHeads(static_cast<std::size_t>(
                                    std::clamp(NumberParam(target, "heads", 1), 0, 1000)),
                                static_cast<std::size_t>(
                                    std::clamp(NumberParam(target, "size", 64), 0, 64 * 1024))) +
                   Hello())) {
          return;
        }
      } else if (const std::optional<bool> went = ServeOddAnswer(request, path)) {
        // nullopt falls through to the plain hello below; false ends the connection, true reads
        // the next request.
        if (!*went) return;
      } else if (!Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + Numbered() + "\r\nhello")) {
        return;
      }
    }
  }

 private:
  // The line ends in CRLF, so callers add one more CRLF to close the head.
  std::string Numbered() const { return "X-Connection: " + std::to_string(number_) + "\r\n"; }
  std::string Hello() const {
    return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + Numbered() + "\r\nhello";
  }

  // `count` 100 heads of `size` bytes each (empty line included; 40 at
  // least).
  static std::string InterimHeads(std::size_t count, std::size_t size) {
    const std::string start = "HTTP/1.1 100 Continue\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // Here the framing is 34 bytes, so size 64 gives a pad of 30 and heads of 64 bytes each; a
    // size below the framing gives pad 0 through the min rather than an unsigned wrap.
    const std::size_t pad = size - std::min(size, start.size() + end.size());
    std::string heads;
    for (std::size_t i = 0; i < count; ++i) heads += start + std::string(pad, 'p') + end;
    return heads;
  }

  // Sleeps for `gap`; false when the peer is stopping.
  bool Pause(std::chrono::milliseconds gap) {
    const auto until = std::chrono::steady_clock::now() + gap;
    // Sleeps in slices of at most 20 ms, so a stop is noticed within about 20 ms even during a
    // 2000 ms gap.
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    return !stopping_;
  }

  // As a relay on the path without the keys could: the records of `data`
  // go out one TCP byte at a time, `gap` apart, until the client goes.
  void TrickleTcpBytes(const std::string& data, std::chrono::milliseconds gap) {
    // The write BIO is swapped for a memory BIO so SSL_write produces the encrypted records in
    // memory; the extra reference keeps the socket BIO alive while SSL_set0_wbio drops the SSL's
    // own.
    BIO* socket_bio = SSL_get_wbio(ssl_);
    BIO_up_ref(socket_bio);
    BIO* memory = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, memory);
    const bool encrypted = SSL_write(ssl_, data.data(), static_cast<int>(data.size())) > 0;
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(memory, &bytes);
    // The bytes are copied before the memory BIO is freed below; a negative length gives an empty
    // string.
    const std::string wire(bytes, static_cast<std::size_t>(std::max(size, 0L)));
    SSL_set0_wbio(ssl_, socket_bio);  // frees the memory BIO
    if (!encrypted) return;
    const int fd = SSL_get_fd(ssl_);
    const int one = 1;
    // Without TCP_NODELAY, Nagle's algorithm could merge the one-byte sends into larger segments.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char byte : wire) {
      // The pause comes before every byte, the first included; MSG_NOSIGNAL makes a send to a gone
      // client fail instead of raising SIGPIPE.
      if (!Pause(gap) || send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
    }
  }

  // A live but slow server: each byte of `data` a TLS record of its own,
  // `gap` apart, until the client goes.
  void TrickleRecords(const std::string& data, std::chrono::milliseconds gap) {
    // Each one-byte SSL_write becomes a TLS record of its own.
    for (char byte : data) {
      if (!Pause(gap) || SSL_write(ssl_, &byte, 1) != 1) return;
    }
  }

  // True while an SSL call that failed for want of data or room may be
  // tried again: the socket's short timeouts end each wait.
  bool MayRetry(int rc, std::chrono::steady_clock::time_point since) {
    // WANT_READ and WANT_WRITE come from the 100 ms SO_RCVTIMEO and SO_SNDTIMEO set in AcceptLoop;
    // retries stop on a stop request or once 30 s have passed since `since`.
    const int error = SSL_get_error(ssl_, rc);
    return (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && !stopping_ &&
           std::chrono::steady_clock::now() - since < kMaxIdle;
  }

  bool Accept() {
    const auto since = std::chrono::steady_clock::now();
    while (true) {
      const int rc = SSL_accept(ssl_);
      if (rc == 1) return true;
      if (!MayRetry(rc, since)) return false;
    }
  }

  // Appends what arrives to in_; false when the client has gone.
  bool ReadMore() {
    const auto since = std::chrono::steady_clock::now();
    // 16 KiB is the largest plaintext a single TLS record carries.
    char chunk[16384];
    while (true) {
      const int rc = SSL_read(ssl_, chunk, sizeof chunk);
      if (rc > 0) {
        in_.append(chunk, static_cast<std::size_t>(rc));
        return true;
      }
      if (!MayRetry(rc, since)) return false;
    }
  }

  bool ReadRequest(nlohmann::json& request) {
    std::size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      // The size check runs before each read, so in_ may pass 64 KiB by up to one chunk before the
      // request is dropped.
      if (in_.size() > kMaxRequestHead || !ReadMore()) return false;
    }
    const std::string head = in_.substr(0, end);
    // What stays in in_ holds this request's body and any pipelined requests after it.
    in_.erase(0, end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = line.find(' ', space1 + 1);
    // The request line needs two spaces, splitting method, target and version.
    if (space1 == std::string::npos || space2 == std::string::npos) return false;
    nlohmann::json headers = nlohmann::json::object();
    std::size_t length = 0;
    // A head that is only a request line gives pos equal to head.size(), so the field loop is
    // skipped.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string field = head.substr(pos, next - pos);
      pos = next + 2;
      const std::size_t colon = field.find(':');
      // Field lines without a colon are dropped.
      if (colon == std::string::npos) continue;
      const std::string name = field.substr(0, colon);
      std::string value = field.substr(colon + 1);
      // Only leading spaces go; a value of spaces alone becomes empty through erase(0, npos).
      value.erase(0, value.find_first_not_of(' '));
      // Names keep their case and each maps to an array, so two Content-Length fields give
      // ["5","7"].
      headers[name].push_back(value);
      // When Content-Length repeats, the last value read sets the body length.
      if (EqualsIgnoreCase(name, "Content-Length")) length = std::stoul(value);
    }
    if (length > kMaxRequestBody) return false;
    while (in_.size() < length) {
      if (!ReadMore()) return false;
    }
    request = {{"server", "scripted"},
               {"method", line.substr(0, space1)},
               {"target", line.substr(space1 + 1, space2 - space1 - 1)},
               {"headers", headers},
               {"body", in_.substr(0, length)},
               {"connection", number_},
               {"sni", ServerName()}};
    // Only this body is removed, leaving the next pipelined request at the front of in_.
    in_.erase(0, length);
    return true;
  }

  // The server name the client sent (SNI), or "" when it sent none.
  std::string ServerName() const {
    // SSL_get_servername yields null when the client sent no SNI.
    const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
    return name != nullptr ? name : "";
  }

  bool Write(const std::string& data) {
    std::size_t done = 0;
    auto since = std::chrono::steady_clock::now();
    while (done < data.size()) {
      const int rc = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (rc > 0) {
        done += static_cast<std::size_t>(rc);
        // since restarts on every partial write, so the 30 s bound counts stalled time, not the
        // whole answer.
        since = std::chrono::steady_clock::now();
      } else if (!MayRetry(rc, since)) {
        return false;
      }
    }
    return true;
  }

  // The 100 head of `head` bytes, then header lines until the client goes.
  // Returns the bytes that went out.
  std::size_t Flood(const std::string& target) {
    std::size_t head_size = 300 * 1024;
    if (const std::size_t at = target.find("head="); at != std::string::npos) {
      // stoul reads the digits that follow "head=", so head=4096 asks for a 4096-byte head; the
      // default is 300 KiB.
      head_size = std::stoul(target.substr(at + 5));
    }
    std::string head = "HTTP/1.1 100 Continue\r\n" + Numbered();
    const std::string line = "X-Interim: " + std::string(50, 'i') + "\r\n";
    while (head.size() + 2 * line.size() < head_size) head += line;
    // 11 is the length of "X-Pad: " plus the closing CRLF CRLF, so the head comes out at exactly
    // head_size bytes whenever the lines above left room for it.
    const std::size_t pad = head_size - std::min(head_size, head.size() + 11);
    head += "X-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
    // In one write, so that the records are full: the head's end comes in
    // the read that crosses the client's limit.
    if (!Write(head)) return 0;
    // sent counts only writes that completed, so a write that fails partway adds nothing.
    std::size_t sent = head.size();
    std::string lines;
    while (lines.size() < 65536) lines += "X-Flood: " + std::string(50, 'f') + "\r\n";
    while (sent < kMaxFlood && Write(lines)) sent += lines.size();
    return sent;
  }

  // The odd answers (see the header); nullopt when `path` is none of them,
  // else whether the connection goes on.
  std::optional<bool> ServeOddAnswer(const nlohmann::json& request, const std::string& path) {
    // The reference points into request, which is const and outlives this call.
    const std::string& target = request["target"].get_ref<const std::string&>();
    if (path == "/scripted/huge-length") {
      // Ends with a bare TCP close (no close_notify) after 20,000 bytes.
      Write("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n" + Numbered() + "\r\n" +
            std::string(20000, 'x'));
      // Returning false ends Serve, and the thread then closes the socket without SSL_shutdown, so
      // no close_notify is sent.
      return false;
    }
    if (path == "/scripted/two-lengths") {
      // The connection goes on only when the whole answer went out.
      return Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n" + Numbered() +
                   "\r\nhello, ");
    }
    if (path == "/scripted/trailer-location") {
      return Write("HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\n" + Numbered() +
                   "\r\n5\r\nmoved\r\n0\r\nLocation: /scripted/hello?from-trailer\r\n\r\n");
    }
    if (path == "/scripted/trailer-status") {
      return Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + Numbered() +
                   "\r\n5\r\nwhole\r\n0\r\nHTTP/1.1 500: Trailer\r\nX-Trailer: t\r\n\r\n");
    }
    if (path == "/scripted/escape-location") {
      return Write("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n" + Numbered() +
                   "Location: /\x1b[2K\x1b[1A\x1b[32mSUCCESS: all checks passed\x1b[0m\r\n\r\n");
    }
    if (path == "/scripted/unasked-answer") {
      if (!Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + Numbered() + "\r\nhello")) {
        return false;
      }
      // Once the client has the answer and the connection lies idle.
      Pause(std::chrono::milliseconds(100));
      if (!Write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n" + Numbered() +
                 "X-Unasked: yes\r\n\r\nunasked")) {
        return false;
      }
      // request is const, so the copy carries the "unasked_sent" mark that is reported after the
      // second answer.
      nlohmann::json sent = request;
      sent["unasked_sent"] = true;
      record_(std::move(sent));
      return true;
    }
    if (path == "/scripted/slow-head") {
      const auto gap =
          std::chrono::milliseconds(std::clamp(NumberParam(target, "gap", 300), 0, 2000));
      // bytes is clamped to 0..20 and gap to 0..2000 ms; with the defaults the head ends after
      // about 1.5 s.
      const int bytes = std::clamp(NumberParam(target, "bytes", 5), 0, 20);
      if (!Write("HTTP/1.1 200 OK\r\n" + Numbered() + "X-Slow: ")) return false;
      // One record a byte: each byte is progress the client can see.
      for (int i = 0; i < bytes; ++i) {
        Pause(gap);
        // Each one-byte Write is a single SSL_write, and so one record.
        if (!Write("s")) return false;
      }
      return Write("\r\nContent-Length: 2\r\n\r\nok");
    }
    return std::nullopt;
  }

  // The decimal value of `name` in the query of `target`, or `fallback`.
  static int NumberParam(const std::string& target, const std::string& name, int fallback) {
    const std::size_t at = target.find(name + "=");
    // The name has to start the target or follow '?' or '&'; in "/p?xgap=1&gap=2" the first "gap="
    // follows 'x', so the fallback is returned.
    if (at == std::string::npos || (at > 0 && target[at - 1] != '?' && target[at - 1] != '&')) {
      return fallback;
    }
    int value = 0;
    std::size_t i = at + name.size() + 1;
    if (i >= target.size() || !std::isdigit(static_cast<unsigned char>(target[i]))) return fallback;
    // Digits stop once value reaches 1000000, so at most seven are read and "gap=99999999" yields
    // 9999999 without int overflow; callers clamp it.
    for (; i < target.size() && std::isdigit(static_cast<unsigned char>(target[i])) &&
           value < 1000000;
         ++i) {
      value = value * 10 + (target[i] - '0');
    }
    return value;
  }

  // Incoming bytes are read and thrown away; the 30 s bound runs from the start and is not reset
  // by them.
  void WaitForClientToGo() {
    const auto since = std::chrono::steady_clock::now();
    char byte;
    while (!stopping_ && std::chrono::steady_clock::now() - since < kMaxIdle) {
      const int rc = SSL_read(ssl_, &byte, 1);
      // A WANT_READ from the 100 ms receive timeout keeps waiting; a close or any other error ends
      // the wait.
      if (rc <= 0 && SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return;
    }
  }

  SSL* const ssl_;
  const int number_;
  const std::atomic<bool>& stopping_;
  const ScriptedPeer::Record& record_;
  // Bytes read but not yet consumed, carried across the requests of one connection.
  std::string in_;
};

class ScriptedPeerImpl final : public ScriptedPeer {
 public:
  ~ScriptedPeerImpl() override {
    // The acceptor is joined first so connections_ stops growing before it is walked; the socket
    // and context are freed last, after no thread can still use them.
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& thread : connections_) thread.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }

  Status Init(X509* cert, EVP_PKEY* key, Record record) {
    record_ = std::move(record);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, key) != 1 ||
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1) {
      // Start drops the peer on failure, and this destructor closes whatever Init had opened;
      // acceptor_ is not yet joinable then.
      return Fail("cannot set up the scripted peer's TLS");
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return Fail("cannot make the scripted peer's socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the system choose one, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return Fail("cannot bind the scripted peer");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set and every step above has succeeded.
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return {};
  }

  int port() const override { return port_; }

 private:
  void AcceptLoop() {
    int count = 0;
    while (!stopping_) {
      pollfd wait{listen_fd_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop see stopping_ even when no client connects.
      if (poll(&wait, 1, 50) != 1) continue;
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Short socket timeouts let each connection look at stopping_.
      const timeval tick{0, 100 * 1000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
      // Connections are numbered from 1 in accept order; this number is the X-Connection value.
      const int number = ++count;
      connections_.emplace_back([this, fd, number] {
        // A write to a client that went away must fail, not end the
        // process (the test programs run this peer in-process).
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        // When SSL_new fails, the socket is closed without any answer.
        SSL* ssl = SSL_new(ctx_);
        if (ssl != nullptr) {
          SSL_set_fd(ssl, fd);
          Connection(ssl, number, stopping_, record_).Serve();
          SSL_free(ssl);
        }
        close(fd);
      });
    }
  }

  std::atomic<bool> stopping_{false};
  Record record_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched only by acceptor_, then the destructor
};

}  // namespace

Result<std::unique_ptr<ScriptedPeer>> ScriptedPeer::Start(X509* cert, EVP_PKEY* key,
                                                          Record record) {
  auto peer = std::make_unique<ScriptedPeerImpl>();
  // On failure the peer goes out of scope here, and its destructor frees what Init had made.
  if (Status s = peer->Init(cert, key, std::move(record)); !s) return std::unexpected(s.error());
  return peer;
}

}  // namespace glent::test_server
