// browser-standin: a stand-in for a Chromium-family browser, for the window
// driver's tests on both builds (real Chromium runs only on the host). It
// announces a DevTools endpoint on standard error as the browser does and
// serves one DevTools connection with the replies and events the driver's
// start-up expects: a page target "PAGE1", the session "S1", empty results
// for the start-up commands and window 42 for the window lookup.
//
// Environment:
//   BROWSER_STANDIN_ARGS  file to write the arguments to, one a line as
//                         lower-case hex of their UTF-8 bytes
//   BROWSER_STANDIN_MODE  how to behave (default "serve"):
//     serve               serve until the connection closes, then exit 0
//     exit-before-line    write a line that is not the announcement, exit 3
//     partial-line        write the announcement without its line feed, exit 0
//     hang-before-line    write nothing and never end
//     exit-after-attach   end the process right after the attach reply
//     attach-error        answer the attach with an error
//     enable-error        answer "Network.enable" with an error
//     exit-during-startup end the process on the third page command
//     destroy-page        after the window lookup, report another target
//                         destroyed, then the page
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/hex_arguments.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void Err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void EndNow(int status) {
  std::fflush(stderr);
  std::_Exit(status);
}

void Write(websocket::stream<tcp::socket>& ws, const json& message) {
  ws.write(asio::buffer(message.dump()));
}

int Serve(const std::string& mode) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Err("[0101/000000.000000:ERROR:standin] noise before the announcement\n");
  if (mode == "partial-line") {
    Err("DevTools listening on ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
        "/devtools/browser/standin");
    return 0;
  }
  Err("DevTools listening on ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
      "/devtools/browser/standin\r\n");
  Err("noise after the announcement\n");
  tcp::socket socket(io);
  acceptor.accept(socket);
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.accept();
  ws.text(true);
  int page_commands = 0;
  while (true) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return 0;  // the driver closed the connection
    const json request = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (request.is_discarded()) continue;
    const std::string method = request.value("method", "");
    const json id = request.value("id", json(-1));
    if (method == "Target.setDiscoverTargets") {
      Write(ws, {{"id", id}, {"result", json::object()}});
      Write(ws, {{"method", "Target.targetCreated"},
                 {"params", {{"targetInfo", {{"type", "browser"}, {"targetId", "BROWSER"}}}}}});
      Write(ws, {{"method", "Target.targetCreated"},
                 {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "PAGE1"}}}}}});
    } else if (method == "Target.attachToTarget") {
      Write(ws, {{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S1"}}}});
      if (mode == "attach-error") {
        Write(ws, {{"id", id}, {"error", {{"code", -32602}, {"message", "No target"}}}});
        continue;
      }
      Write(ws, {{"id", id}, {"result", {{"sessionId", "S1"}}}});
      if (mode == "exit-after-attach") EndNow(0);
    } else if (method == "Target.sendMessageToTarget") {
      ++page_commands;
      if (mode == "exit-during-startup" && page_commands == 3) EndNow(0);
      const json params = request.value("params", json::object());
      const json inner = json::parse(params.value("message", ""), nullptr, false);
      if (inner.is_discarded()) continue;
      const std::string inner_method = inner.value("method", "");
      json reply = {{"id", inner.value("id", json(-1))}, {"result", json::object()}};
      if (inner_method == "Browser.getWindowForTarget") {
        reply["result"] = {{"windowId", 42},
                           {"bounds",
                            {{"left", 0},
                             {"top", 0},
                             {"width", 800},
                             {"height", 600},
                             {"windowState", "normal"}}}};
      } else if (mode == "enable-error" && inner_method == "Network.enable") {
        reply = {{"id", inner.value("id", json(-1))},
                 {"error", {{"code", -32000}, {"message", "Network.enable refused"}}}};
      }
      Write(ws, {{"id", id}, {"result", json::object()}});
      Write(ws, {{"method", "Target.receivedMessageFromTarget"},
                 {"params", {{"sessionId", "S1"}, {"message", reply.dump()}}}});
      if (mode == "destroy-page" && inner_method == "Browser.getWindowForTarget") {
        Write(ws, {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "OTHER"}}}});
        Write(ws, {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "PAGE1"}}}});
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The browser writes its line ends itself; text mode would double the
  // carriage return.
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string args_file = Env("BROWSER_STANDIN_ARGS");
  if (!args_file.empty()) {
    if (FILE* f = std::fopen(args_file.c_str(), "wb")) {
      for (const std::string& arg : standin::Arguments(argc, argv)) {
        const std::string line = standin::Hex(arg) + "\n";
        std::fwrite(line.data(), 1, line.size(), f);
      }
      std::fclose(f);
    }
  }
  std::string mode = Env("BROWSER_STANDIN_MODE");
  if (mode.empty()) mode = "serve";
  if (mode == "exit-before-line") {
    Err("[0101/000000.000000:ERROR:standin] failed to start\n");
    return 3;
  }
  if (mode == "hang-before-line") {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  try {
    return Serve(mode);
  } catch (const std::exception& e) {
    Err(std::string("browser-standin: ") + e.what() + "\n");
    return 1;
  }
}
