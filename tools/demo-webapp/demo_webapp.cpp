// glent-demo-webapp: a small local stand-in of the web application for
// `make demo`. It serves the registration page that enrollui opens, over
// HTTPS on loopback, with a certificate that the demo made for the web
// application's host name.
//
//   glent-demo-webapp --cert FILE --key FILE --dir DIR [--idle-exit SECONDS]
//
// Routes:
//   GET /agent/register?uuid=U   an HTML page that shows the device UUID U
//   anything else                404
//
// Writes DIR/port (the port it listens on, written once it listens) and
// DIR/pid, and appends one line per request to DIR/requests.log: the method
// and the target, with control characters shown as \xNN so that a line
// feed in the UUID stays visible on one line. Runs until SIGTERM or SIGINT,
// or until no request has come for --idle-exit seconds (default 900), so
// that a forgotten server ends.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Requests are small (a GET with a short query); anything larger is not
// the browser asking for the page.
constexpr std::size_t kMaxPayload = 64 * 1024;
constexpr time_t kReadTimeoutSeconds = 5;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// The UUID comes from the query string: it is shown as text, never as markup.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One log line per request: control bytes and backslashes escaped.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string RegisterPage(std::string_view uuid) {
  const std::string shown = HtmlEscape(uuid);
  return R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Glent: register this device</title>
<style>
  body { font-family: sans-serif; margin: 0; background: #f4f6fa; color: #1d2733; }
  header { background: #1f4e8c; color: white; padding: 18px 28px; font-size: 22px; }
  main { padding: 28px; }
  .card { background: white; border-radius: 8px; padding: 22px 26px;
          box-shadow: 0 1px 4px rgba(0,0,0,.15); }
  code { display: block; margin: 10px 0 18px; padding: 10px; background: #eef1f6;
         font-size: 18px; word-break: break-all; }
  button { font-size: 16px; padding: 8px 18px; }
  .note { color: #5b6675; font-size: 13px; margin-top: 22px; }
</style>
</head>
<body>
<header>Glent</header>
<main>
<div class="card">
<h2>Register this device</h2>
<p>Sign in to finish registering the device with this UUID:</p>
<code id="uuid">)html" +
         shown + R"html(</code>
<button onclick="window.close()">Close</button>
</div>
<p class="note">Local stand-in of the web application, served by make demo.</p>
</main>
</body>
</html>
)html";
}

int Usage() {
  std::fprintf(stderr,
               "usage: glent-demo-webapp --cert FILE --key FILE --dir DIR [--idle-exit SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cert;
  std::string key;
  std::string dir;
  double idle_exit = 900;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--cert") {
      cert = value;
    } else if (arg == "--key") {
      key = value;
    } else if (arg == "--dir") {
      dir = value;
    } else if (arg == "--idle-exit") {
      idle_exit = std::atof(value.c_str());
    } else {
      return Usage();
    }
  }
  if (cert.empty() || key.empty() || dir.empty()) return Usage();

  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and only sigtimedwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "glent-demo-webapp: cannot load %s and %s\n", cert.c_str(), key.c_str());
    return 1;
  }
  server.set_payload_max_length(kMaxPayload);
  server.set_read_timeout(kReadTimeoutSeconds, 0);
  server.set_tcp_nodelay(true);

  std::atomic<std::int64_t> last_request_ms{NowMs()};
  std::mutex log_mu;
  std::ofstream log(dir + "/requests.log", std::ios::app);
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    last_request_ms = NowMs();
    std::lock_guard lock(log_mu);
    log << req.method << ' ' << Printable(req.target) << ' ' << res.status << '\n' << std::flush;
  });
  server.Get("/agent/register", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(RegisterPage(req.get_param_value("uuid")), "text/html; charset=utf-8");
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "glent-demo-webapp: cannot bind a loopback port\n");
    return 1;
  }
  std::thread listener([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running() || !WriteFileAtomically(dir + "/pid", std::to_string(getpid()) + "\n") ||
      !WriteFileAtomically(dir + "/port", std::to_string(port) + "\n")) {
    std::fprintf(stderr, "glent-demo-webapp: cannot write to %s\n", dir.c_str());
    server.stop();
    listener.join();
    return 1;
  }

  const timespec tick{1, 0};
  while (static_cast<double>(NowMs() - last_request_ms.load()) / 1000.0 < idle_exit) {
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  server.stop();
  listener.join();
  std::remove((dir + "/port").c_str());
  std::remove((dir + "/pid").c_str());
  return 0;
}
