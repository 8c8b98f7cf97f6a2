// A set of loopback HTTPS servers for the HTTP client's tests and
// benchmarks, with certificates made for the run:
//   good       certificate for the agent API names, issued by the test CA;
//   other_ca   the same names, issued by another CA that no bundle holds;
//   wrong_host issued by the test CA for a name that no request uses;
//   tls11      the good certificate, but TLS 1.1 only;
//   plain      plain http, the target of a redirect that must be refused;
//   chain      the agent API names, issued by an intermediate CA that the
//              test CA issued; sends the leaf and the intermediate;
//   non_ca_chain  the same, but the certificate between the leaf and the
//              test CA is not a CA (basic constraints CA:FALSE);
//   self_signed  a self-signed certificate for the agent API names;
//   silent     plain TCP: accepts connections and never sends a byte;
//   scripted   the good certificate, but a server of its own that ends
//              connections in ways an HTTP library does not (see
//              scripted_tls_server.h).
// Every HTTP server answers the same routes (see test_https_server.cpp).
// Host only: cpp-httplib with OpenSSL.
#ifndef GLENT_TOOLS_TEST_HTTPS_SERVER_TEST_HTTPS_SERVER_H_
#define GLENT_TOOLS_TEST_HTTPS_SERVER_TEST_HTTPS_SERVER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace glent::test_server {

struct Options {
  // DNS names the good certificate carries ("localhost" and 127.0.0.1 are
  // always added).
  std::vector<std::string> names;
  // The one name of the wrong_host certificate.
  std::string wrong_name = "wrong-host.test.invalid";
  // A CA of the caller's (PEM certificate and private key) to issue the
  // good and wrong_host certificates with; a test CA is made when empty.
  std::string ca_cert_pem;
  std::string ca_key_pem;
};

struct Ports {
  int good = 0;
  int other_ca = 0;
  int wrong_host = 0;
  int tls11 = 0;
  int plain = 0;
  int chain = 0;
  int non_ca_chain = 0;
  int self_signed = 0;
  int silent = 0;
  int scripted = 0;
};

class Servers {
 public:
  // Makes the certificates and starts every server on 127.0.0.1 with a
  // port of the system's choice.
  static Result<std::unique_ptr<Servers>> Start(const Options& options);
  virtual ~Servers() = default;

  virtual const Ports& ports() const = 0;
  // PEM text of the test CA and of the other CA.
  virtual const std::string& ca_pem() const = 0;
  virtual const std::string& other_ca_pem() const = 0;
  // PEM text of the intermediate CA of the chain server.
  virtual const std::string& intermediate_pem() const = 0;
  // "key=value" lines: the ports, for test programs in another process.
  virtual std::string StateText() const = 0;
  // Seconds since any server last received a request.
  virtual double IdleSeconds() const = 0;

  // The answer every server gives to GET `path` (the agent API's "/",
  // "/target", "/doctor") from now on, before any other route. Until one is
  // set, "/" answers 200 "ok" and the others 404.
  virtual void SetAnswer(const std::string& path, int status, const std::string& body) = 0;
  // The requests (as /echo describes them) whose path is `path`, oldest
  // first, as a JSON array text.
  virtual std::string RequestsTo(const std::string& path) const = 0;
};

}  // namespace glent::test_server

#endif  // GLENT_TOOLS_TEST_HTTPS_SERVER_TEST_HTTPS_SERVER_H_
