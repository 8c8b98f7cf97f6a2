// ws-loopback-check: shows that the WebSocket stack (Boost.Beast over
// Boost.Asio) builds and runs on this system. A server task accepts one
// WebSocket connection on a loopback port the system picks, checks the
// Origin header the client announces and echoes one text message; the client
// sends a message and expects it back unchanged. Exit status 0 on success,
// 1 with the reason on standard error otherwise.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kOrigin = "http://127.0.0.1";
constexpr const char* kMessage = R"({"id":0,"method":"Target.setDiscoverTargets"})";

// Accepts one connection and echoes one message; returns the failure text.
std::string Serve(tcp::acceptor& acceptor) {
  try {
    asio::io_context io;
    tcp::socket socket(io);
    acceptor.accept(socket);
    websocket::stream<tcp::socket> ws(std::move(socket));
    beast::http::request<beast::http::empty_body> request;
    beast::flat_buffer head;
    beast::http::read(ws.next_layer(), head, request);
    if (request[beast::http::field::origin] != kOrigin) return "server: wrong origin";
    ws.accept(request);
    beast::flat_buffer buffer;
    ws.read(buffer);
    ws.text(true);
    ws.write(buffer.data());
    beast::error_code ec;
    ws.read(buffer, ec);  // the client's close
    return {};
  } catch (const std::exception& e) {
    return std::string("server: ") + e.what();
  }
}

}  // namespace

int main() {
  try {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const unsigned short port = acceptor.local_endpoint().port();
    std::string server_error;
    std::thread server([&] { server_error = Serve(acceptor); });

    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::origin, kOrigin); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/devtools/browser/check");
    ws.text(true);
    ws.write(asio::buffer(std::string(kMessage)));
    beast::flat_buffer buffer;
    ws.read(buffer);
    const std::string echoed = beast::buffers_to_string(buffer.data());
    ws.close(websocket::close_code::normal);
    server.join();
    if (!server_error.empty()) {
      std::fprintf(stderr, "%s\n", server_error.c_str());
      return 1;
    }
    if (echoed != kMessage) {
      std::fprintf(stderr, "echo differs: %s\n", echoed.c_str());
      return 1;
    }
    std::printf("websocket loopback ok\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "client: %s\n", e.what());
    return 1;
  }
}
