// WebSocket over Boost.Beast. Every operation on the stream runs on one
// I/O thread (an io_context of the connection's own), because a Beast
// stream is not safe to use from several threads, while the protocol needs
// a reader task and writers on other tasks at once. Callers post an
// asynchronous operation and wait for its completion; writes queue behind a
// mutex, so at most one read and one write are ever outstanding, which is
// what Beast allows.
#include "appwindow/websocket.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace glent::appwindow {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsAddress {
  std::string host;  // without brackets
  std::string port;
  std::string target;
};

// "ws://host:port/path"; the DevTools endpoint always names a port.
Result<WsAddress> ParseAddress(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (!url.starts_with(kScheme)) return Fail("websocket: not a ws:// address");
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  WsAddress out;
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::size_t colon;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("websocket: malformed host");
    out.host = std::string(authority.substr(1, close - 1));
    colon = close + 1;
    if (colon >= authority.size() || authority[colon] != ':') {
      return Fail("websocket: address without a port");
    }
  } else {
    colon = authority.rfind(':');
    if (colon == std::string_view::npos) return Fail("websocket: address without a port");
    out.host = std::string(authority.substr(0, colon));
  }
  out.port = std::string(authority.substr(colon + 1));
  unsigned port = 0;
  auto [end, ec] = std::from_chars(out.port.data(), out.port.data() + out.port.size(), port);
  if (ec != std::errc() || end != out.port.data() + out.port.size() || port == 0 || port > 65535) {
    return Fail("websocket: malformed port");
  }
  return out;
}

// The DevTools endpoint gives full control over the browser and speaks
// plain text: only a loopback peer is acceptable.
bool IsLoopback(const tcp::endpoint& endpoint) { return endpoint.address().is_loopback(); }

Error FromBoost(std::string_view what, const beast::error_code& ec) {
  return Error(StrFormat("websocket: %.*s: %s", static_cast<int>(what.size()), what.data(),
                         ec.message().c_str()));
}

class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket() : work_(asio::make_work_guard(io_)), ws_(io_) {}

  ~BeastWebSocket() override {
    (void)Close();
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Connects and completes the opening handshake by `deadline`. A peer
  // that accepts and then never answers would otherwise hold the caller for
  // as long as it likes: the listener need not be the browser's own, so
  // ending the browser does not end it.
  Status Connect(const WsAddress& address, std::string_view origin,
                 std::chrono::steady_clock::time_point deadline) {
    // Before the I/O thread starts, the stream belongs to this thread.
    beast::error_code ec;
    // The browser announces an IP literal; taking only those keeps name
    // lookup, which has no bound of ours, out of the way.
    tcp::resolver resolver(io_);
    const tcp::resolver::results_type endpoints =
        resolver.resolve(address.host, address.port,
                         tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
    if (ec) return Fail(FromBoost("resolve", ec));
    tcp::endpoint chosen;
    bool found = false;
    for (const auto& entry : endpoints) {
      if (IsLoopback(entry.endpoint())) {
        chosen = entry.endpoint();
        found = true;
        break;
      }
    }
    if (!found) return Fail("websocket: the DevTools address is not on the loopback interface");
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    const std::string origin_text(origin);
    ws_.set_option(websocket::stream_base::decorator([origin_text](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin_text);
    }));
    const std::string host = (address.host.find(':') != std::string::npos)
                                 ? "[" + address.host + "]:" + address.port
                                 : address.host + ":" + address.port;

    // The connect and the handshake run here, on this thread, as
    // asynchronous operations beside a timer that closes the socket at the
    // deadline, which ends whichever of them is outstanding.
    bool finished = false;
    bool timer_ran = false;
    bool timed_out = false;
    beast::error_code outcome;
    asio::steady_timer timer(io_);
    timer.expires_at(deadline);
    timer.async_wait([&](const beast::error_code& waited) {
      timer_ran = true;
      if (waited || finished) return;
      timed_out = true;
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
    });
    auto finish = [&](const beast::error_code& result) {
      finished = true;
      outcome = result;
      timer.cancel();
    };
    ws_.next_layer().async_connect(chosen, [&](const beast::error_code& connected) {
      if (connected) return finish(connected);
      beast::error_code ignored;
      // Small request and reply messages: no Nagle delay.
      ws_.next_layer().set_option(tcp::no_delay(true), ignored);
      ws_.async_handshake(host, address.target,
                          [&](const beast::error_code& shaken) { finish(shaken); });
    });
    // The work guard keeps run_one from returning for lack of work; the
    // loop ends once both the operations and the timer's handler have run,
    // as they refer to this frame.
    while (!(finished && timer_ran)) {
      if (io_.run_one() == 0) break;
    }
    if (timed_out) {
      return Fail("websocket: the DevTools endpoint did not complete the handshake in time",
                  ErrorKind::kDeadlineExceeded);
    }
    if (outcome) return Fail(FromBoost("handshake", outcome));
    ws_.text(true);
    try {
      thread_ = std::thread([this] { io_.run(); });
    } catch (const std::exception& e) {
      return Fail(StrFormat("websocket: cannot start its thread: %s", e.what()));
    }
    return {};
  }

  Status Write(std::string_view text) override {
    std::lock_guard write_lock(write_mu_);
    std::promise<beast::error_code> done;
    std::future<beast::error_code> result = done.get_future();
    asio::post(io_, [this, text, &done] {
      if (closed_) {
        done.set_value(asio::error::operation_aborted);
        return;
      }
      ws_.async_write(asio::buffer(text.data(), text.size()),
                      [&done](beast::error_code ec, std::size_t) { done.set_value(ec); });
    });
    if (beast::error_code ec = result.get()) return Fail(FromBoost("write", ec));
    return {};
  }

  Result<std::string> Read() override {
    std::lock_guard read_lock(read_mu_);
    std::promise<beast::error_code> done;
    std::future<beast::error_code> result = done.get_future();
    read_buffer_.clear();
    asio::post(io_, [this, &done] {
      if (closed_) {
        done.set_value(asio::error::operation_aborted);
        return;
      }
      ws_.async_read(read_buffer_,
                     [&done](beast::error_code ec, std::size_t) { done.set_value(ec); });
    });
    if (beast::error_code ec = result.get()) return Fail(FromBoost("read", ec));
    std::string message = beast::buffers_to_string(read_buffer_.data());
    read_buffer_.clear();
    return message;
  }

  Status Close() override {
    if (!thread_.joinable()) {
      // Never connected, or the thread never started: nothing runs on the
      // stream, so this thread may touch it.
      std::lock_guard lock(close_mu_);
      if (closed_) return {};
      closed_ = true;
      beast::error_code ec;
      if (ws_.next_layer().is_open()) ws_.next_layer().close(ec);
      if (ec) return Fail(FromBoost("close", ec));
      return {};
    }
    std::lock_guard lock(close_mu_);
    std::promise<beast::error_code> done;
    std::future<beast::error_code> result = done.get_future();
    asio::post(io_, [this, &done] {
      beast::error_code ec;
      if (!closed_) {
        closed_ = true;
        // Closing the socket cancels the outstanding read and write; a
        // closing handshake would wait on a peer that may be gone.
        if (ws_.next_layer().is_open()) ws_.next_layer().close(ec);
      }
      done.set_value(ec);
    });
    if (beast::error_code ec = result.get()) return Fail(FromBoost("close", ec));
    return {};
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer read_buffer_;  // used by the one reader
  bool closed_ = false;             // on the I/O thread once it runs
  std::mutex read_mu_;
  std::mutex write_mu_;
  std::mutex close_mu_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<WebSocket>> WebSocket::Dial(std::string_view url, std::string_view origin,
                                                   std::chrono::steady_clock::time_point deadline) {
  Result<WsAddress> address = ParseAddress(url);
  if (!address) return Fail(address.error());
  try {
    auto ws = std::make_unique<BeastWebSocket>();
    if (Status connected = ws->Connect(*address, origin, deadline); !connected) {
      return Fail(connected.error());
    }
    return std::unique_ptr<WebSocket>(std::move(ws));
  } catch (const std::exception& e) {
    return Fail(StrFormat("websocket: %s", e.what()));
  }
}

}  // namespace glent::appwindow
