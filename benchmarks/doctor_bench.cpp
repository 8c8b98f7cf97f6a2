// A full glent-doctor run (the release program, as a user runs it) in the
// sandbox of doctor_sandbox.h, where all eight checkups pass.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include "bench_report.h"
#include "doctor_sandbox.h"

namespace {

using glent::bench::Bin;
using glent::bench::Spawn;

glent::bench::DoctorSandbox& GetSetup() {
  static glent::bench::DoctorSandbox setup;
  return setup;
}

int RunDoctor(bool quiet) {
  const pid_t pid = Spawn({(Bin() / "glent-doctor").string()}, GetSetup().env, quiet);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_DoctorFullRun(benchmark::State& state) {
  // One visible run first: the report shows that all eight pass.
  static const bool shown = [] {
    const int status = RunDoctor(false);
    return status == 0;
  }();
  if (!shown) {
    state.SkipWithError("glent-doctor did not pass all eight checkups");
    return;
  }
  for (auto _ : state) {
    if (RunDoctor(true) != 0) {
      state.SkipWithError("glent-doctor failed");
      break;
    }
  }
}
BENCHMARK(BM_DoctorFullRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

GLENT_BENCHMARK_MAIN({
    glent::bench::Figure("glent-doctor, a full run of the eight checkups", "BM_DoctorFullRun")
        .Goal("< 200 ms"),
})
