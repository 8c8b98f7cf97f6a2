// What glent-doctor --bundle costs beside the checkups: the release program
// writing a bundle of a sandbox like the demo's (the stand-ins of
// doctor_bench.cpp, and a log folder and Event Log of a computer that has
// run for a while), against glent-doctor --json, which runs the same eight
// checkups and nothing else. The bundle's peak memory is the child's
// maximum resident set (wait4).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"
#include "test_https_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path Bin() { return fs::read_symlink("/proc/self/exe").parent_path(); }

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Setup {
  Setup() {
    glent::test_server::Options options;
    for (const char* region : {"", "eu", "aus"}) {
      options.names.push_back(glent::regions::OsqueryURL(*glent::regions::FromString(region)));
    }
    auto started = glent::test_server::Servers::Start(options);
    if (!started) std::abort();
    servers = std::move(*started);
    servers->SetAnswer("/", 200, "ok");
    servers->SetAnswer("/target", 200, R"({"region":"","target":"2.13.1"})");
    servers->SetAnswer(
        "/doctor", 200,
        R"({"isEnrolled":true,"domainName":"example.org","userEmail":"u@example.org","cloudProviderId":"i-1"})");

    char pattern[] = "/tmp/glent-doctor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    const fs::path install = root / "Program Files" / "Glent";
    const fs::path data = root / "ProgramData" / "Glent";
    fs::create_directories(install);
    fs::create_directories(data / "log");
    fs::create_directories(root / "pipe");
    for (const char* name : {"refresher.exe", "ignition.exe", "enrollui.exe", "overseer.exe",
                             "osquery-glent.ext.exe", "glent-agent.exe", "glent-cli.exe"}) {
      std::ofstream(install / name) << "x";
    }
    std::ofstream(install / "roots.pem") << servers->ca_pem();
    fs::copy_file(Bin() / "osqueryd-standin", install / "osqueryd.exe");
    std::ofstream(install / "osqueryd.behaviour") << "exit 0\n[{\"uuid\":\"4C4C4544-0042\"}]";
    std::ofstream(data / "glent.conf") << R"({"AGENT_KEY":"k-123456789","NEEDS_OWNER":false})";
    std::ofstream(data / "log" / "osqueryd.results.log") << "log";
    // What a computer that has run for a while holds: glog status logs of
    // 4 MiB each (only their tails are read), a log folder of 3,000 dated
    // files (past the listing's bound), and an Event Log of 20,000 lines.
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
    std::ofstream(root / "behaviour.json")
        << R"({"queries":{"select node_key from osquery_info;":{"code":0,"rows":[{"node_key":"nk-1234567"}]},)"
           R"("select cloud_provider_id from glent_cloud_provider_info;":{"code":0,"rows":[{"cloud_provider_id":"i-1"}]}}})";
    standin = Spawn(
        {(Bin() / "glent-osquery-standin").string(), "--socket",
         (root / "pipe" / "glent.em").string(), "--behaviour", (root / "behaviour.json").string()},
        {}, false);
    for (int i = 0; i < 500 && !fs::exists(root / "pipe" / "glent.em"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    env = {"GLENT_SYSROOT=" + root.string(), "LD_PRELOAD=" + (fs::path(GLENT_BENCH_SHIM)).string(),
           "GLENT_BENCH_DOMAIN=" + std::string(glent::regions::OsqueryURL({})),
           "GLENT_BENCH_PORT=" + std::to_string(servers->ports().good)};
  }
  ~Setup() {
    if (standin > 0) {
      kill(standin, SIGTERM);
      waitpid(standin, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  std::unique_ptr<glent::test_server::Servers> servers;
  fs::path root;
  pid_t standin = -1;
  std::vector<std::string> env;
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
