// Start-up of a browser app window, 20 runs each, taking turns in one run
// with the same page, window size and browser flags:
//   new        New until the window is ready (attached, the start-up
//              commands answered, window id known), with the time at the
//              end of each of its steps (appwindow/startup_phases.h)
//   minimal    the anchor: a minimal independent DevTools client
//              (appwindow_minimal_client.py, Python websockets) taking the
//              same steps with the same Chromium, flags and fresh profile
//   playwright playwright-core (when installed under build/playwright)
//              launching the same Chromium in app mode until its page is ready
// Every run starts after the same pause (Settle). Prints the median of each
// step for New and the minimal client, and the figures, the minimal client
// against Playwright among them: the floor of the steps that New takes.
// Needs an X display (see src/appwindow/tests/with-display), Chromium at
// /usr/bin/chromium and /usr/bin/python3 with websockets; as root, Chromium
// runs through the tests' wrapper that adds --no-sandbox. Without a DISPLAY
// it runs itself again under a private Xvfb.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "appwindow/launch.h"
#include "appwindow/startup_phases.h"
#include "appwindow/ui.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

using namespace glent;
using namespace glent::appwindow;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
const std::string kPage = "data:text/html,<html><body><h1>Glent</h1></body></html>";

// The steps in the order both clients take them.
const std::vector<std::string> kSteps = {
    "devtools line",   "connected",          "page target",     "attached",
    "Page.enable",     "Network.enable",     "Runtime.enable",  "Security.enable",
    "Performance.enable", "Log.enable",      "Target.setAutoAttach", "window id"};

// Milliseconds from the start to the end of each step, and to "ready": the
// return of New, the window id for the minimal client.
using Steps = std::map<std::string, double>;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

double MedianOf(const std::vector<Steps>& runs, const std::string& step) {
  std::vector<double> v;
  for (const Steps& s : runs) {
    if (auto it = s.find(step); it != s.end()) v.push_back(it->second);
  }
  return Median(v);
}

// New's steps, as the window driver reports them on this thread.
Clock::time_point new_start;
Steps* new_steps = nullptr;

void OnStep(std::string_view step) {
  if (new_steps) (*new_steps)[std::string(step)] = Ms(Clock::now() - new_start);
}

// Every run starts after the same pause: the browser that the run before
// ended may still be going away, and a side whose clock starts later (the
// minimal client's starts after Python has loaded) would otherwise meet
// less of it.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

Steps RunNew() {
  Settle();
  Steps steps;
  new_steps = &steps;
  new_start = Clock::now();
  Result<std::unique_ptr<UI>> ui = New(kPage, "", 800, 600, {});
  steps["ready"] = Ms(Clock::now() - new_start);
  new_steps = nullptr;
  if (!ui) {
    std::fprintf(stderr, "New: %s\n", ui.error().message().c_str());
    std::exit(1);
  }
  (void)(*ui)->Close();
  return steps;
}

// The minimal client with New's own flags; it makes the profile folder.
Steps RunMinimal(const std::string& root, const std::string& browser) {
  Settle();
  std::vector<std::string> args = {root + "/benchmarks/appwindow_minimal_client.py", browser};
  for (std::string& flag : buildFlags(kPage, "@PROFILE@", 800, 600, {})) args.push_back(flag);
  platform::Command client("/usr/bin/python3", args);
  client.SetStderr(platform::StdStream::kInherit);
  Result<std::string> out = client.Output();
  if (!out) {
    std::fprintf(stderr, "minimal client: %s\n", out.error().message().c_str());
    std::exit(1);
  }
  const nlohmann::json j = nlohmann::json::parse(*out, nullptr, false);
  if (!j.is_object() || !j.contains("window id")) {
    std::fprintf(stderr, "minimal client: no steps in its output\n");
    std::exit(1);
  }
  Steps steps;
  for (const auto& [name, ms] : j.items()) {
    if (ms.is_number()) steps[name] = ms.get<double>();
  }
  steps["ready"] = steps["window id"];
  return steps;
}

double RunPlaywright(const std::string& root, const std::string& browser) {
  Settle();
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
  SetStartupPhaseListener(&OnStep);
  std::vector<Steps> news, minimals;
  std::vector<double> plays;
  (void)RunNew();  // warm the disk cache once, for every side alike
  for (int i = 0; i < kRuns; ++i) {
    // New and the minimal client take turns, each first every other time.
    if (i % 2 == 0) news.push_back(RunNew());
    minimals.push_back(RunMinimal(root, wrapper));
    if (i % 2 != 0) news.push_back(RunNew());
    if (playwright) {
      const double p = RunPlaywright(root, "/usr/bin/chromium");
      if (p > 0) plays.push_back(p);
    }
  }
  std::printf("appwindow start-up, median of %d runs taking turns (ms from the start)\n", kRuns);
  std::printf("  %-22s %8s %8s %8s\n", "step", "New", "minimal", "New-min");
  std::vector<std::string> rows = kSteps;
  rows.push_back("ready");
  for (const std::string& step : rows) {
    const double n = MedianOf(news, step), m = MedianOf(minimals, step);
    std::printf("  %-22s %8.1f %8.1f %+8.1f\n", step.c_str(), n, m, n - m);
  }
  const double n = MedianOf(news, "ready"), m = MedianOf(minimals, "ready");
  std::printf("  New, window ready: %.2fx the minimal client, %+.1f ms (goal: at most +20 ms)\n",
              n / m, n - m);
  if (!plays.empty()) {
    const double p = Median(plays);
    std::printf("  playwright (page ready) %8.1f   New is %.2fx playwright (goal: at most 0.9x)\n",
                p, n / p);
    // The floor of any client that takes New's steps: the minimal client
    // does nothing else, so New cannot be below its ratio for long.
    std::printf("  the minimal client is %.2fx playwright: the floor of New's steps\n", m / p);
  } else {
    std::printf("  playwright: not installed (npm install playwright-core in build/playwright)\n");
  }
  // Rows of the `make bench` table (doc/benchmarks/README.md).
  std::printf("GLENT-BENCH\twhat=New to a ready window (median of %d)\tours=%.1f\tunit=ms"
              "\tvs=a minimal DevTools client taking the same steps\tvs_value=%.1f"
              "\tgoal=<= vs + 20 ms\n",
              kRuns, n, m);
  if (!plays.empty()) {
    std::printf("GLENT-BENCH\twhat=New to a ready window (median of %d)\tours=%.1f\tunit=ms"
                "\tvs=Playwright to page ready\tvs_value=%.1f\tgoal=<= 0.9x\n",
                kRuns, n, Median(plays));
    std::printf("GLENT-BENCH\twhat=the minimal DevTools client, New's steps alone (median of %d)"
                "\tours=%.1f\tunit=ms\tvs=Playwright to page ready\tvs_value=%.1f\n",
                kRuns, m, Median(plays));
  }
  return 0;
}
