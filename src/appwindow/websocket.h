// A WebSocket client connection for the DevTools protocol: text messages,
// whole, one reader and any number of writers at a time. The transport
// (Boost.Beast over Boost.Asio) stays behind this header.
#ifndef GLENT_APPWINDOW_WEBSOCKET_H_
#define GLENT_APPWINDOW_WEBSOCKET_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace glent::appwindow {

// The largest message Read accepts; a longer one fails the read.
inline constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;

class WebSocket {
 public:
  // Connects to a "ws://host:port/path" address (an IP literal on the
  // loopback interface) and completes the opening handshake, announcing
  // `origin` and no sub-protocol. Fails with kDeadlineExceeded when the
  // connect and the handshake have not both completed by `deadline`.
  static Result<std::unique_ptr<WebSocket>> Dial(std::string_view url, std::string_view origin,
                                                 std::chrono::steady_clock::time_point deadline =
                                                     std::chrono::steady_clock::time_point::max());

  virtual ~WebSocket() = default;
  // Sends `text` as one text message. Safe from several threads at once:
  // messages are written whole, one after the other.
  virtual Status Write(std::string_view text) = 0;
  // The next message (text or binary) as bytes. One reader at a time. Fails
  // once the connection has closed or failed, and for a message over
  // kMaxMessageBytes.
  virtual Result<std::string> Read() = 0;
  // Closes the connection; a Read or Write in progress fails at once.
  // Idempotent.
  virtual Status Close() = 0;
};

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_WEBSOCKET_H_
