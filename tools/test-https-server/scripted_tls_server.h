// A loopback TLS server written directly on OpenSSL, for the endings of a
// connection that an HTTP library never produces on purpose. It reads one
// request head and answers by its path:
//   /to-end?end=E&status=N  status N (default 200), no Content-Length and
//                           no chunking, so the body runs to the end of the
//                           connection; E says how the connection ends:
//                           notify  TLS close_notify, then the TCP close;
//                           fin     a bare TCP close, no close_notify;
//                           reset   a TCP reset, no close_notify
//   /no-answer              closes (bare TCP close) without a word
//   anything else           404 with a Content-Length body
// Host only.
#ifndef GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_TLS_SERVER_H_
#define GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_TLS_SERVER_H_

#include <openssl/ssl.h>

#include <memory>

#include "base/error.h"

namespace glent::test_server {

// The text of every /to-end body.
inline constexpr const char* kToEndBody = "this body runs to the end of the connection";

class ScriptedTlsServer {
 public:
  // Listens on 127.0.0.1 at a port of the system's choice, with `cert` and
  // `key` (the caller keeps them alive while the server runs).
  static Result<std::unique_ptr<ScriptedTlsServer>> Start(X509* cert, EVP_PKEY* key);
  virtual ~ScriptedTlsServer() = default;
  virtual int port() const = 0;
};

}  // namespace glent::test_server

#endif  // GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_TLS_SERVER_H_
