// A DevTools peer on loopback for the session tests: accepts one WebSocket
// connection and runs a script against it on a thread of its own, for what
// a real browser will not do on demand (wrong sessions, duplicate replies,
// dropped sockets).
#ifndef GLENT_APPWINDOW_TESTS_SCRIPTED_PEER_H_
#define GLENT_APPWINDOW_TESTS_SCRIPTED_PEER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace glent::appwindow::testing {

class PeerConnection {
 public:
  explicit PeerConnection(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws)
      : ws_(ws) {}
  // The next message as JSON; nullopt once the driver has closed.
  std::optional<nlohmann::json> Read() {
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
  }
  void Write(const nlohmann::json& message) { WriteText(message.dump()); }
  void WriteText(const std::string& text) {
    boost::beast::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
  }
  // A page message inside "Target.receivedMessageFromTarget".
  void WritePage(const std::string& session, const nlohmann::json& page) {
    Write({{"method", "Target.receivedMessageFromTarget"},
           {"params", {{"sessionId", session}, {"message", page.dump()}}}});
  }
  // Bytes that arrived and were not read yet: nonzero once the driver has
  // begun to write, even a message the peer leaves unread.
  std::size_t Unread() {
    boost::beast::error_code ec;
    return ws_.next_layer().available(ec);
  }
  // Drops the connection without a closing handshake.
  void Drop() {
    boost::beast::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }

 private:
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;

  explicit ScriptedPeer(Script script)
      : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    // A small fixed receive buffer (the accepted socket takes it over): with
    // the kernel's autotuning a peer that reads nothing could take in many
    // MiB, and a test that needs a sender stuck in its write could not get
    // one.
    boost::beast::error_code ignored;
    acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(64 * 1024), ignored);
    thread_ = std::thread([this, script = std::move(script)] {
      boost::asio::ip::tcp::socket socket(io_);
      boost::beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
      boost::beast::websocket::response_type response;
      ws.accept(ec);
      if (ec) return;
      ws.text(true);
      PeerConnection connection(ws);
      script(connection);
      // Wait for the driver to close, so the script's last writes arrive.
      while (connection.Read()) {
      }
    });
  }
  ~ScriptedPeer() {
    boost::beast::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }

  std::string Url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
           "/devtools/browser/peer";
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace glent::appwindow::testing

#endif  // GLENT_APPWINDOW_TESTS_SCRIPTED_PEER_H_
