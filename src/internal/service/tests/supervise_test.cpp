// The real supervision task on the host, with the stand-ins of overseer,
// refresher and TASKKILL in a sandbox drive C:, and the test in the control
// loop's place on the two channels. The cases are the orders of events that
// a loop can meet when a stop and overseer's own end come together, forced
// one by one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/service.h"
#include "platform/tests/host_processes.h"

namespace glent::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::EventType;
using Clock = std::chrono::steady_clock;

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0 once the
// process is gone (reaped).
char ProcessState(long pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

class RecordingWriter : public EventWriter {
 public:
  void Write(EventType, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.emplace_back(message);
  }
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

class SuperviseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/supervise-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    install_ = root_ / "Program Files" / "Glent";
    system_ = root_ / "Windows" / "system32";
    fs::create_directories(install_);
    fs::create_directories(system_);
    fs::copy_file(BinDir() / "overseer-standin", install_ / "overseer.exe");
    fs::copy_file(BinDir() / "refresher-standin", install_ / "refresher.exe");
    fs::copy_file(BinDir() / "taskkill-standin", system_ / "TASKKILL.EXE");
    // refresher ends by itself soon; the service never stops it.
    std::ofstream(install_ / "refresher.behaviour") << "5\n";
    ::setenv("GLENT_SYSROOT", root_.c_str(), 1);
  }

  void TearDown() override {
    kill_->Close();
    state_->Close();
    if (task_.joinable()) task_.join();
    for (const char* name : {"overseer.pid", "overseer-grandchild.pid", "refresher.pid"}) {
      if (auto pid = Pid(name)) ::kill(static_cast<pid_t>(*pid), SIGKILL);
    }
    ::unsetenv("GLENT_SYSROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Starts the task and takes its started report; overseer's pid once its
  // child runs too.
  std::optional<long> StartSupervision() {
    service_ = std::make_unique<GlentService>(elog_, StopBounds{1000ms, 5000ms});
    task_ = std::thread([this] { service_->runOverseer(state_, kill_); });
    Received<bool> started = state_->ReceiveUntil(Clock::now() + 10s);
    EXPECT_EQ(started.value, true);
    const auto pid = WaitFor([&] { return Pid("overseer.pid"); });
    if (!pid || !WaitFor([&] { return Pid("overseer-grandchild.pid"); })) return std::nullopt;
    return pid;
  }

  std::optional<long> Pid(const char* name) {
    const std::string text = ReadFile(install_ / name);
    if (text.empty()) return std::nullopt;
    return std::stol(text);
  }

  template <typename F>
  static auto WaitFor(F f) -> decltype(f()) {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      if (auto v = f(); v || Clock::now() > deadline) return v;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::string TaskkillLog() { return ReadFile(system_ / "TASKKILL.log"); }

  // The supervision task's end report, within a bound.
  void ExpectEndedReport() {
    Received<bool> ended = state_->ReceiveUntil(Clock::now() + 10s);
    ASSERT_EQ(ended.status, RecvStatus::kValue);
    EXPECT_FALSE(*ended.value);
  }

  fs::path root_, install_, system_;
  std::shared_ptr<RecordingWriter> elog_ = std::make_shared<RecordingWriter>();
  StateChannel state_ = std::make_shared<Channel<bool>>();
  KillChannel kill_ = std::make_shared<Channel<bool>>();
  std::unique_ptr<GlentService> service_;
  std::thread task_;
};

// overseer ends, the task reports it, and only then does a kill request
// come (a loop that took a stop waiting beside the ended report): TASKKILL
// must not be started for the id of a process that has gone.
TEST_F(SuperviseTest, KillRequestAfterOverseerEndedStartsNoTaskkill) {
  const auto overseer = StartSupervision();
  ASSERT_TRUE(overseer);
  ASSERT_EQ(::kill(static_cast<pid_t>(*overseer), SIGKILL), 0);
  ExpectEndedReport();
  EXPECT_TRUE(kill_->SendUntil(true, Clock::now() + 5s));  // the kill task takes it
  kill_->Close();
  task_.join();
  EXPECT_EQ(TaskkillLog(), "");
  EXPECT_EQ(ProcessState(*overseer), 0);  // reaped once the kill task was done
  // What overseer left running went with it.
  const auto grandchild = Pid("overseer-grandchild.pid");
  ASSERT_TRUE(grandchild);
  EXPECT_TRUE(WaitFor([&] {
    const char state = ProcessState(*grandchild);
    return state == 0 || state == 'Z';
  }));
  // It ended before anyone asked: the log says so.
  EXPECT_EQ(elog_->messages(), std::vector<std::string>{
                                   "overseer ended by itself (signal: killed); the service stops"});
}

// TASKKILL has the id while overseer ends by other means: until TASKKILL is
// done the id must stay overseer's (unreaped), or TASKKILL could end a
// process that the system gave the id to in between.
TEST_F(SuperviseTest, OverseerIsNotReapedWhileTaskkillHasItsId) {
  std::ofstream(system_ / "TASKKILL.behaviour") << "hang\n";  // kills nothing
  const auto overseer = StartSupervision();
  ASSERT_TRUE(overseer);
  ASSERT_TRUE(kill_->SendUntil(true, Clock::now() + 5s));
  ASSERT_TRUE(WaitFor([&] { return !TaskkillLog().empty(); }));  // TASKKILL runs
  EXPECT_EQ(TaskkillLog(), "/T /F /PID " + std::to_string(*overseer) + "\n");
  ASSERT_EQ(::kill(static_cast<pid_t>(*overseer), SIGKILL), 0);
  ExpectEndedReport();
  EXPECT_EQ(ProcessState(*overseer), 'Z');
  // The kill task ends the hanging TASKKILL after its bound; then overseer
  // is reaped.
  kill_->Close();
  task_.join();
  EXPECT_EQ(ProcessState(*overseer), 0);
  EXPECT_EQ(elog_->messages(), std::vector<std::string>{});
}

// A TASKKILL that hangs: at the grace the kill task ends overseer's tree
// and the TASKKILL alike, so the whole stop takes one grace, not two.
TEST_F(SuperviseTest, HangingTaskkillEndsWithOverseerAtTheGrace) {
  std::ofstream(system_ / "TASKKILL.behaviour") << "hang\n";
  const auto overseer = StartSupervision();  // grace 1000 ms
  ASSERT_TRUE(overseer);
  const auto stop = Clock::now();
  ASSERT_TRUE(kill_->SendUntil(true, Clock::now() + 5s));
  ExpectEndedReport();
  kill_->Close();
  state_->Close();
  task_.join();
  const auto took = Clock::now() - stop;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 1600ms);
  EXPECT_EQ(ProcessState(*overseer), 0);
  ASSERT_EQ(elog_->messages().size(), 1u);
  EXPECT_EQ(elog_->messages()[0].rfind("overseer (pid " + std::to_string(*overseer) +
                                           ") was still running 1000 ms after TASKKILL",
                                       0),
            0u);
}

// The whole service (loop and real task) with a scripted wrapper: the
// requests it sends, and every report taken as it comes.
class ServiceRunTest : public SuperviseTest {
 protected:
  void TearDown() override {
    requests_.Close();
    if (result_.valid()) result_.wait();
    status_.Close();
    if (drain_.joinable()) drain_.join();
    SuperviseTest::TearDown();
  }

  void Run(StopBounds bounds) {
    service_ = std::make_unique<GlentService>(elog_, bounds);
    drain_ = std::thread([this] {
      while (auto report = status_.Receive()) {
        std::lock_guard lock(mu_);
        states_.push_back(report->state);
      }
    });
    result_ = std::async(std::launch::async,
                         [this] { return service_->Execute({"Glent"}, requests_, status_); });
  }

  std::vector<std::uint32_t> States() {
    std::lock_guard lock(mu_);
    return states_;
  }

  // Whether overseer and the child it started have ended (zombies count).
  bool TreeGone(std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    for (;;) {
      bool gone = true;
      for (const char* name : {"overseer.pid", "overseer-grandchild.pid"}) {
        if (auto pid = Pid(name)) {
          const char state = ProcessState(*pid);
          gone = gone && (state == 0 || state == 'Z');
        }
      }
      if (gone || Clock::now() > until) return gone;
      std::this_thread::sleep_for(5ms);
    }
  }

  Channel<platform::ChangeRequest> requests_;
  Channel<platform::ServiceStatus> status_;
  std::future<platform::ExecuteResult> result_;
  std::thread drain_;
  std::mutex mu_;
  std::vector<std::uint32_t> states_;
};

// The wrapper goes away as the START_PENDING report arrives (glent-scm
// killed then): whichever report the loop takes first, overseer's tree is
// gone when Execute returns, well within the stop bound, and refresher is
// started only if RUNNING was reported before the stop.
TEST_F(ServiceRunTest, WrapperGoneDuringStartPendingLeavesNoTree) {
  Run(StopBounds{1000ms, 5000ms});
  requests_.Close();
  ASSERT_EQ(result_.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(TreeGone(0ms));
  const bool running_reported = States().size() > 1;
  if (!running_reported) {
    std::this_thread::sleep_for(100ms);  // a refresher started late would be up by now
    EXPECT_FALSE(Pid("refresher.pid").has_value());
  }
  EXPECT_EQ(elog_->messages(), std::vector<std::string>{});
}

// A stop whose wait gives up (here before the kill's own grace, with a
// TASKKILL that hangs) still ends overseer's tree before the service stops.
TEST_F(ServiceRunTest, StopThatGivesUpStillEndsTheTree) {
  std::ofstream(system_ / "TASKKILL.behaviour") << "hang\n";
  Run(StopBounds{800ms, 300ms});
  ASSERT_TRUE(WaitFor([&] { return Pid("overseer-grandchild.pid"); }));
  ASSERT_TRUE(WaitFor([&] { return States().size() == 2; }));
  platform::ChangeRequest stop;
  stop.command = platform::kControlStop;
  ASSERT_TRUE(requests_.SendUntil(stop, Clock::now() + 5s));
  ASSERT_EQ(result_.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(TreeGone(200ms));
  const auto overseer = Pid("overseer.pid");
  ASSERT_TRUE(overseer);
  const std::vector<std::string> messages = elog_->messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "overseer did not end within 300 ms of the stop request; stopping the service "
            "without waiting for it");
  EXPECT_EQ(messages[1],
            "ended overseer's process tree (pid " + std::to_string(*overseer) + ") directly");
  // The task left behind ends the hanging TASKKILL at its grace.
  EXPECT_TRUE(WaitFor([&] { return platform::testing::ProcessesRunningFrom(system_).empty(); }));
}

}  // namespace
}  // namespace glent::service
