// What enrollui adds before its window on top of the window driver's New:
// the time from starting the enrollui process to the moment it starts the
// browser, against the time from calling New in this process to the same
// moment. Everything after the browser's start is New's own work and the
// same on both paths, so the difference of the two is what enrollui's start
// (process, libraries, command line, UUID read) adds to the time from start
// to an open window. The goal is at most 10 ms.
//
//   NewToBrowserStart       appwindow::New, in process
//   EnrolluiToBrowserStart  `enrollui --skip=` as a new process
//
// The browser is this program again, in the role of a stand-in that writes
// the monotonic clock into a file and exits without announcing DevTools
// (both paths then fail the same way, which is not timed). A private drive
// C: holds the UUID file; a private temporary folder the profiles.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appwindow/ui.h"
#include "bench_report.h"
#include "platform/env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kStampVariable = "ENROLLUI_BENCH_STAMP";

std::int64_t Now() { return Clock::now().time_since_epoch().count(); }

fs::path g_self;
fs::path g_work;
fs::path g_stamp;

bool Setup(const char* argv0) {
  g_self = fs::canonical(fs::path(argv0));
  char pattern[] = "/tmp/enrollui-window-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  g_work = pattern;
  fs::create_directories(g_work / "root/ProgramData/Glent");
  fs::create_directories(g_work / "tmp");
  std::ofstream(g_work / "root/ProgramData/Glent/uuid.txt")
      << "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  g_stamp = g_work / "stamp";
  glent::platform::SetEnv("GLENT_SYSROOT", (g_work / "root").string());
  glent::platform::SetEnv("TMPDIR", (g_work / "tmp").string());
  glent::platform::SetEnv("ENROLLUICHROME", g_self.string());
  glent::platform::SetEnv(kStampVariable, g_stamp.string());
  return true;
}

// The stand-in's clock reading of its own start; 0 when it did not run.
std::int64_t TakeStamp() {
  std::int64_t stamp = 0;
  std::ifstream(g_stamp) >> stamp;
  fs::remove(g_stamp);
  return stamp;
}

void NewToBrowserStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t start = Now();
    auto ui =
        glent::appwindow::New("https://app.example.com/agent/register?uuid=x", "", 800, 600, {});
    const std::int64_t stamp = TakeStamp();
    if (ui || stamp == 0) {
      state.SkipWithError("the stand-in browser did not run or New did not fail");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(stamp - start)).count());
  }
}

void EnrolluiToBrowserStart(benchmark::State& state) {
  const std::string program = (g_self.parent_path() / "enrollui").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--skip="), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const std::int64_t start = Now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start enrollui");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::int64_t stamp = TakeStamp();
    if (stamp == 0) {
      state.SkipWithError("enrollui did not start the stand-in browser");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(stamp - start)).count());
  }
  posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(NewToBrowserStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(EnrolluiToBrowserStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // In the browser's role: note the time and fail to start.
  if (const char* stamp = std::getenv(kStampVariable); stamp != nullptr && stamp[0] != '\0') {
    const std::int64_t now = Now();
    std::ofstream(stamp) << now;
    return 3;
  }
  if (!Setup(argv[0])) {
    std::fprintf(stderr, "enrollui_window_bench: cannot make its folders\n");
    return 1;
  }
  const int status = glent::bench::RunAndReport(
      argc, argv,
      {glent::bench::Figure("enrollui, start to the browser's start", "EnrolluiToBrowserStart")
           .Vs("appwindow New alone", "NewToBrowserStart")
           .Goal("<= New + 10 ms")});
  std::error_code ignored;
  fs::remove_all(g_work, ignored);
  return status;
}
