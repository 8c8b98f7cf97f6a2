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
//     announce-elsewhere  announce the address in BROWSER_STANDIN_ENDPOINT
//                         (a listener that is not the stand-in's own), then
//                         never end
//     exit-after-attach   end the process right after the attach reply
//     attach-error        answer the attach with an error
//     enable-error        answer "Network.enable" with an error
//     exit-during-startup end the process on the third page command
//     destroy-page        after the window lookup, report another target
//                         destroyed, then the page
//     exit-leaving-helper after the window lookup, start a helper process
//                         that holds the file "standin-helper.lock" open in
//                         the profile folder (--user-data-dir; not shared
//                         on Windows, as a browser's own helpers hold their
//                         files) for a minute, then end at once, as a
//                         browser ends whose helpers linger
//     stay                after the window lookup, start the helper as
//                         above and stay, also once the connection has
//                         closed, as a browser whose window is still open
//                         does
//   BROWSER_STANDIN_READY file to write once the window lookup is answered
//                         (the driver's start-up is then done): the
//                         stand-in's process id, a blank and the helper's
//                         (0 without one)
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;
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

constexpr char kHelperFlag[] = "--standin-helper";

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  out.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                          static_cast<int>(utf8.size()), out.data(),
                                                          static_cast<int>(out.size()))));
  return out;
}
#endif

// The helper: holds the file `path` open for a minute, without standard
// streams, so that only the file and the process tie it to the test.
int RunHelper(const std::string& path) {
#if defined(_WIN32)
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 4;
#else
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return 4;
#endif
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}

bool Exists(const std::string& path) {
#if defined(_WIN32)
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
#endif
}

// The process id of the last helper started.
long helper_pid = 0;

long OwnPid() {
#if defined(_WIN32)
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(::getpid());
#endif
}

// Starts the helper on `profile` and waits (10 s at most) until it holds
// its file.
bool StartHelper(const std::string& profile) {
  const std::string hold = profile + "/standin-helper.lock";
#if defined(_WIN32)
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // No Windows path holds a quote, so quoting each is enough.
  std::wstring line =
      L"\"" + std::wstring(self) + L"\" " + Wide(kHelperFlag) + L" \"" + Wide(hold) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  // No handles of ours: above all not the standard error pipe, which the
  // driver reads to its end.
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  helper_pid = static_cast<long>(pi.dwProcessId);
#else
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No descriptors of ours: above all not the standard error pipe, which
  // the driver reads to its end.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  char flag[sizeof(kHelperFlag)];
  std::memcpy(flag, kHelperFlag, sizeof(kHelperFlag));
  std::string hold_arg = hold;
  char* argv[] = {self, flag, hold_arg.data(), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  helper_pid = static_cast<long>(pid);
#endif
  for (int i = 0; i < 1000; ++i) {
    if (Exists(hold)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Write(websocket::stream<tcp::socket>& ws, const json& message) {
  ws.write(asio::buffer(message.dump()));
}

int Serve(const std::string& mode, const std::string& profile) {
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
    if (ec) {
      // The driver closed the connection.
      if (mode != "stay") return 0;
      while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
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
      if (mode == "stay" && inner_method == "Browser.getWindowForTarget") {
        if (!StartHelper(profile)) Err("browser-standin: the helper did not start\n");
      }
      if (inner_method == "Browser.getWindowForTarget") {
        if (const std::string ready = Env("BROWSER_STANDIN_READY"); !ready.empty()) {
          if (FILE* f = std::fopen(ready.c_str(), "wb")) {
            const std::string pids = std::to_string(OwnPid()) + " " + std::to_string(helper_pid);
            std::fwrite(pids.data(), 1, pids.size(), f);
            std::fclose(f);
          }
        }
      }
      if (mode == "exit-leaving-helper" && inner_method == "Browser.getWindowForTarget") {
        // Without the helper the stand-in stays, and the test sees no end.
        if (StartHelper(profile)) EndNow(0);
        Err("browser-standin: the helper did not start\n");
      }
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
  const std::vector<std::string> args = standin::Arguments(argc, argv);
  if (args.size() == 2 && args[0] == kHelperFlag) return RunHelper(args[1]);
  std::string profile;
  for (const std::string& arg : args) {
    if (arg.starts_with("--user-data-dir=")) profile = arg.substr(std::strlen("--user-data-dir="));
  }
  const std::string args_file = Env("BROWSER_STANDIN_ARGS");
  if (!args_file.empty()) {
    if (FILE* f = std::fopen(args_file.c_str(), "wb")) {
      for (const std::string& arg : args) {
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
  if (mode == "announce-elsewhere") {
    Err("DevTools listening on " + Env("BROWSER_STANDIN_ENDPOINT") + "\r\n");
  }
  if (mode == "hang-before-line" || mode == "announce-elsewhere") {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  try {
    return Serve(mode, profile);
  } catch (const std::exception& e) {
    Err(std::string("browser-standin: ") + e.what() + "\n");
    return 1;
  }
}
