// The DevTools session against a scripted peer: discovery, attach, the
// reply rules, what the read task skips, and how waiting senders end.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appwindow/chrome.h"
#include "appwindow/launch.h"
#include "appwindow/tests/scripted_peer.h"

namespace glent::appwindow {
namespace {

using json = nlohmann::json;
using testing::PeerConnection;
using testing::ScriptedPeer;

// A session attached as "S1" to the page "PAGE1", its read task running.
std::unique_ptr<chrome> Attached(const ScriptedPeer& peer) {
  auto c = std::make_unique<chrome>();
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(peer.Url(), kDevToolsOrigin);
  EXPECT_TRUE(ws) << ws.error().message();
  if (!ws) return nullptr;
  c->setSocket(std::move(*ws));
  c->target = "PAGE1";
  c->session = "S1";
  EXPECT_TRUE(c->startReadTask());
  return c;
}

// The page command inside a carrier, checked for the wrapped form.
json PageCommand(const json& carrier) {
  EXPECT_EQ(carrier.value("method", ""), "Target.sendMessageToTarget");
  const json params = carrier.value("params", json::object());
  EXPECT_EQ(params.value("sessionId", ""), "S1");
  json page = json::parse(params.value("message", ""), nullptr, false);
  EXPECT_EQ(page.value("id", -1), carrier.value("id", -2)) << "carrier and command share the id";
  return page;
}

TEST(DevToolsSessionTest, DiscoveryAndAttachSkipWhatIsNotTheirs) {
  ScriptedPeer peer([](PeerConnection& p) {
    std::optional<json> discover = p.Read();
    ASSERT_TRUE(discover);
    EXPECT_EQ(*discover, json::parse(R"({"id":0,"method":"Target.setDiscoverTargets",
                                         "params":{"discover":true}})"));
    p.Write({{"id", 0}, {"result", json::object()}});
    p.Write({{"method", "Target.targetCreated"},
             {"params", {{"targetInfo", {{"type", "browser"}, {"targetId", "B"}}}}}});
    p.Write({{"method", "Target.targetCreated"},
             {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "PAGE1"}}}}}});
    std::optional<json> attach = p.Read();
    ASSERT_TRUE(attach);
    EXPECT_EQ(*attach, json::parse(R"({"id":1,"method":"Target.attachToTarget",
                                       "params":{"targetId":"PAGE1"}})"));
    p.Write({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S1"}}}});
    p.Write({{"id", 7}, {"result", {{"sessionId", "WRONG"}}}});
    p.Write({{"id", 1}, {"result", {{"sessionId", "S1"}}}});
  });
  chrome c;
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(peer.Url(), kDevToolsOrigin);
  ASSERT_TRUE(ws) << ws.error().message();
  c.setSocket(std::move(*ws));
  Result<std::string> target = c.findTarget();
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(*target, "PAGE1");
  Result<std::string> session = c.startSession(*target);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(*session, "S1");
}

TEST(DevToolsSessionTest, AttachReplyWithAnErrorIsTheTargetError) {
  ScriptedPeer peer([](PeerConnection& p) {
    (void)p.Read();
    p.Write(json::parse(R"({"id":1,"error":{"code":-32602,"message":"No target"}})"));
  });
  chrome c;
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(peer.Url(), kDevToolsOrigin);
  ASSERT_TRUE(ws);
  c.setSocket(std::move(*ws));
  Result<std::string> session = c.startSession("PAGE1");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(), R"(Target error: {"code":-32602,"message":"No target"})");
}

// The DevTools endpoint gives whoever connects the whole browser: an address
// off the loopback interface is refused before anything connects, even one
// that would reach a listener on this computer ("0.0.0.0" connects to it on
// Linux).
TEST(DevToolsSessionTest, OnlyALoopbackDevToolsAddressIsDialled) {
  ScriptedPeer peer([](PeerConnection&) {});
  std::string off_loopback = peer.Url();
  off_loopback.replace(off_loopback.find("127.0.0.1"), 9, "0.0.0.0");
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(off_loopback, kDevToolsOrigin);
  ASSERT_FALSE(ws) << off_loopback << " was dialled";
  EXPECT_EQ(ws.error().message(),
            "websocket: the DevTools address is not on the loopback interface");
  // Let the peer's accept end.
  ASSERT_TRUE(WebSocket::Dial(peer.Url(), kDevToolsOrigin));
}

// The session was ended (the start-up limit passed) while its connection
// was still being made: the connection stored afterwards is closed at once,
// so the start-up cannot go on waiting on it.
TEST(DevToolsSessionTest, AConnectionStoredAfterKillIsClosed) {
  ScriptedPeer peer([](PeerConnection&) {});  // answers nothing
  chrome c;
  EXPECT_TRUE(c.kill());
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(peer.Url(), kDevToolsOrigin);
  ASSERT_TRUE(ws) << ws.error().message();
  c.setSocket(std::move(*ws));
  const auto before = std::chrono::steady_clock::now();
  Result<std::string> target = c.findTarget();
  EXPECT_FALSE(target) << "a target from a peer that answers nothing";
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// Each page reply and what the sender gets from it.
TEST(DevToolsSessionTest, ReplyRulesInTheirOrder) {
  struct Case {
    const char* name;
    const char* reply_result_and_error;  // members after "id"
    bool is_error;
    const char* text;  // the error's text or the raw value
  };
  const std::vector<Case> cases = {
      {"error message beside a result",
       R"("error":{"message":"boom"},"result":{"result":{"type":"number","value":1}})", true,
       "boom"},
      {"exception value", R"("result":{"exceptionDetails":{"exception":{"value":"thrown"}}})", true,
       R"("thrown")"},
      {"exception value null", R"("result":{"exceptionDetails":{"exception":{"value":null}}})",
       true, "null"},
      {"object of subtype error",
       R"("result":{"result":{"type":"object","subtype":"error","description":"Error: no"}})", true,
       "Error: no"},
      {"typed value", R"("result":{"result":{"type":"number","value":42}})", false, "42"},
      {"typed without value", R"("result":{"result":{"type":"undefined"}})", false, ""},
      {"object without subtype", R"("result":{"result":{"type":"object","value":{"a":[1,2]}}})",
       false, R"({"a":[1,2]})"},
      {"empty result object", R"("result":{})", false, "{}"},
      {"no result at all", R"("unrelated":1)", false, ""},
      {"error without message falls through", R"("error":{"code":1},"result":{"x":1})", false,
       R"({"x":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&c](PeerConnection& p) {
      std::optional<json> carrier = p.Read();
      ASSERT_TRUE(carrier);
      const json page = PageCommand(*carrier);
      p.Write({{"id", page["id"]}, {"result", json::object()}});  // the carrier's own reply
      const std::string text =
          "{\"id\":" + page["id"].dump() + "," + c.reply_result_and_error + "}";
      p.Write({{"method", "Target.receivedMessageFromTarget"},
               {"params", {{"sessionId", "S1"}, {"message", text}}}});
    });
    std::unique_ptr<chrome> session = Attached(peer);
    ASSERT_TRUE(session);
    Result<std::string> value = session->send("Runtime.evaluate", R"({"expression":"1"})");
    if (c.is_error) {
      ASSERT_FALSE(value) << *value;
      EXPECT_EQ(value.error().message(), c.text);
    } else {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ(*value, c.text);
    }
  }
}

TEST(DevToolsSessionTest, OtherSessionsAndDuplicateRepliesAreDropped) {
  ScriptedPeer peer([](PeerConnection& p) {
    std::optional<json> first = p.Read();
    ASSERT_TRUE(first);
    const json id = PageCommand(*first)["id"];
    EXPECT_EQ(id, 3) << "the first command through send has id 3";
    p.WritePage("OTHER",
                {{"id", id}, {"result", {{"result", {{"type", "string"}, {"value", "wrong"}}}}}});
    p.WritePage("S1",
                {{"id", id}, {"result", {{"result", {{"type", "string"}, {"value", "right"}}}}}});
    p.WritePage("S1",
                {{"id", id}, {"result", {{"result", {{"type", "string"}, {"value", "again"}}}}}});
    std::optional<json> second = p.Read();
    ASSERT_TRUE(second);
    const json id2 = PageCommand(*second)["id"];
    EXPECT_EQ(id2, 4);
    p.WritePage("S1", {{"id", id2}, {"result", {{"result", {{"type", "number"}, {"value", 2}}}}}});
  });
  std::unique_ptr<chrome> c = Attached(peer);
  ASSERT_TRUE(c);
  Result<std::string> first = c->send("Runtime.evaluate", R"({"expression":"'right'"})");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, R"("right")");
  Result<std::string> second = c->send("Runtime.evaluate", R"({"expression":"2"})");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, "2");
}

TEST(DevToolsSessionTest, ConcurrentSendersGetDistinctIdsAndTheirOwnReplies) {
  constexpr int kSenders = 8;
  std::set<int> ids;
  ScriptedPeer peer([&ids](PeerConnection& p) {
    std::vector<json> pages;
    for (int i = 0; i < kSenders; ++i) {
      std::optional<json> carrier = p.Read();
      ASSERT_TRUE(carrier);
      pages.push_back(PageCommand(*carrier));
      ids.insert(pages.back()["id"].get<int>());
    }
    // Answer in reverse order, echoing each command's own expression.
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      p.WritePage("S1",
                  {{"id", (*it)["id"]},
                   {"result",
                    {{"result", {{"type", "string"}, {"value", (*it)["params"]["expression"]}}}}}});
    }
  });
  std::unique_ptr<chrome> c = Attached(peer);
  ASSERT_TRUE(c);
  std::vector<std::thread> senders;
  std::vector<Result<std::string>> values(kSenders, Fail("not run"));
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      values[i] = c->send("Runtime.evaluate", "{\"expression\":\"e" + std::to_string(i) + "\"}");
    });
  }
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kSenders; ++i) {
    ASSERT_TRUE(values[i]) << values[i].error().message();
    EXPECT_EQ(*values[i], "\"e" + std::to_string(i) + "\"");
  }
  c.reset();  // the peer's thread has written `ids` before the socket closes
  EXPECT_EQ(ids, (std::set<int>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(DevToolsSessionTest, SocketDroppingReleasesAWaitingSender) {
  ScriptedPeer peer([](PeerConnection& p) {
    ASSERT_TRUE(p.Read());
    p.Drop();
  });
  std::unique_ptr<chrome> c = Attached(peer);
  ASSERT_TRUE(c);
  Result<std::string> value = c->send("Runtime.evaluate", R"({"expression":"1"})");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(),
            "devtools: the connection to the browser ended before the reply");
  // Later senders fail at once instead of waiting for a reader that is gone.
  Result<std::string> later = c->send("Runtime.evaluate", R"({"expression":"1"})");
  ASSERT_FALSE(later);
}

// A detach or a crash fails every command still waiting, while the socket
// is closed (kill) under a sender whose write has not finished: that sender
// leaves without its result, and the read task must not stay in the hand-
// over for ever. It goes on, finds the socket closed and ends, so the
// session can be destroyed (its destructor joins the read task).
TEST(DevToolsSessionTest, WriteFailingDuringADetachOrCrashLeavesTheReadTaskFree) {
  const std::vector<std::pair<const char*, json>> events = {
      {"detached", {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}}},
      {"crashed",
       {{"method", "Target.receivedMessageFromTarget"},
        {"params",
         {{"sessionId", "S1"},
          {"message",
           json({{"method", "Inspector.targetCrashed"}, {"params", json::object()}}).dump()}}}}},
  };
  for (const auto& [name, event] : events) {
    SCOPED_TRACE(name);
    std::promise<void> event_written;
    // The peer would read the rest of the command once its script returns,
    // letting the write finish: it waits until the socket was closed.
    std::promise<void> socket_closed;
    std::shared_future<void> closed = socket_closed.get_future().share();
    ScriptedPeer peer([&, event = event, closed](PeerConnection& p) {
      // The peer reads nothing, so the big command below stays in its write
      // once the socket buffers are full. The event goes out once that
      // write has begun, that is once its command waits in the table.
      for (int i = 0; i < 1000 && p.Unread() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      p.Write(event);
      event_written.set_value();
      (void)closed.wait_for(std::chrono::seconds(20));
    });
    std::unique_ptr<chrome> c = Attached(peer);
    ASSERT_TRUE(c);
    const std::string big = R"({"expression":")" + std::string(8 << 20, 'x') + R"("})";
    std::future<Result<std::string>> stuck =
        std::async(std::launch::async, [&] { return c->send("Runtime.evaluate", big); });
    ASSERT_EQ(event_written.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    // Time for the read task to reach the hand-over of the stuck command.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the write must still be under way when the socket closes";
    EXPECT_TRUE(c->kill());
    socket_closed.set_value();
    Result<std::string> lost = stuck.get();
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().message().starts_with("devtools: the connection to the browser"))
        << lost.error().message();
    // The read task has ended once a sender is refused for that reason.
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      Result<std::string> r = c->send("Runtime.evaluate", "{}");
      ended = !r && r.error().message() == "devtools: the connection to the browser has ended";
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the read task still waits to hand a result over";
    // Destroying the session would wait for the stuck read task for ever.
    if (!ended) (void)c.release();
  }
}

TEST(DevToolsSessionTest, PageDestroyedEndsTheSessionOtherTargetsDoNot) {
  std::promise<void> other_sent;
  ScriptedPeer peer([&](PeerConnection& p) {
    p.Write({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "OTHER"}}}});
    std::optional<json> carrier = p.Read();
    ASSERT_TRUE(carrier);
    p.WritePage("S1", {{"id", PageCommand(*carrier)["id"]},
                       {"result", {{"result", {{"type", "boolean"}, {"value", true}}}}}});
    p.Write({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "PAGE1"}}}});
  });
  std::unique_ptr<chrome> c = Attached(peer);
  ASSERT_TRUE(c);
  Result<std::string> alive = c->send("Runtime.evaluate", R"({"expression":"true"})");
  ASSERT_TRUE(alive) << alive.error().message();
  EXPECT_EQ(*alive, "true");
  // The page's end closes the socket (kill): the peer sees it and the
  // read task ends, so a new sender is refused.
  for (int i = 0; i < 500; ++i) {
    Result<std::string> r = c->send("Runtime.evaluate", R"({"expression":"1"})");
    if (!r) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the session did not end after the page was destroyed";
}

TEST(DevToolsSessionTest, ConsoleEventsAndExceptionsReachTheLogWithDateAndTime) {
  std::promise<void> logged;
  ScriptedPeer peer([](PeerConnection& p) {
    p.WritePage("S1", {{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "log"}}}});
    p.WritePage("S1", {{"method", "Log.entryAdded"}, {"params", json::object()}});
    p.WritePage("S1", {{"method", "Network.requestWillBeSent"}, {"params", json::object()}});
    p.WritePage("OTHER", {{"method", "Runtime.consoleAPICalled"}, {"params", json::object()}});
    p.WritePage("S1", {{"method", "Runtime.exceptionThrown"}, {"params", {{"x", 1}}}});
  });
  std::mutex mu;
  std::vector<std::string> lines;
  std::unique_ptr<chrome> c = std::make_unique<chrome>();
  c->console = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    if (lines.size() == 2) logged.set_value();
  };
  Result<std::unique_ptr<WebSocket>> ws = WebSocket::Dial(peer.Url(), kDevToolsOrigin);
  ASSERT_TRUE(ws);
  c->setSocket(std::move(*ws));
  c->session = "S1";
  ASSERT_TRUE(c->startReadTask());
  ASSERT_EQ(logged.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::lock_guard lock(mu);
  const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \{)");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_search(lines[0], prefix)) << lines[0];
  EXPECT_NE(lines[0].find(R"("method":"Runtime.consoleAPICalled")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("method":"Runtime.exceptionThrown")"), std::string::npos);
}

// The read task's handling on bytes alone: nothing blocks, nothing breaks,
// and only a malformed message or the page's end stop it.
TEST(DevToolsSessionTest, HandleMessageOnArbitraryBytes) {
  chrome c;
  c.target = "PAGE1";
  c.session = "S1";
  c.console = nullptr;
  struct Case {
    std::string bytes;
    chrome::Next next;
  };
  const std::vector<Case> cases = {
      {"", chrome::Next::kStop},
      {"not json", chrome::Next::kStop},
      {R"({"id":"3"})", chrome::Next::kStop},
      {R"({"id":1.5})", chrome::Next::kStop},
      {std::string("{}\0{", 4), chrome::Next::kStop},
      {std::string(100000, '['), chrome::Next::kStop},
      {"null", chrome::Next::kContinue},
      {R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":"S1","message":"{\"id\":9,\"result\":{}}"}})",
       chrome::Next::kContinue},
      {R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":5,"message":[]}})",
       chrome::Next::kContinue},
      {R"({"method":"Target.receivedMessageFromTarget","params":{"sessionId":"S1","message":"[[[["}})",
       chrome::Next::kContinue},
      {R"({"method":"Target.targetDestroyed","params":{"targetId":"OTHER"}})",
       chrome::Next::kContinue},
      {R"({"method":"Target.targetDestroyed","params":"x"})", chrome::Next::kContinue},
      {R"({"method":"Target.targetDestroyed","params":{"targetId":"PAGE1"}})", chrome::Next::kStop},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.handleMessage(k.bytes), k.next) << k.bytes.substr(0, 80);
  }
}

}  // namespace
}  // namespace glent::appwindow
