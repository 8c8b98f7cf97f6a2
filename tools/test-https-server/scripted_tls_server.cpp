/*
 * Runs a loopback TLS server that accepts connections on one thread and serves each client on its
 * own thread. Each client thread reads one HTTP request head and writes an answer chosen by the
 * target's path. It then ends the connection the way the query asked: close_notify, a bare close,
 * or a reset. The accept thread starts only once Init has set up ctx_ and fd_. The destructor sets
 * stopping_ first, then joins the accept thread, and only then joins the client threads.
 */
#include "scripted_tls_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace glent::test_server {
namespace {

// A client's request head is a few hundred bytes; a peer that sends more, or
// nothing for this long, is dropped.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr int kSocketTimeoutSeconds = 10;

// The value of `name` in the query of `target`, or "".
std::string Param(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return "";
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Requires '=' right after the name, so "statusx=1" does not match "status". Example: for
    // "/to-end?end=reset&status=503" and "status", "end=reset" is skipped and "503" is returned.
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return "";
}

// True only when a single SSL_write took the whole text; the callers ignore the result.
bool WriteAll(SSL* ssl, const std::string& text) {
  return SSL_write(ssl, text.data(), static_cast<int>(text.size())) ==
         static_cast<int>(text.size());
}

class Impl final : public ScriptedTlsServer {
 public:
  ~Impl() override {
    // The accept loop checks stopping_ at least every 50 ms. Once it is joined, nothing adds to
    // connections_, so the swap and joins see every client thread.
    stopping_ = true;
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mu_);
      connections.swap(connections_);
    }
    for (std::thread& t : connections) t.join();
    if (fd_ >= 0) close(fd_);
    SSL_CTX_free(ctx_);
  }

  Status Init(X509* cert, EVP_PKEY* key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, key) != 1 ||
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1) {
      return Fail("cannot set up the scripted TLS server");
    }
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return Fail("cannot make the scripted server's socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free port, which getsockname then
    // reads back.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return Fail("cannot bind the scripted server");
    }
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return {};
  }

  int port() const override { return port_; }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      pollfd wait{fd_, POLLIN, 0};
      // A timeout or an interrupted poll just goes round again; the 50 ms bound is how fast
      // stopping_ is noticed.
      if (poll(&wait, 1, 50) != 1) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, client] { Serve(client); });
    }
  }

  void Serve(int fd) {
    timeval limit{kSocketTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A bare TCP close is the default ending, also after a failed handshake. Only /to-end with
    // end=notify or end=reset changes it.
    std::string end = "fin";
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      // Reads until the blank line that ends the head, the 64 KiB cap, EOF, an error or the socket
      // timeout; any body is ignored.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      // The target lies between the first two spaces: "GET /to-end?end=fin HTTP/1.1" gives
      // "/to-end?end=fin". A malformed head gives "", which is answered 404.
      const std::size_t first_space = head.find(' ');
      const std::size_t second_space = head.find(' ', first_space + 1);
      const std::string target =
          first_space == std::string::npos || second_space == std::string::npos
              ? std::string()
              : head.substr(first_space + 1, second_space - first_space - 1);
      const std::string path = target.substr(0, target.find('?'));
      if (path == "/to-end") {
        const std::string status =
            Param(target, "status").empty() ? "200" : Param(target, "status");
        end = Param(target, "end");
        WriteAll(ssl, "HTTP/1.1 " + status + " Scripted\r\nContent-Type: text/plain\r\n\r\n" +
                          kToEndBody);
      } else if (path != "/no-answer") {
        WriteAll(ssl, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
      }
    }
    if (end == "notify") {
      SSL_shutdown(ssl);
    } else if (end == "reset") {
      // Long enough for the client to have read the body before the reset
      // comes, so it is the reset that it sees and not lost data.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Linger on with a zero timeout makes close() drop the connection with a TCP reset instead
      // of a FIN.
      linger abort_close{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    }
    // SSL_free sends nothing: without SSL_shutdown no close_notify goes out.
    SSL_free(ssl);
    // A failed handshake or read can leave entries in this thread's OpenSSL error queue; they are
    // dropped here.
    ERR_clear_error();
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
};

}  // namespace

Result<std::unique_ptr<ScriptedTlsServer>> ScriptedTlsServer::Start(X509* cert, EVP_PKEY* key) {
  auto server = std::make_unique<Impl>();
  if (Status s = server->Init(cert, key); !s) return std::unexpected(s.error());
  return server;
}

}  // namespace glent::test_server
