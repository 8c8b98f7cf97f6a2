// The host's service control wrapper against a scripted glent-scm on the
// other end of the control socket, and its failure actions in the registry
// stand-in.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service.h"

namespace glent::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ServiceStatus St(std::uint32_t state, std::uint32_t accepts) {
  ServiceStatus s;
  s.state = state;
  s.accepts = accepts;
  return s;
}

// A handler made of a function.
class ScriptedHandler : public ServiceHandler {
 public:
  using Script = std::function<void(Channel<ChangeRequest>&, Channel<ServiceStatus>&)>;
  explicit ScriptedHandler(Script script) : script_(std::move(script)) {}
  ExecuteResult Execute(const std::vector<std::string>&, Channel<ChangeRequest>& requests,
                        Channel<ServiceStatus>& status) override {
    script_(requests, status);
    return {};
  }

 private:
  Script script_;
};

// glent-scm's end of the control socket, with RunService on a thread of its
// own on the other end.
class ServicePosixTest : public ::testing::Test {
 protected:
  void Run(ServiceHandler& handler) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    scm_ = fds[0];
    ::setenv("GLENT_SCM_FD", std::to_string(fds[1]).c_str(), 1);
    run_ = std::async(std::launch::async, [&handler] { return RunService("Glent", handler); });
  }

  ~ServicePosixTest() override {
    if (scm_ >= 0) ::close(scm_);
    if (run_.valid()) run_.wait();
  }

  void Write(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(scm_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next line from the service, or nullopt at its end or after 5 s.
  std::optional<std::string> Line() {
    const auto deadline = Clock::now() + 5s;
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{scm_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char c;
      if (::read(scm_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  // Every line up to the end of the stream (bounded).
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    while (auto line = Line()) lines.push_back(*line);
    return lines;
  }

  bool Returned() { return run_.wait_for(5s) == std::future_status::ready && run_.get(); }

  int scm_ = -1;
  std::future<Status> run_;
};

// A control that arrives while the handler is busy, and is taken only after
// the handler has reported a new status, carries that new status: the
// handler must never echo a state it has left (an interrogate answered with
// start-pending would make the SCM refuse every stop).
TEST_F(ServicePosixTest, RequestCarriesTheStatusReportedLastBeforeItWasTaken) {
  std::promise<void> control_sent;
  std::optional<ServiceStatus> carried;
  ScriptedHandler handler([&](Channel<ChangeRequest>& requests, Channel<ServiceStatus>& status) {
    status.Send(St(kServiceStartPending, 0));
    control_sent.get_future().wait();
    status.Send(St(kServiceRunning, 7));
    Received<ChangeRequest> got = requests.ReceiveUntil(Clock::now() + 5s);
    if (got.value) carried = got.value->current_status;
  });
  Run(handler);
  EXPECT_EQ(Line(), "status 2 0 0 0 0 0 0");
  Write("control 4");
  // Time for the wrapper to read the control while start is still pending.
  std::this_thread::sleep_for(100ms);
  control_sent.set_value();
  std::vector<std::string> reports = Rest();
  ASSERT_TRUE(Returned());
  // The ack comes from another thread, in any place (or not at all when the
  // service ends first, as glent-scm allows).
  std::erase(reports, "ack");
  EXPECT_EQ(reports, (std::vector<std::string>{"status 4 7 0 0 0 0 0", "status 1 0 0 0 0 0 0"}));
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, St(kServiceRunning, 7));
}

// glent-scm going away ends the request queue, so the handler can stop.
TEST_F(ServicePosixTest, ControllerGoingAwayClosesTheRequestQueue) {
  RecvStatus seen = RecvStatus::kValue;
  ScriptedHandler handler([&](Channel<ChangeRequest>& requests, Channel<ServiceStatus>& status) {
    status.Send(St(kServiceRunning, 7));
    seen = requests.ReceiveUntil(Clock::now() + 3s).status;
  });
  Run(handler);
  EXPECT_EQ(Line(), "status 4 7 0 0 0 0 0");
  ::close(scm_);
  scm_ = -1;
  ASSERT_TRUE(Returned());
  EXPECT_EQ(seen, RecvStatus::kClosed);
}

// The failure actions on the host: the service's key in the registry
// stand-in, written as the SCM writes it on Windows.
class FailureActionsPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/service-fa-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("GLENT_SYSROOT", root_.c_str(), 1);
    key_ = root_ / "registry/HKLM/SYSTEM/CurrentControlSet/Services/Glent.json";
  }
  void TearDown() override {
    ::unsetenv("GLENT_SYSROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  nlohmann::json Key() {
    std::ifstream in(key_, std::ios::binary);
    return nlohmann::json::parse(in, nullptr, false);
  }
  std::filesystem::path root_, key_;
};

TEST_F(FailureActionsPosixTest, WritesTheValueAndReplacesItAtTheNextCall) {
  // Another value of the service's key stays as it was.
  std::filesystem::create_directories(key_.parent_path());
  std::ofstream(key_) << R"({"values":[{"name":"Start","type":"REG_DWORD","data":2}]})";
  constexpr auto kRestart = FailureActionType::kRestart;
  ASSERT_TRUE(SetFailureActions("Glent", {86400, {{kRestart, 5000}, {kRestart, 60000}}}));
  EXPECT_EQ(Key(), nlohmann::json::parse(R"({"values":[
      {"name":"Start","type":"REG_DWORD","data":2},
      {"name":"FailureActions","type":"REG_SZ","data":
       "80,51,01,00,00,00,00,00,00,00,00,00,02,00,00,00,14,00,00,00,01,00,00,00,88,13,00,00,01,00,00,00,60,ea,00,00"}]})"));
  ASSERT_TRUE(SetFailureActions("Glent", {60, {{kRestart, 1000}}}));
  EXPECT_EQ(Key()["values"][1]["data"],
            "3c,00,00,00,00,00,00,00,00,00,00,00,01,00,00,00,14,00,00,00,01,00,00,00,e8,03,00,00");
  EXPECT_EQ(Key()["values"].size(), 2u);
}

TEST_F(FailureActionsPosixTest, TooManyActionsOrAKeyThatCannotBeWrittenIsAnError) {
  FailureActions too_many{
      60, std::vector<FailureAction>(kMaxFailureActions + 1, {FailureActionType::kRestart, 1000})};
  auto refused = SetFailureActions("Glent", too_many);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("more than 16 actions"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(key_));
  // The list at the bound is taken.
  too_many.actions.pop_back();
  EXPECT_TRUE(SetFailureActions("Glent", too_many));

  std::filesystem::remove(key_);
  std::filesystem::create_directories(key_);  // a folder where the key's file goes
  EXPECT_FALSE(SetFailureActions("Glent", {60, {{FailureActionType::kRestart, 1000}}}));
}

}  // namespace
}  // namespace glent::platform
