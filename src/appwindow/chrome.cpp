#include "appwindow/chrome.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "appwindow/live_browsers.h"
#include "appwindow/local_time.h"

namespace glent::appwindow {

void WriteConsoleLine(std::string_view line) {
  // One write a line, so lines from several windows never mix.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

chrome::~chrome() {
  if (std::shared_ptr<WebSocket> ws = socket()) (void)ws->Close();
  if (reader_.joinable()) reader_.join();
  if (drain.joinable()) drain.join();
  if (cmd) live::Forget(cmd.get());
}

void chrome::setSocket(std::unique_ptr<WebSocket> socket) {
  std::shared_ptr<WebSocket> late;
  {
    std::lock_guard lock(ws_mu_);
    ws_ = std::move(socket);
    if (killed_) late = ws_;
  }
  if (late) (void)late->Close();
}

bool chrome::hasSocket() { return socket() != nullptr; }

std::shared_ptr<WebSocket> chrome::socket() {
  std::lock_guard lock(ws_mu_);
  return ws_;
}

Result<std::string> chrome::readMessage(msg& out) {
  std::shared_ptr<WebSocket> ws = socket();
  if (!ws) return Fail("devtools: not connected");
  Result<std::string> text = ws->Read();
  if (!text) return Fail(text.error());
  out = msg{};
  if (Status decoded = DecodeMsg(*text, out); !decoded) return Fail(decoded.error());
  return text;
}

Result<std::string> chrome::findTarget() {
  std::shared_ptr<WebSocket> ws = socket();
  if (!ws) return Fail("devtools: not connected");
  if (Status sent =
          ws->Write(R"({"id":0,"method":"Target.setDiscoverTargets","params":{"discover":true}})");
      !sent) {
    return Fail(sent.error());
  }
  while (true) {
    msg m;
    if (Result<std::string> read = readMessage(m); !read) return Fail(read.error());
    if (m.Method != "Target.targetCreated") continue;
    std::string type;
    std::string target_id;
    if (Status decoded = DecodeTargetInfo(m.Params, type, target_id); !decoded) {
      return Fail(decoded.error());
    }
    if (type == "page") return target_id;
  }
}

Result<std::string> chrome::startSession(const std::string& target_id) {
  std::shared_ptr<WebSocket> ws = socket();
  if (!ws) return Fail("devtools: not connected");
  const nlohmann::json request = {
      {"id", 1}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", target_id}}}};
  if (Status sent =
          ws->Write(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      !sent) {
    return Fail(sent.error());
  }
  msg m;
  do {
    if (Result<std::string> read = readMessage(m); !read) return Fail(read.error());
  } while (m.ID != 1);
  if (!m.Error.empty()) return Fail("Target error: " + m.Error);
  Result<std::string> session_id = DecodeString(m.Result, "sessionId");
  if (!session_id) return Fail(session_id.error());
  return *session_id;
}

Result<std::string> chrome::send(std::string_view method, std::string_view params_json) {
  const std::int64_t n = id.fetch_add(1) + 1;
  Result<std::string> carrier = EncodeCarrier(n, method, params_json, session);
  if (!carrier) return Fail(carrier.error());
  auto reply = std::make_shared<Channel<result>>();
  {
    std::lock_guard lock(mu_);
    if (reader_done_) return Fail("devtools: the connection to the browser has ended");
    if (detached_) return Fail("devtools: the session with the page has ended");
    pending_[n] = reply;
  }
  std::shared_ptr<WebSocket> ws = socket();
  Status written = ws ? ws->Write(*carrier) : Status(Fail("devtools: not connected"));
  if (!written) {
    // No reply can come for a command that never left: drop its entry.
    // The read task may have taken the entry already (a detach or a crash
    // fails every waiting command) and be handing a result over on it;
    // nobody will receive that now, so the channel is closed, which ends
    // the hand-over instead of leaving the read task waiting for ever.
    {
      std::lock_guard lock(mu_);
      pending_.erase(n);
    }
    reply->Close();
    // When the browser goes away, the socket is closed under a write that
    // races with it, which then fails as "canceled": name the lost
    // connection first, as the reader does when it notices first.
    return Fail("devtools: the connection to the browser has ended: " + written.error().message());
  }
  std::optional<result> r = reply->Receive();
  if (!r) return Fail("devtools: the connection to the browser ended before the reply");
  if (r->Err) return Fail(*r->Err);
  return std::move(r->Value);
}

Result<windowTargetMessage> chrome::getWindowForTarget(const std::string& target_id) {
  const nlohmann::json params = {{"targetId", target_id}};
  Result<std::string> value =
      send("Browser.getWindowForTarget",
           params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!value) return Fail(value.error());
  return DecodeWindowTarget(*value);
}

void chrome::handOver(std::int64_t reply_id, result r) {
  std::shared_ptr<Channel<result>> reply;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(reply_id);
    if (it == pending_.end()) return;
    reply = std::move(it->second);
    pending_.erase(it);
  }
  // Waits until the sender takes it, or until a sender whose write failed
  // closes the channel; the lock is not held meanwhile.
  (void)reply->Send(std::move(r));
}

chrome::Next chrome::handleMessage(std::string_view bytes) {
  msg m;
  if (Status decoded = DecodeMsg(bytes, m); !decoded) return Next::kStop;
  if (m.Method == "Target.receivedMessageFromTarget") {
    // A params decode failure leaves the members empty, as if absent.
    const std::string session_id = DecodeString(m.Params, "sessionId").value_or("");
    if (session_id != session) return Next::kContinue;
    const std::string text = DecodeString(m.Params, "message").value_or("");
    const targetMessage page = DecodeTargetMessage(text);
    if (page.Method == "Runtime.exceptionThrown" ||
        (page.ID == 0 && page.Method == "Runtime.consoleAPICalled")) {
      if (console) console(LocalTimePrefix() + text);
      return Next::kContinue;
    }
    if (page.Method == "Inspector.targetCrashed") {
      // The renderer is gone with every command it had not answered: those
      // replies will never come, so their senders are told now.
      failPending("devtools: the page crashed");
      return Next::kContinue;
    }
    handOver(page.ID, ReplyResult(page));
    return Next::kContinue;
  }
  if (m.Method == "Target.detachedFromTarget") {
    // Our session ended without the page's end: nothing sent on it will be
    // answered any more.
    if (DecodeString(m.Params, "sessionId").value_or("") == session) {
      {
        std::lock_guard lock(mu_);
        detached_ = true;
      }
      failPending("devtools: the session with the page has ended");
    }
    return Next::kContinue;
  }
  if (m.Method == "Target.targetDestroyed") {
    const std::string target_id = DecodeString(m.Params, "targetId").value_or("");
    if (target_id == target) {
      (void)kill();
      return Next::kStop;
    }
  }
  return Next::kContinue;
}

void chrome::failPending(const std::string& why) {
  std::map<std::int64_t, std::shared_ptr<Channel<result>>> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(pending_);
  }
  // Each sender waits on its channel already or is about to, or closes it
  // because its write failed.
  for (auto& [n, reply] : waiting) (void)reply->Send(result{{}, Error(why)});
}

void chrome::releaseSenders() {
  std::map<std::int64_t, std::shared_ptr<Channel<result>>> waiting;
  {
    std::lock_guard lock(mu_);
    reader_done_ = true;
    waiting.swap(pending_);
  }
  for (auto& [n, reply] : waiting) reply->Close();
}

void chrome::readLoop() {
  while (true) {
    std::shared_ptr<WebSocket> ws = socket();
    if (!ws) break;
    Result<std::string> text = ws->Read();
    if (!text) break;
    if (handleMessage(*text) == Next::kStop) break;
  }
  releaseSenders();
}

Status chrome::startReadTask() {
  try {
    reader_ = std::thread([this] { readLoop(); });
  } catch (const std::exception& e) {
    releaseSenders();
    return Fail(StrFormat("devtools: cannot start the read task: %s", e.what()));
  }
  return {};
}

Status chrome::kill() {
  std::shared_ptr<WebSocket> ws;
  {
    std::lock_guard lock(ws_mu_);
    killed_ = true;
    ws = ws_;
  }
  if (ws) {
    if (Status closed = ws->Close(); !closed) return closed;
  }
  if (waited_.load() || !cmd) return {};
  Status killed = cmd->Kill();
  // The wait task reaped it between the check and the kill.
  if (!killed && killed.error().Is(ErrorKind::kProcessFinished)) return {};
  return killed;
}

}  // namespace glent::appwindow
