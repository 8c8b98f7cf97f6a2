// What GetHardwareUUID costs beyond the daemon's own run: the same osqueryd
// stand-in is run directly through platform::Command and through
// GetHardwareUUID (launch guard, deadline context, JSON parsing). The gap
// between the two is the overhead; the guard alone is measured as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "internal/helpers/exec.h"
#include "internal/helpers/hardware_uuid.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/host_path.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using glent::Result;

// The Windows path is mapped into the private drive C: that Sysroot makes through GLENT_SYSROOT.
constexpr const char* kDaemon = "C:\\Program Files\\Glent\\osqueryd";
constexpr const char* kUuid = "4C4C4544-0042-3510-8052-B4C04F4B4E31";

// Built once on the first call and shared by every iteration.
const std::vector<std::string>& DaemonArgs() {
  static const std::vector<std::string> args = {"--config_path",
                                                "/dev/null",
                                                "--disable_events",
                                                "-S",
                                                "--json",
                                                "select uuid from system_info",
                                                "--disable-database"};
  return args;
}

void RunDirectly(benchmark::State& state) {
  for (auto _ : state) {
    glent::platform::Command command(kDaemon, DaemonArgs());
    Result<std::string> out = command.Output();
    if (!out) {
      state.SkipWithError(out.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->size());
  }
}
BENCHMARK(RunDirectly)->Unit(benchmark::kMillisecond);

// Any result other than kUuid stops the benchmark, so a wrong parse is never timed as a success.
void ThroughGetHardwareUUID(benchmark::State& state) {
  for (auto _ : state) {
    Result<std::string> uuid = glent::helpers::GetHardwareUUID(false);
    if (!uuid || *uuid != kUuid) {
      state.SkipWithError(uuid ? "unexpected uuid" : uuid.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(uuid->size());
  }
}
BENCHMARK(ThroughGetHardwareUUID)->Unit(benchmark::kMillisecond);

// Just the permission check on the daemon's path, without running anything, hence microseconds.
void GuardOnly(benchmark::State& state) {
  for (auto _ : state) {
    glent::Status checked = glent::helpers::checkExecPermissions(kDaemon);
    if (!checked) {
      state.SkipWithError(checked.error().message().c_str());
      return;
    }
  }
}
BENCHMARK(GuardOnly)->Unit(benchmark::kMicrosecond);

// A private drive C: holding the stand-in as the install folder's osqueryd.
class Sysroot {
 public:
  // GLENT_SYSROOT has to be set before HostPath, so that the install folder resolves inside the
  // new temporary folder and not on the real system.
  bool Create(const fs::path& stand_in) {
    Result<std::string> dir = glent::platform::MakeTempDirectory("glent-bench-");
    if (!dir) return Report(dir.error().message());
    folder_ = *dir;
    glent::platform::SetEnv("GLENT_SYSROOT", folder_);
    Result<std::string> install = glent::platform::HostPath("C:\\Program Files\\Glent");
    if (!install) return Report(install.error().message());
    std::error_code ec;
    fs::create_directories(*install, ec);
    fs::copy_file(stand_in, fs::path(*install) / "osqueryd.exe", ec);
    if (ec) return Report("cannot copy " + stand_in.string() + ": " + ec.message());
    std::ofstream(fs::path(*install) / "osqueryd.behaviour", std::ios::binary)
        << "exit 0\n[{\"uuid\":\"" << kUuid << "\"}]\n";
    return true;
  }
  // folder_ stays empty when Create failed before making the folder, and then there is nothing to
  // remove.
  ~Sysroot() {
    if (!folder_.empty()) (void)glent::platform::RemoveAll(folder_);
  }

 private:
  static bool Report(const std::string& message) {
    std::fprintf(stderr, "hardware_uuid_bench: %s\n", message.c_str());
    return false;
  }
  std::string folder_;
};

}  // namespace

// The sysroot lives for the whole run, so every benchmark sees the same private drive, removed
// when main returns.
int main(int argc, char** argv) {
  Sysroot sysroot;
  if (!sysroot.Create(fs::read_symlink("/proc/self/exe").parent_path() / "osqueryd-standin")) {
    return 1;
  }
  return glent::bench::RunAndReport(
      argc, argv,
      {glent::bench::Figure("hardware UUID lookup (guard, deadline, JSON)",
                            "ThroughGetHardwareUUID")
           .Vs("the osqueryd stand-in run directly", "RunDirectly")});
}
