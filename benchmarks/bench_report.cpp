#include "bench_report.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glent::bench {
namespace {

struct Measured {
  double seconds = 0;  // real time per iteration
  std::map<std::string, double> counters;
  bool median = false;
};

// The console output as usual, and each benchmark's real time and counters
// kept by name: the median where repetitions make one, else the last run.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: run-benchmarks keeps the output in files.
  Recorder() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      Measured& slot = measured_[run.run_name.str()];
      if (slot.median && !aggregate) continue;
      slot.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      slot.counters.clear();
      for (const auto& [name, counter] : run.counters) slot.counters[name] = counter.value;
      slot.median = aggregate;
    }
  }

  // The value of "Name" (its time in `unit`) or "Name@counter".
  std::optional<double> Value(const std::string& name, const std::string& unit) const {
    const std::size_t at = name.find('@');
    const auto it = Find(name.substr(0, at));
    if (it == measured_.end()) return std::nullopt;
    if (at != std::string::npos) {
      const auto counter = it->second.counters.find(name.substr(at + 1));
      if (counter == it->second.counters.end()) return std::nullopt;
      return counter->second;
    }
    static const std::map<std::string, double> kPerSecond = {
        {"s", 1}, {"ms", 1e3}, {"us", 1e6}, {"ns", 1e9}};
    const auto scale = kPerSecond.find(unit);
    if (scale == kPerSecond.end()) return std::nullopt;
    return it->second.seconds * scale->second;
  }

 private:
  using Table = std::map<std::string, Measured>;

  // The benchmark of that name, or else the one benchmark whose name is it
  // followed by arguments ("Name/min_time:3.000/real_time").
  Table::const_iterator Find(const std::string& name) const {
    const auto exact = measured_.find(name);
    if (exact != measured_.end()) return exact;
    auto found = measured_.end();
    for (auto it = measured_.lower_bound(name + "/"); it != measured_.end(); ++it) {
      if (it->first.rfind(name + "/", 0) != 0) break;
      if (found != measured_.end()) return measured_.end();  // ambiguous
      found = it;
    }
    return found;
  }

  Table measured_;
};

// With GLENT_BENCH_ONE_CPU set, the process and every thread and process it
// starts later run on one CPU, the last one it may use: no exchange then
// waits for another CPU to wake, and both sides of a figure are measured by
// the work they do. False when it is not set or the pinning failed.
bool PinToOneCpu() {
  const char* asked = std::getenv("GLENT_BENCH_ONE_CPU");
  if (asked == nullptr || *asked == '\0') return false;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

}  // namespace

int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures) {
  const bool one_cpu = PinToOneCpu();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  for (const Figure& figure : figures) {
    const std::optional<double> ours = recorder.Value(figure.ours, figure.unit);
    if (!ours) continue;
    std::printf("GLENT-BENCH\twhat=%s%s\tours=%.6g\tunit=%s", figure.what.c_str(),
                one_cpu ? " (all on one CPU)" : "", *ours, figure.unit.c_str());
    if (!figure.vs.empty()) {
      if (const std::optional<double> vs = recorder.Value(figure.vs, figure.unit)) {
        std::printf("\tvs=%s\tvs_value=%.6g", figure.vs_label.c_str(), *vs);
      }
    }
    if (!figure.goal.empty()) std::printf("\tgoal=%s", figure.goal.c_str());
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}

void TakeTurns(benchmark::internal::Benchmark* benchmark) {
  benchmark->Repetitions(15)->MinTime(0.2)->ReportAggregatesOnly(true);
}

int RunInterleavedAndReport(int argc, char** argv, const std::vector<Figure>& figures) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  // Flags given later win, so the command line can still turn it off.
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  args.push_back(nullptr);
  return RunAndReport(static_cast<int>(args.size()) - 1, args.data(), figures);
}

}  // namespace glent::bench
