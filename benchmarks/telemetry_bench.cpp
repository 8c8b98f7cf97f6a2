// How long telemetry::Info keeps its caller, whatever the send behind it
// meets, and what a flood of messages costs the process. Info only logs,
// tests the hourly limit and queues the message for the sender threads; the
// sends here either block or end at once, and neither may show in Info's
// time.
//
//   InfoWhileSendsBlock    the marker is removed before each call, so every
//                          message passes the hourly limit and is queued
//                          (or dropped once the queue is full); the senders
//                          make their client and then wait for the osqueryd
//                          stand-in, which hangs until its 10 s deadline
//                          (one send runs it, the other waits for the UUID);
//                          no agent API answers afterwards either (release
//                          builds cannot redirect the host). The counters
//                          give the threads the flood added to the process.
//   InfoRefusedByTheLimit  a fresh marker: each message is refused before it
//                          is queued ("prod" builds only)
//
// Both time each call alone with the steady clock (manual time), and the
// figures are the median call. Pausing Google Benchmark's timers around the
// marker's removal instead reads the thread's CPU clock twice, a system call
// each, which cost about 2 us per iteration here, more than a third of the
// call being measured.
//
// A private drive C: holds the stand-in, a CA bundle and the data folder.
// The sends still running at the end are abandoned when the program exits.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "internal/buildflags/buildflags.h"
#include "internal/helpers/filesystem.h"
#include "internal/telemetry/telemetry.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "test_https_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInstall = "C:\\Program Files\\Glent";
constexpr const char* kData = "C:\\ProgramData\\Glent";
constexpr const char* kMarker = "C:\\ProgramData\\Glent\\lastTelemetryAttempt";
constexpr const char* kPidFile = "C:\\Program Files\\Glent\\osqueryd.pid";

class Sysroot {
 public:
  bool Create() {
    auto made = glent::platform::MakeTempDirectory("glent-telemetry-bench-");
    if (!made) return Report(made.error().message());
    folder_ = *made;
    glent::platform::SetEnv("GLENT_SYSROOT", folder_);
    for (const char* folder : {kInstall, kData}) {
      if (auto s = glent::platform::MakeDirectories(folder); !s) return Report(s.error().message());
    }
    // Only for its CA: MakeClient needs a bundle with one certificate.
    auto servers = glent::test_server::Servers::Start({});
    if (!servers) return Report(servers.error().message());
    if (auto s =
            glent::platform::WriteFile("C:\\Program Files\\Glent\\roots.pem", (*servers)->ca_pem());
        !s) {
      return Report(s.error().message());
    }
    auto install = glent::platform::HostPath(kInstall);
    if (!install) return Report(install.error().message());
    std::error_code ec;
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path() / "osqueryd-standin",
                  fs::path(*install) / "osqueryd.exe", ec);
    if (ec) return Report("cannot copy the osqueryd stand-in: " + ec.message());
    if (auto s =
            glent::platform::WriteFile("C:\\Program Files\\Glent\\osqueryd.behaviour", "hang\n");
        !s) {
      return Report(s.error().message());
    }
    return true;
  }

  ~Sysroot() {
    // The stand-in that is hanging right now would otherwise linger.
    glent::helpers::BoundedRead pid = glent::helpers::BoundedReadFile(kPidFile, 100);
    if (!pid.error && !pid.bytes.empty())
      ::kill(static_cast<pid_t>(std::atol(pid.bytes.c_str())), SIGKILL);
    if (!folder_.empty()) (void)glent::platform::RemoveAll(folder_);
  }

 private:
  static bool Report(const std::string& message) {
    std::fprintf(stderr, "telemetry_bench: %s\n", message.c_str());
    return false;
  }
  std::string folder_;
};

// The threads of this process right now.
long ThreadCount() {
  std::error_code ec;
  fs::directory_iterator tasks("/proc/self/task", ec);
  return ec ? -1 : static_cast<long>(std::distance(tasks, fs::directory_iterator()));
}

using Clock = std::chrono::steady_clock;

// One call of Info with its fields, timed alone; its time in microseconds
// is added to `times`.
void TimedInfo(benchmark::State& state, const char* err, std::vector<double>& times) {
  const Clock::time_point start = Clock::now();
  glent::telemetry::Info(nullptr, "benchmark", {{"err", err}});
  const Clock::time_point end = Clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  state.SetIterationTime(seconds);
  times.push_back(seconds * 1e6);
}

// The median call, the figure: on a busy machine the few calls that lose
// the processor for a whole time slice would outweigh all others in the
// mean that Google Benchmark reports.
void ReportMedian(benchmark::State& state, std::vector<double>& times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2];
}

void InfoWhileSendsBlock(benchmark::State& state) {
  const long before = ThreadCount();
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    (void)glent::platform::RemoveAll(kMarker);
    TimedInfo(state, "blocked", times);
  }
  ReportMedian(state, times);
  state.counters["threads_before"] = static_cast<double>(before);
  state.counters["threads_after"] = static_cast<double>(ThreadCount());
}
// The senders block for up to 10 s per message; the queue fills and the rest
// is dropped.
BENCHMARK(InfoWhileSendsBlock)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void InfoRefusedByTheLimit(benchmark::State& state) {
  if (glent::buildflags::Environment() != "prod") {
    state.SkipWithError("the hourly limit applies only to prod builds");
    return;
  }
  if (auto touched = glent::helpers::Touch(kMarker); !touched) {
    state.SkipWithError(touched.error().message().c_str());
    return;
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) TimedInfo(state, "refused", times);
  ReportMedian(state, times);
}
BENCHMARK(InfoRefusedByTheLimit)->UseManualTime()->Iterations(10000)->Unit(
    benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Sysroot sysroot;
  if (!sysroot.Create()) return 1;
  glent::telemetry::Init();
  return glent::bench::RunAndReport(
      argc, argv,
      {glent::bench::Figure("telemetry Info returns, its send blocked on osqueryd (median call)",
                            "InfoWhileSendsBlock@median_us")
           .Goal("<= 5 us")
           .Unit("us"),
       glent::bench::Figure("telemetry Info returns, refused by the hourly limit (median call)",
                            "InfoRefusedByTheLimit@median_us")
           .Goal("<= 5 us")
           .Unit("us")});
}
