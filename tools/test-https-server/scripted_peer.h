// A TLS peer that writes HTTP/1.1 by hand, for the answers and misdeeds that
// an ordinary server library does not produce. It serves the good
// certificate; routes (the path of the request, before any '?'):
//   /scripted/hello            200 "hello"
//   /scripted/101              101 Switching Protocols, and then HTTP again on
//                              the same connection (so a client that wrongly
//                              reuses it is seen doing so)
//   /scripted/te-cl            200 framed both by chunks and by a Content-Length
//   /scripted/close-after-read the first request of a connection as hello;
//                              a later one is read whole and the connection
//                              then closed without an answer
//   /scripted/stall-after-read as close-after-read, but a later request is
//                              read whole and then met with silence until the
//                              client goes (at most 30 s)
//   /scripted/interim-flood?head=N
//                              a 100 head of N bytes (empty line included),
//                              then header lines without end, until the
//                              client goes or 64 MiB have gone out
//   /scripted/relay-trickle?gap_ms=G
//                              hello, its TLS records sent one TCP byte every
//                              G ms (default 50), as a relay on the path that
//                              holds no keys could
//   /scripted/record-trickle?gap_ms=G
//                              hello, each byte a TLS record of its own, one
//                              every G ms (default 300): slow but live
//   /scripted/interim-many?heads=N&size=S
//                              N 100 heads of S bytes each (empty line
//                              included), then hello
// Odd answers, each sent whole unless said otherwise:
//   /scripted/huge-length      200 with a Content-Length too large for any
//                              integer, 20,000 bytes of body, then a bare TCP
//                              close (no close_notify)
//   /scripted/two-lengths      200 with two Content-Length fields, 5 and 7,
//                              and 7 bytes of body
//   /scripted/trailer-location a chunked 302 whose Location comes only as a
//                              trailer (to /scripted/hello?from-trailer)
//   /scripted/trailer-status   a chunked 200 "whole" with a trailer line
//                              "HTTP/1.1 500: Trailer" and X-Trailer
//   /scripted/escape-location  a 302 whose Location holds terminal escapes
//                              (ESC[2K ESC[1A ESC[32m "SUCCESS: all checks
//                              passed" ESC[0m)
//   /scripted/unasked-answer   200 "hello", then 100 ms later, unasked, a
//                              second answer (200 "unasked", X-Unasked) on
//                              the idle connection, and once it has gone out
//                              the request reported again with
//                              "unasked_sent": true
//   /scripted/slow-head?bytes=N&gap=MS
//                              a head whose X-Slow value comes one byte a TLS
//                              record every MS ms (default 5 bytes, 300 ms),
//                              then 200 "ok"
// Every answer carries X-Connection: the number of its connection, counted
// from 1 in the order of acceptance. Each request is reported to `record`
// once it has been read whole (the flood's once it has ended, with the
// bytes it got out as "flood_sent").
// Host only: OpenSSL on a plain socket.
#ifndef GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_PEER_H_
#define GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_PEER_H_

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace glent::test_server {

class ScriptedPeer {
 public:
  // What /echo tells of a request: server, method, target, headers, body,
  // and here also "connection" and "sni" (the server name the client sent,
  // "" for none).
  using Record = std::function<void(nlohmann::json request)>;

  // Listens on 127.0.0.1 with a port of the system's choice.
  static Result<std::unique_ptr<ScriptedPeer>> Start(X509* cert, EVP_PKEY* key, Record record);
  // Stops: ends every connection and waits for its thread.
  virtual ~ScriptedPeer() = default;

  virtual int port() const = 0;
};

}  // namespace glent::test_server

#endif  // GLENT_TOOLS_TEST_HTTPS_SERVER_SCRIPTED_PEER_H_
