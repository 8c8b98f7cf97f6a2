// enrollui with a real Chromium in a real window (run under Xvfb): the user
// closes the window, and the program removes the temporary profile and ends
// with status 0. The test closes the page through the browser's DevTools
// HTTP endpoint, as closing the window does, once enrollui has attached.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
          << "if [ \"$(id -u)\" = 0 ]; then exec chromium --no-sandbox \"$@\"; fi\n"
          << "exec chromium \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    tmpdir_.emplace("TMPDIR", temp_.string());
    chrome_.emplace("ENROLLUICHROME", wrapper.string());
  }

  // The temporary profile enrollui's browser runs with, once it exists.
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

// The id of the page target once a DevTools client (enrollui) is attached to
// it: Chromium then leaves the page's own WebSocket address out of the list.
std::optional<std::string> AttachedPage(httplib::Client& devtools) {
  auto res = devtools.Get("/json/list");
  if (!res || res->status != 200) return std::nullopt;
  const auto list = nlohmann::json::parse(res->body, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  for (const auto& target : list) {
    if (target.value("type", "") == "page" && !target.contains("webSocketDebuggerUrl")) {
      return target.value("id", "");
    }
  }
  return std::nullopt;
}

TEST_F(ChromiumWindowTest, ClosingTheWindowEndsTheProgramAndRemovesTheProfile) {
  platform::Command cmd(Context::WithTimeout(Context::Background(), std::chrono::seconds(90)),
                        std::string(GLENT_ENROLLUI_BIN_DIR) + "/enrollui", {"--skip="});
  cmd.SetStderr(platform::StdStream::kPipe);
  ASSERT_TRUE(cmd.Start().has_value());
  std::string err;
  std::thread err_reader([&] {
    char buffer[4096];
    for (;;) {
      Result<std::size_t> n = cmd.ReadStderr(buffer);
      if (!n || *n == 0) return;
      err.append(buffer, *n);
    }
  });

  // The browser writes its DevTools port into the profile once it listens.
  std::optional<int> port;
  std::optional<std::string> page;
  const auto give_up = steady_clock::now() + std::chrono::seconds(45);
  while (!page && steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kPoll);
    if (!port) {
      for (const fs::path& profile : Profiles()) {
        std::ifstream in(profile / "DevToolsActivePort");
        int p = 0;
        if (in >> p && p > 0) port = p;
      }
      continue;
    }
    httplib::Client devtools("127.0.0.1", *port);
    page = AttachedPage(devtools);
  }
  ASSERT_TRUE(port.has_value()) << "no DevTools port; enrollui said: " << err;
  ASSERT_TRUE(page.has_value()) << "enrollui never attached; it said: " << err;
  // Attached is not yet ready: let the start-up commands finish.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<fs::path> profiles = Profiles();
  ASSERT_EQ(profiles.size(), 1u);

  httplib::Client devtools("127.0.0.1", *port);
  auto closed = devtools.Get("/json/close/" + *page);
  ASSERT_TRUE(closed) << "DevTools endpoint gone before the close";
  EXPECT_EQ(closed->status, 200) << closed->body;

  const Status waited = cmd.Wait();
  err_reader.join();
  EXPECT_TRUE(waited.has_value()) << waited.error().message();
  // enrollui logged nothing: the window opened and closed as it should.
  EXPECT_EQ(err.find(R"("proc":"enrollui")"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(profiles[0])) << profiles[0];
  // No browser is left listening.
  httplib::Client after("127.0.0.1", *port);
  after.set_connection_timeout(std::chrono::seconds(2));
  EXPECT_FALSE(after.Get("/json/version"));
}

}  // namespace
}  // namespace glent::enrollui
