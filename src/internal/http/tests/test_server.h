// The loopback HTTPS servers that the HTTP client's contract tests talk to
// (tools/test-https-server). On the host each test program starts its own
// in-process; the Windows test programs under Wine use the servers that a
// ctest fixture started on the host side.
#ifndef GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_
#define GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_

#include <cstddef>
#include <string>

namespace glent::helpers::http_test {

// The one name of the wrong_host server's certificate.
inline constexpr const char* kWrongHostName = "wrong-host.test.invalid";

struct ServerInfo {
  int good = 0;          // certificate for the agent API names, test CA
  int other_ca = 0;      // the same names, another CA
  int wrong_host = 0;    // test CA, a name that no request uses
  int tls11 = 0;         // good certificate, TLS 1.1 only
  int plain = 0;         // plain http
  int chain = 0;         // leaf and intermediate CA sent, test CA the root
  int non_ca_chain = 0;  // as chain, but the certificate in between is no CA
  int self_signed = 0;   // a self-signed leaf for the agent API names
  int silent = 0;        // TCP only: accepts and never says a word
  int scripted = 0;      // good certificate; ends connections as a path says
  std::string ca_pem;
  std::string other_ca_pem;
  std::string intermediate_pem;  // the chain server's intermediate CA
};

// The running servers; a failure to reach them fails the calling test.
const ServerInfo& Servers();

// The peak memory of this process so far, in bytes, as the system counts
// it; ResetPeakMemory starts a new peak where the system allows it (Linux)
// and does nothing elsewhere.
std::size_t PeakMemoryBytes();
void ResetPeakMemory();

}  // namespace glent::helpers::http_test

#endif  // GLENT_INTERNAL_HTTP_TESTS_TEST_SERVER_H_
