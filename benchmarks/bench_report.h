// The figures a benchmark program contributes to the table that `make bench`
// prints (doc/benchmarks/README.md): after the usual Google Benchmark run,
// one GLENT-BENCH line per figure, comparing one benchmark with another.
//
//   GLENT_BENCHMARK_MAIN({
//       glent::bench::Figure("pinned GET, new client per request", "PinnedGetNewClient")
//           .Vs("curl --cacert, a process per request", "CurlCommandLine"),
//   })
//
// A figure names benchmarks as Google Benchmark reports them ("Start/8"),
// or by the bare name when only one run of that name has arguments
// ("Start" for "Start/min_time:3.000/real_time"); with repetitions the
// median is taken.
// "Name@counter" takes a user counter of that benchmark instead of its time.
//
// With GLENT_BENCH_ONE_CPU set in its environment, the program runs on one
// CPU, with every thread and process it starts, and each figure's text says
// "(all on one CPU)"; one_cpu_bench.sh runs a program so.
#ifndef GLENT_BENCHMARKS_BENCH_REPORT_H_
#define GLENT_BENCHMARKS_BENCH_REPORT_H_

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace glent::bench {

struct Figure {
  Figure(std::string what_text, std::string ours_name)
      : what(std::move(what_text)), ours(std::move(ours_name)) {}
  // Compared with the benchmark `name`, shown as `label`.
  Figure& Vs(std::string label, std::string name) {
    vs_label = std::move(label);
    vs = std::move(name);
    return *this;
  }
  Figure& Goal(std::string text) {
    goal = std::move(text);
    return *this;
  }
  // "s", "ms" (the default), "us" or "ns" for times, converted from the
  // benchmarks' own units; anything else is a counter's unit, taken as it is.
  Figure& Unit(std::string name) {
    unit = std::move(name);
    return *this;
  }

  std::string what;      // what is measured, as the table shows it
  std::string ours;      // our benchmark (or "Name@counter")
  std::string vs_label;  // what it is compared with; empty: no comparison
  std::string vs;        // the comparison's benchmark (or "Name@counter")
  std::string goal;      // the goal, as text; may be empty
  std::string unit = "ms";
};

// Runs the registered benchmarks as BENCHMARK_MAIN does, then prints the
// figures whose benchmarks ran without error. Returns the exit status.
int RunAndReport(int argc, char** argv, const std::vector<Figure>& figures);

// The same, with the repetitions of all benchmarks run in random order
// (--benchmark_enable_random_interleaving, unless the command line says
// otherwise): a figure and its anchor, each repeated, then take turns, and
// their medians see the same machine even when its load changes.
int RunInterleavedAndReport(int argc, char** argv, const std::vector<Figure>& figures);

// The repetitions that RunInterleavedAndReport shuffles, for a figure or its
// anchor: 15 of at least 0.2 s each, reported as their aggregates (the
// figure takes the median). Use: BENCHMARK(Name)->Apply(TakeTurns).
void TakeTurns(benchmark::internal::Benchmark* benchmark);

}  // namespace glent::bench

#define GLENT_BENCHMARK_MAIN(...) \
  int main(int argc, char** argv) { return ::glent::bench::RunAndReport(argc, argv, __VA_ARGS__); }

#endif  // GLENT_BENCHMARKS_BENCH_REPORT_H_
