// The host side: one set of servers per test program, started on first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "internal/helpers/tests/http_test_server.h"
#include "internal/regions/endpoints.h"
#include "test_https_server.h"

namespace glent::helpers::http_test {

const ServerInfo& Servers() {
  static const ServerInfo info = [] {
    test_server::Options options;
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
    return ServerInfo{ports.good,  ports.other_ca,    ports.wrong_host,       ports.tls11,
                      ports.plain, servers->ca_pem(), servers->other_ca_pem()};
  }();
  return info;
}

bool CancelledRequestsMayBeSent() { return false; }

bool ConnectionsMayBeSharedAcrossClients() { return false; }

}  // namespace glent::helpers::http_test
