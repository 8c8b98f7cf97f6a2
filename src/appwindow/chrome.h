// The DevTools session with one browser: the process, the WebSocket to its
// DevTools endpoint, the page target and the attachment to it, and the
// table of commands waiting for their replies. Page commands travel in the
// wrapped form: inside "Target.sendMessageToTarget", with replies and page
// events inside "Target.receivedMessageFromTarget".
//
// Threads: findTarget and startSession read the socket themselves and run
// before the read task starts; from then on only readLoop reads it. send
// may run on several threads at once. kill may run at any time, more than
// once.
#ifndef GLENT_APPWINDOW_CHROME_H_
#define GLENT_APPWINDOW_CHROME_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "appwindow/devtools_messages.h"
#include "appwindow/websocket.h"
#include "base/channel.h"
#include "base/error.h"
#include "platform/process.h"

namespace glent::appwindow {

// Where the page's console output and uncaught exceptions go: one line,
// already prefixed with the local date and time. Standard error by default.
using ConsoleSink = std::function<void(std::string_view line)>;
void WriteConsoleLine(std::string_view line);

class chrome {
 public:
  // What the read task does after a message.
  enum class Next { kContinue, kStop };

  chrome() = default;
  chrome(const chrome&) = delete;
  chrome& operator=(const chrome&) = delete;
  // Closes the socket and joins the read and drain tasks. The process is
  // left as it is (the owner kills and waits for it); the driver's list of
  // live browsers forgets it.
  ~chrome();

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  // The page target's id, from the targets the browser reports after
  // "Target.setDiscoverTargets".
  Result<std::string> findTarget();
  // Attaches to `target`; the session id, or "Target error: ..." when the
  // browser refuses.
  Result<std::string> startSession(const std::string& target);
  // Sends a page command and waits for its reply: the reply's raw JSON value
  // (empty when it has none) or its error. `params_json` is a JSON object
  // or empty. Fails at once, or when the read task ends while it waits.
  Result<std::string> send(std::string_view method, std::string_view params_json = {});
  Result<windowTargetMessage> getWindowForTarget(const std::string& target);
  // The read task's body: reads until the socket fails or the page target
  // is destroyed, then releases every sender still waiting.
  void readLoop();
  // Starts readLoop on a task of its own.
  Status startReadTask();
  // Closes the socket and ends the browser process unless it has been
  // waited for. A failure to close the socket is returned and leaves the
  // process alone.
  Status kill();

  // One message as the read task handles it. Exposed so that arbitrary
  // bytes can be fed to it without a socket.
  Next handleMessage(std::string_view bytes);

  // Marks the browser process as waited for; kill leaves it alone then.
  void markWaited() { waited_.store(true); }

  // Fields, as the start-up fills them in.
  std::shared_ptr<platform::Command> cmd;
  std::atomic<std::int32_t> id{2};
  std::string target;
  std::string session;
  std::int64_t window = 0;
  // By when the start-up must be done; the connect to the DevTools endpoint
  // ends there at the latest.
  std::chrono::steady_clock::time_point startupDeadline =
      std::chrono::steady_clock::time_point::max();
  ConsoleSink console = WriteConsoleLine;
  std::thread drain;  // the standard-error drain task, joined by the destructor

  // The socket; kill may close it from any thread. A socket stored after
  // kill is closed at once: it was still being connected when the session
  // was ended.
  void setSocket(std::unique_ptr<WebSocket> socket);
  bool hasSocket();

 private:
  // The socket as it is now (nullptr before the start-up connected it). A
  // copy of the pointer, so that kill may close the connection while
  // another thread still uses it.
  std::shared_ptr<WebSocket> socket();
  Result<std::string> readMessage(msg& out);
  void handOver(std::int64_t id, result r);
  void releaseSenders();
  // Hands `why` as the error to every sender waiting now.
  void failPending(const std::string& why);

  std::mutex mu_;  // guards pending_, bindings_, reader_done_
  std::map<std::int64_t, std::shared_ptr<Channel<result>>> pending_;
  std::map<std::string, std::function<void(std::string_view)>> bindings_;
  bool reader_done_ = false;
  bool detached_ = false;  // the browser ended our session with the page

  std::mutex ws_mu_;  // guards the pointer and killed_, not the connection
  std::shared_ptr<WebSocket> ws_;
  bool killed_ = false;
  std::atomic<bool> waited_{false};
  std::thread reader_;
};

}  // namespace glent::appwindow

#endif  // GLENT_APPWINDOW_CHROME_H_
