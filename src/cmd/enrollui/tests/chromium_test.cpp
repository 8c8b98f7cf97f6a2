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

TEST_F(ChromiumWindowTest, ClosingTheWindowEndsTheProgramAndRemovesTheProfile) {
  platform::Command cmd(Context::WithTimeout(Context::Background(), std::chrono::seconds(120)),
                        std::string(GLENT_ENROLLUI_BIN_DIR) + "/enrollui", {"--skip="});
  cmd.SetStderr(platform::StdStream::kPipe);
  ASSERT_TRUE(cmd.Start().has_value());
  std::mutex err_mu;
  std::string err;
  std::thread err_reader([&] {
    char buffer[4096];
    for (;;) {
      Result<std::size_t> n = cmd.ReadStderr(buffer);
      if (!n || *n == 0) return;
      std::lock_guard lock(err_mu);
      err.append(buffer, *n);
    }
  });
  auto stderr_text = [&] {
    std::lock_guard lock(err_mu);
    return err;
  };
  // Whatever happens below, enrollui and its browser end with the test.
  std::optional<Status> waited;
  struct Reap {
    platform::Command& cmd;
    std::thread& reader;
    std::optional<Status>& waited;
    ~Reap() {
      if (!waited) {
        (void)cmd.Kill();
        (void)cmd.Wait();
      }
      reader.join();
    }
  } reap{cmd, err_reader, waited};

  // The window is open once the page's console reaches enrollui's output.
  const auto give_up = steady_clock::now() + std::chrono::seconds(60);
  while (stderr_text().find(kAlive) == std::string::npos && steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_NE(stderr_text().find(kAlive), std::string::npos) << "no window; enrollui said: " << err;
  // The console is switched on midway through the start-up commands.
  std::this_thread::sleep_for(std::chrono::seconds(1));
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

  waited = cmd.Wait();
  EXPECT_TRUE(waited->has_value()) << waited->error().message();
  (void)(*browser)->Close();
  // enrollui logged nothing: the window opened and closed as it should.
  EXPECT_EQ(stderr_text().find(R"("proc":"enrollui")"), std::string::npos) << stderr_text();
  EXPECT_FALSE(fs::exists(profiles[0])) << profiles[0];
  // No browser is left listening.
  EXPECT_FALSE(appwindow::WebSocket::Dial(*address, "http://127.0.0.1").has_value());
}

}  // namespace
}  // namespace glent::enrollui
