// Starts a telemetry send and returns from main while it still runs, the
// way a short-lived program that reported something would. The test that
// runs it checks that the process ends at once, with status 0 and without a
// sanitizer report.
//
//   telemetry_exit_child at-once         returns right after Info
//   telemetry_exit_child hang-osqueryd   returns once the osqueryd stand-in
//                                        (told to hang) has started
//   telemetry_exit_child silent-server   returns once the send has connected
//                                        to a server that never answers,
//                                        i.e. while the TLS handshake waits
//
// The agent API host is redirected to a loopback listener of this program
// that accepts and never writes. On the host, in the two blocking modes, an
// exit handler registered first (so it runs last) also checks that the TLS
// library was not torn down at exit: a send that woke up then would use it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "internal/buildflags/buildflags.h"
#include "internal/http/http_testing.h"
#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"
#include "internal/telemetry/telemetry.h"
#include "platform/fs.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
#endif

namespace {

using namespace std::chrono_literals;

int Fail(const char* why) {
  std::fprintf(stderr, "telemetry_exit_child: %s\n", why);
  return 2;
}

#if !defined(_WIN32)
// Set once the send has certainly initialised the TLS library. Before that
// the check below would itself be the library's first user, racing the
// send's own initialisation.
std::atomic<bool> g_check_tls{false};

void CheckTlsLibraryAtExit() {
  // After the library's own exit-time cleanup it refuses to start again.
  if (g_check_tls && OPENSSL_init_ssl(0, nullptr) == 0) {
    static const char kMessage[] =
        "telemetry_exit_child: the TLS library was cleaned up at exit under a running send\n";
    (void)!write(2, kMessage, sizeof kMessage - 1);
    _exit(3);
  }
}
#endif

// A listener on 127.0.0.1 with a port of the system's choice; 0 on failure.
int Listen(Socket& listener) {
  listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  if (listen(listener, 4) != 0) return 0;
  socklen_t size = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Waits up to `seconds` for a connection and accepts it; false on timeout.
bool AcceptOne(Socket listener, int seconds) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(listener, &ready);
  timeval timeout{seconds, 0};
  if (select(static_cast<int>(listener + 1), &ready, nullptr, nullptr, &timeout) <= 0) return false;
  // Left open: the peer must keep waiting for an answer that never comes.
  return accept(listener, nullptr, nullptr) != static_cast<Socket>(-1);
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (glent::platform::Stat(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  std::atexit(CheckTlsLibraryAtExit);
#else
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("no sockets");
#endif
  if (argc != 2) return Fail("usage: telemetry_exit_child at-once|hang-osqueryd|silent-server");
  const std::string_view mode = argv[1];

  Socket listener;
  const int port = Listen(listener);
  if (port == 0) return Fail("cannot listen");
  glent::helpers::testing::SetConnectTo(glent::regions::OsqueryURL(glent::regions::Region()), port);
  // Never refused by the hourly limit, whatever marker the test left.
  static glent::buildflags::testing::ScopedEnvironment dev("dev");

  glent::telemetry::Init();
  glent::telemetry::Info(nullptr, "exit while sending", {{"mode", std::string(mode)}});

  if (mode == "at-once") return 0;
  if (mode == "hang-osqueryd") {
    if (!WaitForFile("C:\\Program Files\\Glent\\osqueryd.pid", 60s)) {
      return Fail("the osqueryd stand-in did not start");
    }
  } else if (mode == "silent-server") {
    if (!AcceptOne(listener, 60)) return Fail("the send never connected");
  } else {
    return Fail("unknown mode");
  }
  // The client was made (and the TLS library set up) before either.
#if !defined(_WIN32)
  g_check_tls = true;
#endif
  return 0;
}
