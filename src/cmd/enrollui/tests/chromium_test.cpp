// enrollui with a real Chromium in a real window (run under Xvfb): the user
// closes the window, and the program removes the temporary profile and ends
// with status 0.
//
// The browser is Chromium behind a wrapper that shows a page of the test's
// own instead of the registration page (whose host does not exist here): a
// page that writes to its console every 100 ms. enrollui's window driver
// copies console lines to standard error once its session is set up, which
// tells the test that the window is open. The test then closes the page over
// the browser's DevTools socket, as closing the window does.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appwindow/websocket.h"
#include "base/context.h"
#include "internal/helpers/paths.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/tests/host_processes.h"
#include "platform/tests/test_root.h"

namespace glent::enrollui {
namespace {

namespace fs = std::filesystem;
using platform::testing::ScopedEnv;
using std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr std::string_view kAlive = "page-alive";

class ChromiumWindowTest : public platform::testing::TestRootFixture {
 protected:
  void SetUp() override {
    TestRootFixture::SetUp();
    if (std::getenv("DISPLAY") == nullptr)
      GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    temp_ = fs::path(folder()) / "tmp";
    fs::create_directories(temp_);
    ASSERT_TRUE(platform::MakeDirectories(std::string(helpers::kDataFolder)).has_value());
    ASSERT_TRUE(
        platform::WriteFile(platform::JoinPath(helpers::kDataFolder, helpers::kUuidFileName),
                            "0A1B2C3D-0000-4000-8000-00000000ABCD")
            .has_value());
    // Chromium refuses to run as root with its sandbox on.
    const fs::path wrapper = fs::path(folder()) / "chromium-wrapper";
    {
      std::ofstream out(wrapper);
      out << "#!/bin/sh\n"
          << "page='data:text/html,<script>setInterval(function(){console.log(\"" << kAlive
          << "\")},100)</script>'\n"
          << "for a do\n"
          << "  shift\n"
          << "  case \"$a\" in --app=*) a=\"--app=$page\" ;; esac\n"
          << "  set -- \"$@\" \"$a\"\n"
          << "done\n"
          << "if [ \"$(id -u)\" = 0 ]; then set -- --no-sandbox \"$@\"; fi\n"
          << "exec chromium \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    tmpdir_.emplace("TMPDIR", temp_.string());
    chrome_.emplace("ENROLLUICHROME", wrapper.string());
  }

  // The temporary profiles in the temporary folder.
  std::vector<fs::path> Profiles() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp_)) {
      if (entry.path().filename().string().starts_with("enrollui")) out.push_back(entry.path());
    }
    return out;
  }

  fs::path temp_;
  std::optional<ScopedEnv> tmpdir_;
  std::optional<ScopedEnv> chrome_;
};

// The browser's DevTools address, from the file it writes into its profile
// once it listens: the port, then the path.
std::optional<std::string> DevToolsAddress(const fs::path& profile) {
  std::ifstream in(profile / "DevToolsActivePort");
  int port = 0;
  std::string path;
  if (!(in >> port >> path) || port <= 0) return std::nullopt;
  return "ws://127.0.0.1:" + std::to_string(port) + path;
}

// The result of one browser command; nullopt when it gets no reply.
std::optional<nlohmann::json> Call(appwindow::WebSocket& browser, int id, std::string_view method,
                                   nlohmann::json params = nlohmann::json::object()) {
  const nlohmann::json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!browser.Write(command.dump())) return std::nullopt;
  for (;;) {
    Result<std::string> message = browser.Read();
    if (!message) return std::nullopt;
    auto reply = nlohmann::json::parse(*message, nullptr, false);
    if (reply.is_object() && reply.value("id", -1) == id) return reply;
  }
}

// enrollui started as the installer starts it, its standard error read
// as it comes. Whatever happens in a case, enrollui and its browser end
// with it.
class RunningEnrollui {
 public:
  RunningEnrollui()
      : cmd_(Context::WithTimeout(Context::Background(), std::chrono::seconds(120)),
             std::string(GLENT_ENROLLUI_BIN_DIR) + "/enrollui", {"--skip="}) {
    cmd_.SetStderr(platform::StdStream::kPipe);
    started_ = cmd_.Start().has_value();
    if (!started_) return;
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        Result<std::size_t> n = cmd_.ReadStderr(buffer);
        if (!n || *n == 0) return;
        std::lock_guard lock(mu_);
        err_.append(buffer, *n);
      }
    });
  }
  ~RunningEnrollui() {
    if (started_ && !waited_) {
      (void)cmd_.Kill();
      (void)cmd_.Wait();
    }
    if (reader_.joinable()) reader_.join();
  }
  bool started() const { return started_; }
  platform::Command& cmd() { return cmd_; }
  std::string err() {
    std::lock_guard lock(mu_);
    return err_;
  }
  // Once the page's console reaches enrollui's output, the window is open.
  bool WaitForWindow() {
    const auto give_up = steady_clock::now() + std::chrono::seconds(60);
    while (err().find(kAlive) == std::string::npos && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kPoll);
    }
    if (err().find(kAlive) == std::string::npos) return false;
    // The console is switched on midway through the start-up commands.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
  }
  Status Wait() {
    waited_ = true;
    return cmd_.Wait();
  }

 private:
  platform::Command cmd_;
  bool started_ = false;
  bool waited_ = false;
  std::mutex mu_;
  std::string err_;
  std::thread reader_;
};

TEST_F(ChromiumWindowTest, ClosingTheWindowEndsTheProgramAndRemovesTheProfile) {
  RunningEnrollui enrollui;
  ASSERT_TRUE(enrollui.started());
  ASSERT_TRUE(enrollui.WaitForWindow()) << "no window; enrollui said: " << enrollui.err();
  const std::vector<fs::path> profiles = Profiles();
  ASSERT_EQ(profiles.size(), 1u);
  const std::optional<std::string> address = DevToolsAddress(profiles[0]);
  ASSERT_TRUE(address.has_value());

  auto browser = appwindow::WebSocket::Dial(*address, "http://127.0.0.1");
  ASSERT_TRUE(browser.has_value()) << browser.error().message();
  const auto targets = Call(**browser, 1, "Target.getTargets");
  ASSERT_TRUE(targets.has_value());
  std::string page;
  for (const auto& target : (*targets)["result"]["targetInfos"]) {
    if (target.value("type", "") == "page") page = target.value("targetId", "");
  }
  ASSERT_FALSE(page.empty()) << targets->dump();
  // What closing the window does to the page.
  ASSERT_TRUE((*browser)
                  ->Write(nlohmann::json{
                      {"id", 2}, {"method", "Target.closeTarget"}, {"params", {{"targetId", page}}}}
                              .dump())
                  .has_value());

  const Status waited = enrollui.Wait();
  EXPECT_TRUE(waited.has_value()) << waited.error().message();
  (void)(*browser)->Close();
  // enrollui logged nothing: the window opened and closed as it should.
  EXPECT_EQ(enrollui.err().find(R"("proc":"enrollui")"), std::string::npos) << enrollui.err();
  EXPECT_FALSE(fs::exists(profiles[0])) << profiles[0];
  // No browser is left listening.
  EXPECT_FALSE(appwindow::WebSocket::Dial(*address, "http://127.0.0.1").has_value());
}

// Ctrl+C in the installer's terminal, or the terminal closed, while the
// window is open: Chromium ends with every process it started, its profile
// goes, and enrollui ends by the signal.
TEST_F(ChromiumWindowTest, AnInterruptEndsChromiumAndRemovesTheProfile) {
  for (const auto& [signal, ended] : std::vector<std::pair<int, std::string>>{
           {SIGINT, "signal: interrupt"}, {SIGHUP, "signal: hangup"}}) {
    SCOPED_TRACE(ended);
    RunningEnrollui enrollui;
    ASSERT_TRUE(enrollui.started());
    ASSERT_TRUE(enrollui.WaitForWindow()) << "no window; enrollui said: " << enrollui.err();
    const std::vector<fs::path> profiles = Profiles();
    ASSERT_EQ(profiles.size(), 1u);
    const std::optional<std::string> address = DevToolsAddress(profiles[0]);
    ASSERT_TRUE(address.has_value());
    ASSERT_GT(platform::testing::ProcessesWith(profiles[0].string()), 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(*enrollui.cmd().Pid()), signal), 0);
    const Status waited = enrollui.Wait();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().message(), ended);
    EXPECT_FALSE(fs::exists(profiles[0])) << profiles[0];
    EXPECT_FALSE(appwindow::WebSocket::Dial(*address, "http://127.0.0.1").has_value());
    // Every process of that browser named its profile: none is left (a
    // moment is allowed for the killed ones to be gone from the table).
    int left = platform::testing::ProcessesWith(profiles[0].string());
    for (int i = 0; i < 100 && left > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = platform::testing::ProcessesWith(profiles[0].string());
    }
    EXPECT_EQ(left, 0) << "Chromium processes left";
  }
}

}  // namespace
}  // namespace glent::enrollui
