// The read task's handling of DevTools messages, in process: a session
// (session "S1", page target "T1") whose socket is a stand-in that hands out
// the input's lines as messages, one page command waiting for its reply (id
// 3) while the read task runs over them. Properties: the read task stops
// exactly at the first message that is not a decodable message or that
// reports our page target destroyed, else at the end of the messages; it
// never leaves the sender waiting; the sender gets a value only when a
// message of our session carried a page message with its id.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appwindow/chrome.h"
#include "appwindow/devtools_messages.h"
#include "appwindow/websocket.h"

namespace {

using glent::appwindow::chrome;
using glent::appwindow::WebSocket;

constexpr std::int64_t kCommandId = 3;  // the first command a session sends

class ScriptedSocket : public WebSocket {
 public:
  explicit ScriptedSocket(std::vector<std::string> messages) : messages_(std::move(messages)) {}

  glent::Status Write(std::string_view) override {
    std::lock_guard lock(mu_);
    ++writes_;
    changed_.notify_all();
    return {};
  }
  // The first message only once the command went out, so that it waits.
  glent::Result<std::string> Read() override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return writes_ > 0 || closed_; });
    ++reads_;
    if (closed_ || next_ == messages_.size()) return glent::Fail("closed");
    return messages_[next_++];
  }
  glent::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
    return {};
  }
  std::size_t reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::size_t next_ = 0;
  std::size_t reads_ = 0;
  int writes_ = 0;
  bool closed_ = false;
};

bool StopsTheReadTask(std::string_view text) {
  glent::appwindow::msg m;
  if (!glent::appwindow::DecodeMsg(text, m)) return true;
  return m.Method == "Target.targetDestroyed" &&
         glent::appwindow::DecodeString(m.Params, "targetId").value_or("") == "T1";
}

bool AnswersTheCommand(std::string_view text) {
  glent::appwindow::msg m;
  if (!glent::appwindow::DecodeMsg(text, m)) return false;
  if (m.Method != "Target.receivedMessageFromTarget") return false;
  if (glent::appwindow::DecodeString(m.Params, "sessionId").value_or("") != "S1") return false;
  const std::string page = glent::appwindow::DecodeString(m.Params, "message").value_or("");
  return glent::appwindow::DecodeTargetMessage(page).ID == kCommandId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> messages;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t lf = input.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? input.size() : lf;
    if (end > start) messages.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  // Where the read task must stop: after this many reads.
  std::size_t expected_reads = messages.size() + 1;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (StopsTheReadTask(messages[i])) {
      expected_reads = i + 1;
      break;
    }
  }
  bool answered = false;
  for (std::size_t i = 0; i < expected_reads && i < messages.size(); ++i) {
    answered = answered || AnswersTheCommand(messages[i]);
  }

  auto socket = std::make_unique<ScriptedSocket>(std::move(messages));
  ScriptedSocket* scripted = socket.get();
  std::size_t console_lines = 0;
  {
    chrome c;
    c.session = "S1";
    c.target = "T1";
    c.console = [&](std::string_view) { ++console_lines; };
    c.setSocket(std::move(socket));
    glent::Result<std::string> reply = glent::Fail("not sent");
    std::thread sender([&] { reply = c.send("Runtime.evaluate", R"({"expression":"1"})"); });
    c.readLoop();
    sender.join();  // a sender left waiting hangs here: the run times out
    if (scripted->reads() != expected_reads) __builtin_trap();
    if (reply && !answered) __builtin_trap();
    if (console_lines > expected_reads) __builtin_trap();
  }
  return 0;
}
