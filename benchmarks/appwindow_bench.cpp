// Start-up of a browser app window, 10 runs each, side by side in one run
// with the same page and window size:
//   new        New until the window is ready (attached, window id known)
//   floor      the same Chromium with the same flags until its own
//              "DevTools listening on" line
//   playwright playwright-core (when installed under build/playwright)
//              launching the same Chromium in app mode until its page is ready
// Prints each median and the ratios. Needs an X display (see
// src/appwindow/tests/with-display) and Chromium at /usr/bin/chromium; as
// root, Chromium runs through the tests' wrapper that adds --no-sandbox.
// Without a DISPLAY it runs itself again under a private Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appwindow/launch.h"
#include "appwindow/read_until_match.h"
#include "appwindow/ui.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

using namespace glent;
using namespace glent::appwindow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 10;
const std::string kPage = "data:text/html,<html><body><h1>Glent</h1></body></html>";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double RunNew() {
  const auto start = Clock::now();
  Result<std::unique_ptr<UI>> ui = New(kPage, "", 800, 600, {});
  const auto ready = Clock::now();
  if (!ui) {
    std::fprintf(stderr, "New: %s\n", ui.error().message().c_str());
    std::exit(1);
  }
  (void)(*ui)->Close();
  return Ms(ready - start);
}

class StderrStream final : public ByteStream {
 public:
  explicit StderrStream(platform::Command& cmd) : cmd_(cmd) {}
  Result<std::size_t> Read(std::span<char> b) override { return cmd_.ReadStderr(b); }
  void Close() override {}

 private:
  platform::Command& cmd_;
};

double RunFloor(const std::string& browser) {
  Result<std::string> dir = platform::MakeTempDirectory("enrollui");
  if (!dir) std::exit(1);
  platform::Command cmd(browser, buildFlags(kPage, *dir, 800, 600, {}));
  cmd.SetStderr(platform::StdStream::kPipe);
  const auto start = Clock::now();
  if (!cmd.Start()) std::exit(1);
  std::thread drain;
  Result<std::vector<std::string>> line =
      readUntilMatch(std::make_shared<StderrStream>(cmd), kDevToolsPattern, drain);
  const auto ready = Clock::now();
  (void)cmd.Kill();
  (void)cmd.Wait();
  if (drain.joinable()) drain.join();
  (void)platform::RemoveAll(*dir);
  if (!line) std::exit(1);
  return Ms(ready - start);
}

double RunPlaywright(const std::string& root, const std::string& browser) {
  Result<std::string> dir = platform::MakeTempDirectory("playwright");
  if (!dir) return -1;
  platform::Command node("/usr/bin/node",
                         {root + "/benchmarks/appwindow_playwright.js", browser, kPage, *dir});
  node.SetWorkingDirectory(root + "/build/playwright");
  platform::SetEnv("NODE_PATH", root + "/build/playwright/node_modules");
  Result<std::string> out = node.Output();
  (void)platform::RemoveAll(*dir);
  if (!out) return -1;
  return std::atof(out->c_str());
}

}  // namespace

int main(int, char** argv) {
  const std::string root = GLENT_SOURCE_DIR;
  const std::string wrapper = root + "/src/appwindow/tests/chromium-for-tests";
  platform::SetEnv("ENROLLUICHROME", wrapper);
  if (!platform::GetEnv("DISPLAY")) {
    // A display of its own for the real window.
    platform::Command again(root + "/src/appwindow/tests/with-display", {argv[0]});
    again.SetStdout(platform::StdStream::kInherit);
    again.SetStderr(platform::StdStream::kInherit);
    if (!again.Start()) return 1;
    return again.Wait() ? 0 : 1;
  }
  const bool playwright =
      static_cast<bool>(platform::Stat(root + "/build/playwright/node_modules/playwright-core"));
  std::vector<double> news, floors, plays;
  (void)RunNew();  // warm the disk cache once, for every side alike
  for (int i = 0; i < kRuns; ++i) {
    news.push_back(RunNew());
    floors.push_back(RunFloor(wrapper));
    if (playwright) {
      const double p = RunPlaywright(root, "/usr/bin/chromium");
      if (p > 0) plays.push_back(p);
    }
  }
  const double n = Median(news), f = Median(floors);
  std::printf("appwindow start-up, median of %d runs (ms)\n", kRuns);
  std::printf("  floor (DevTools line)   %8.1f\n", f);
  std::printf("  New (window ready)      %8.1f   %.2fx floor, floor + %.1f ms\n", n, n / f, n - f);
  if (!plays.empty()) {
    const double p = Median(plays);
    std::printf("  playwright (page ready) %8.1f   %.2fx floor; New is %.2fx playwright\n", p,
                p / f, n / p);
  } else {
    std::printf("  playwright: not installed (npm install playwright-core in build/playwright)\n");
  }
  // Rows of the `make bench` table (doc/benchmarks/README.md).
  std::printf("GLENT-BENCH\twhat=New to a ready window (median of %d)\tours=%.1f\tunit=ms"
              "\tvs=Chromium to its DevTools line\tvs_value=%.1f\tgoal=<= vs + 60 ms\n",
              kRuns, n, f);
  if (!plays.empty()) {
    std::printf("GLENT-BENCH\twhat=New to a ready window (median of %d)\tours=%.1f\tunit=ms"
                "\tvs=Playwright to page ready\tvs_value=%.1f\n",
                kRuns, n, Median(plays));
  }
  return 0;
}
