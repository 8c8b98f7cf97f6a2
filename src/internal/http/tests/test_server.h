// The loopback HTTPS servers that the HTTP client's contract tests talk to
// (tools/test-https-server). On the host each test program starts its own
// in-process; the Windows test programs under Wine use the servers that a
// ctest fixture started on the host side.
#ifndef GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_
#define GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_

#include <string>

namespace glent::helpers::http_test {

// The one name of the wrong_host server's certificate.
inline constexpr const char* kWrongHostName = "wrong-host.test.invalid";

struct ServerInfo {
  int good = 0;        // certificate for the agent API names, test CA
  int other_ca = 0;    // the same names, another CA
  int wrong_host = 0;  // test CA, a name that no request uses
  int tls11 = 0;       // good certificate, TLS 1.1 only
  int plain = 0;       // plain http
  std::string ca_pem;
  std::string other_ca_pem;
};

// The running servers; a failure to reach them fails the calling test.
const ServerInfo& Servers();

// True where a request cancelled by a failed certificate check may still
// have been written to the connection. Wine's WinHTTP writes a request even
// when its handle is closed in the SENDING_REQUEST notification (Windows
// cancels it there); the request fails either way.
bool CancelledRequestsMayBeSent();

// True where clients may share connections: Wine's WinHTTP keeps one pool
// for the whole process (Windows keeps one per session). The certificate
// check runs on every request, so trust stays per client either way.
bool ConnectionsMayBeSharedAcrossClients();

}  // namespace glent::helpers::http_test

#endif  // GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_
