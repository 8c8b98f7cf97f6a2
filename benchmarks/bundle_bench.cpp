// What glent-doctor --bundle costs beside the checkups: the release program
// writing a bundle of a sandbox like the demo's (the sandbox of
// doctor_sandbox.h, and a log folder and Event Log of a computer that has
// run for a while), against glent-doctor --json, which runs the same eight
// checkups and nothing else. The bundle's peak memory is the child's
// maximum resident set (wait4).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "doctor_sandbox.h"

namespace {

namespace fs = std::filesystem;
using glent::bench::Bin;
using glent::bench::Spawn;

// The doctor's sandbox with what a computer that has run for a while holds:
// glog status logs of 4 MiB each (only their tails are read), a log folder
// of 3,000 dated files (past the listing's bound), and an Event Log of
// 20,000 lines.
struct Setup : glent::bench::DoctorSandbox {
  Setup() {
    const fs::path data = Data();
    const std::string line =
        "I1218 05:00:00.000000  1234 scheduler.cpp:123] Executing scheduled query pack_x: "
        "select * from processes;\n";
    for (const char* name : {"osqueryd.INFO", "osqueryd.WARNING", "osqueryd.ERROR"}) {
      std::ofstream log(data / "log" / name);
      for (std::size_t n = 0; n < (std::size_t{4} << 20); n += line.size()) log << line;
    }
    for (int i = 0; i < 3000; ++i) {
      std::ofstream(data / "log" / ("osqueryd.INFO.20241201-0102" + std::to_string(10000 + i)))
          << line;
    }
    const fs::path logs = root / "Windows" / "System32" / "winevt" / "Logs";
    fs::create_directories(logs);
    std::ofstream events(logs / "Application.jsonl");
    for (int i = 0; i < 20000; ++i) {
      events << R"({"source":")" << (i % 2 ? "Glent" : "Other")
             << R"(","type":4,"id":1,"message":"service started, attempt )" << i << "\"}\n";
    }
  }
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// Runs glent-doctor with `args`; its exit status, and its peak RSS in KiB.
std::pair<int, long> RunDoctor(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(Bin() / "glent-doctor").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = Spawn(argv, GetSetup().env, true);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

void BM_ChecksJson(benchmark::State& state) {
  for (auto _ : state) {
    if (RunDoctor({"--json"}).first != 0) {
      state.SkipWithError("glent-doctor --json did not pass");
      break;
    }
  }
}
BENCHMARK(BM_ChecksJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Bundle(benchmark::State& state) {
  const fs::path zip = GetSetup().root / "bench-bundle.zip";
  long peak = 0;
  for (auto _ : state) {
    fs::remove(zip);
    const auto [status, rss] = RunDoctor({"--bundle", zip.string()});
    if (status != 0) {
      state.SkipWithError("glent-doctor --bundle failed");
      break;
    }
    peak = std::max(peak, rss);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["archive_KiB"] =
      fs::exists(zip) ? static_cast<double>(fs::file_size(zip)) / 1024.0 : 0.0;
}
BENCHMARK(BM_Bundle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

GLENT_BENCHMARK_MAIN({
    glent::bench::Figure("glent-doctor --bundle of a demo-like sandbox", "BM_Bundle")
        .Vs("glent-doctor --json, the same checkups alone", "BM_ChecksJson")
        .Goal("< 2000 ms beside the checkups"),
    glent::bench::Figure("glent-doctor --bundle, peak memory", "BM_Bundle@peak_rss_MiB")
        .Unit("MiB")
        .Goal("< 64 MiB"),
})
