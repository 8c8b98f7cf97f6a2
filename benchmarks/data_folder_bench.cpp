// The data folder's check on its own, in-process, over a folder that holds a
// large osquery database (data_folder_tree.h): the usual start, where the
// folder and the record of the last walk hold and nothing is walked, against
// a start that walks all of it (the record removed before each run, not
// timed). The first is what every start of agentsvc pays on its way to
// RUNNING.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench_report.h"
#include "data_folder_tree.h"
#include "platform/security.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFolder[] = "C:\\ProgramData\\Glent\\";

struct Sandbox {
  Sandbox() {
    char pattern[] = "/tmp/data-folder-bench-XXXXXX";
    root = mkdtemp(pattern);
    data = root / "ProgramData" / "Glent";
    glent::bench::MakeDataFolderTree(data);
    setenv("GLENT_SYSROOT", root.c_str(), 1);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, data;
};

Sandbox& TheSandbox() {
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

void BM_CheckOfAFolderAlreadyWalked(benchmark::State& state) {
  TheSandbox();
  auto first = glent::platform::SecureDataFolder(kFolder);
  if (!first || !first->failures.empty()) state.SkipWithError("the first walk failed");
  for (auto _ : state) {
    auto check = glent::platform::SecureDataFolder(kFolder);
    if (!check || check->walked) state.SkipWithError("the check walked");
  }
}
BENCHMARK(BM_CheckOfAFolderAlreadyWalked)->Unit(benchmark::kMicrosecond);

void BM_CheckThatWalksTheFolder(benchmark::State& state) {
  Sandbox& sb = TheSandbox();
  const fs::path record = sb.data / std::string(glent::platform::kFolderRecordName);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(record);
    state.ResumeTiming();
    auto check = glent::platform::SecureDataFolder(kFolder);
    if (!check || !check->walked || check->entries < 450) state.SkipWithError("no whole walk");
  }
}
BENCHMARK(BM_CheckThatWalksTheFolder)->Unit(benchmark::kMicrosecond);

}  // namespace

GLENT_BENCHMARK_MAIN({
    glent::bench::Figure("data folder check at a start, folder walked before (450 entries)",
                         "BM_CheckOfAFolderAlreadyWalked")
        .Vs("the same check walking the whole folder", "BM_CheckThatWalksTheFolder")
        .Unit("us")
        .Goal("<= 100 us"),
})
