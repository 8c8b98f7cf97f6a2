// The host side: one set of servers per test program, started on first use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "internal/http/tests/test_server.h"
#include "internal/regions/endpoints.h"
#include "test_https_server.h"

namespace glent::helpers::http_test {

const ServerInfo& Servers() {
  static const ServerInfo info = [] {
    test_server::Options options;
    options.wrong_name = kWrongHostName;
    for (const char* name : {"", "us", "eu", "aus"}) {
      options.names.push_back(regions::OsqueryURL(*regions::FromString(name)));
    }
    auto started = test_server::Servers::Start(options);
    if (!started) {
      ADD_FAILURE() << "cannot start the test servers: " << started.error().message();
      std::abort();
    }
    // Lives until the program ends; the servers' threads run until then.
    static std::unique_ptr<test_server::Servers> servers = std::move(*started);
    const test_server::Ports& ports = servers->ports();
    return ServerInfo{ports.good,
                      ports.other_ca,
                      ports.wrong_host,
                      ports.tls11,
                      ports.plain,
                      ports.chain,
                      ports.non_ca_chain,
                      ports.self_signed,
                      ports.silent,
                      ports.scripted,
                      servers->ca_pem(),
                      servers->other_ca_pem(),
                      servers->intermediate_pem()};
  }();
  return info;
}

std::size_t PeakMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void ResetPeakMemory() {
  // "5" resets the peak resident set size (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
}

namespace {

// The TLS 1.1 server must really speak TLS 1.1; otherwise the client's
// refusal of it would prove nothing. (The client under test cannot show
// this: it refuses TLS 1.1 by design.)
TEST(HttpTestServerTest, Tls11ServerCompletesATls11Handshake) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(Servers().tls11));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  EXPECT_EQ(SSL_connect(ssl), 1);
  EXPECT_EQ(SSL_version(ssl), TLS1_1_VERSION);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
}

}  // namespace

}  // namespace glent::helpers::http_test
