// Service control wrapper for the host, speaking to the glent-scm stand-in.
//
// glent-scm starts the service with one end of a socket pair, named by its
// descriptor number in GLENT_SCM_FD. Lines on it:
//   glent-scm -> service  "control CODE"         a control request
//   service -> glent-scm  "ack"                  the handler has taken it
//                         "status S A C W P E X" a status report (the seven
//                                                SERVICE_STATUS members)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/env.h"
#include "platform/registry.h"
#include "platform/service.h"

namespace glent::platform {

namespace {

constexpr std::string_view kScmVariable = "GLENT_SCM_FD";
// A control line is "control " and a number; anything longer is not from
// glent-scm and ends the connection.
constexpr size_t kMaxLine = 64;

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() { ::close(fd_); }

  void WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(write_mu_);
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // glent-scm has gone; nothing left to tell it
      done += static_cast<size_t>(n);
    }
  }

  // One line without its break; false at end of stream, on an error or on
  // an overlong line.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      char c;
      const ssize_t n = ::read(fd_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      if (line.size() >= kMaxLine) return false;
      line.push_back(c);
    }
  }

  void ShutDown() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  std::mutex write_mu_;
};

std::string StatusLine(const ServiceStatus& s) {
  return "status " + std::to_string(s.state) + " " + std::to_string(s.accepts) + " " +
         std::to_string(s.checkpoint) + " " + std::to_string(s.wait_hint) + " " +
         std::to_string(s.process_id) + " " + std::to_string(s.win32_exit_code) + " " +
         std::to_string(s.service_exit_code);
}

}  // namespace

void RestrictDllSearchToSystemFolder() {}

Status RunService(std::string_view name, ServiceHandler& handler) {
  // The same text as Windows gives a service program run from a console.
  static constexpr char kNoController[] =
      "The service process could not connect to the service controller.";
  const std::optional<std::string> fd_text = GetEnv(kScmVariable);
  int fd = -1;
  if (!fd_text || fd_text->empty() ||
      std::from_chars(fd_text->data(), fd_text->data() + fd_text->size(), fd).ec != std::errc() ||
      fd < 3 || ::fcntl(fd, F_GETFD) < 0) {
    return Fail(kNoController);
  }
  // Children must neither inherit the channel nor think they are services.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  SetEnv(kScmVariable, std::nullopt);
  Connection conn(fd);

  Channel<ChangeRequest> requests;
  Channel<ServiceStatus> status;
  // The last status the handler reported. It is recorded as the handler's
  // report is taken, before its send returns, and copied into a request as
  // the handler takes the request: a request always carries the status the
  // handler reported last, however long it waited to be taken.
  std::mutex last_mu;
  ServiceStatus last;
  status.SetHandOverHook([&](ServiceStatus& s) {
    std::lock_guard<std::mutex> lock(last_mu);
    last = s;
  });
  requests.SetHandOverHook([&](ChangeRequest& r) {
    std::lock_guard<std::mutex> lock(last_mu);
    r.current_status = last;
  });

  std::thread reader([&] {
    std::string line;
    while (conn.ReadLine(line)) {
      std::uint32_t code = 0;
      if (line.rfind("control ", 0) != 0 ||
          std::from_chars(line.data() + 8, line.data() + line.size(), code).ec != std::errc()) {
        continue;
      }
      ChangeRequest request;
      request.command = code;
      // Like the system's handler: every control is answered with success,
      // once the loop has taken it (or has ended).
      requests.Send(request);
      conn.WriteLine("ack");
    }
    // glent-scm has gone (or the service is done): no control can come any
    // more, and the handler learns it from the closed queue.
    requests.Close();
  });

  ExecuteResult result;
  std::thread exec([&] {
    result = handler.Execute({std::string(name)}, requests, status);
    status.Close();
  });
  while (std::optional<ServiceStatus> s = status.Receive()) conn.WriteLine(StatusLine(*s));
  exec.join();
  requests.Close();
  conn.WriteLine(StatusLine(StoppedStatus(result)));
  conn.ShutDown();
  reader.join();
  return {};
}

// Windows keeps a service's failure actions in its key as the REG_BINARY
// value FailureActions, written by the SCM. The stand-in's registry has no
// binary values, so the same bytes are kept as text, the way reg export
// prints them ("80,51,01,00,..."), in a REG_SZ of the same name; the service
// writes them itself, as there is no SCM to do it.
Status SetFailureActions(std::string_view name, const FailureActions& actions) {
  if (actions.actions.size() > kMaxFailureActions) {
    return Fail("set failure actions of " + std::string(name) + ": more than " +
                std::to_string(kMaxFailureActions) + " actions");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : FailureActionsValue(actions)) {
    if (!text.empty()) text.push_back(',');
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xf]);
  }
  auto key = CreateLocalMachineKey("SYSTEM\\CurrentControlSet\\Services", name);
  if (!key) return Fail(key.error());
  return key->key.SetString("FailureActions", text);
}

}  // namespace glent::platform
