// agentsvc under glent-scm, side by side with what it cannot avoid:
// - start-to-RUNNING (glent-scm and agentsvc started, overseer started, the
//   RUNNING report read) against glent-minimal-service under the same
//   glent-scm, which starts the overseer stand-in and reports RUNNING at
//   once (the same process starts and one spawn); the two take turns in
//   interleaved repetitions;
// - stop-to-STOPPED (the stop line written, the STOPPED report read)
//   against a run of the TASKKILL stand-in on the same kind of tree;
// - over 60 s of a running service: CPU ticks used by agentsvc, and its
//   private memory and RSS from /proc/PID/smaps_rollup.
// Every case runs in a throwaway drive C: with the stand-ins in place, whose
// data folder holds a large osquery database (data_folder_tree.h): agentsvc
// checks that folder at each start before overseer starts.
// BM_StartToRunning is the usual start, after a walk has been recorded;
// BM_StartToRunningWithAWalk removes the record first, so each start walks
// the whole folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "data_folder_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct Sandbox {
  Sandbox() {
    char pattern[] = "/tmp/agentsvc-bench-XXXXXX";
    root = mkdtemp(pattern);
    install = root / "Program Files" / "Glent";
    system32 = root / "Windows" / "system32";
    fs::create_directories(install);
    fs::create_directories(system32);
    fs::copy_file(BinDir() / "overseer-standin", install / "overseer.exe");
    fs::copy_file(BinDir() / "refresher-standin", install / "refresher.exe");
    fs::copy_file(BinDir() / "taskkill-standin", system32 / "TASKKILL.EXE");
    // refresher ends by itself soon; the service leaves it running.
    std::ofstream(install / "refresher.behaviour") << "2\n";
    data = root / "ProgramData" / "Glent";
    glent::bench::MakeDataFolderTree(data);
    setenv("GLENT_SYSROOT", root.c_str(), 1);
  }
  fs::path root, install, system32, data;
};

Sandbox& TheSandbox() {
  static Sandbox* sandbox = new Sandbox();
  return *sandbox;
}

pid_t Spawn(const std::vector<std::string>& args, int stdin_fd = -1, int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long ReadPid(const fs::path& file) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

// glent-scm running agentsvc, with its control input and report output.
class Service {
 public:
  // agentsvc, or another service program and its arguments.
  explicit Service(std::vector<std::string> service = {(BinDir() / "agentsvc").string()}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
    service.insert(service.begin(), (BinDir() / "glent-scm").string());
    scm_ = Spawn(service, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Service() {
    close(to_);
    int status;
    waitpid(scm_, &status, 0);
    close(from_);
  }
  // Reads reports until one with `state`.
  bool WaitState(int state) {
    const std::string want = "{\"state\":" + std::to_string(state) + ",";
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        const bool hit = buffer_.compare(0, want.size(), want) == 0;
        buffer_.erase(0, nl + 1);
        if (hit) return true;
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char chunk[512];
      const ssize_t n = read(from_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void Control(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) < 0) std::abort();
  }
  // agentsvc: glent-scm's only child.
  long ServicePid() const {
    std::ifstream in("/proc/" + std::to_string(scm_) + "/task/" + std::to_string(scm_) +
                     "/children");
    long pid = -1;
    in >> pid;
    return pid;
  }

 private:
  pid_t scm_;
  int to_, from_;
  std::string buffer_;
};

void KillTree(const Sandbox& sb) {
  for (const char* name : {"overseer.pid", "overseer-grandchild.pid"}) {
    std::ifstream in(sb.install / name);
    long pid = 0;
    if (in >> pid && pid > 0) kill(static_cast<pid_t>(pid), SIGKILL);
    fs::remove(sb.install / name);
  }
}

// What loading agentsvc costs before it does anything of its own: a run
// from a console (registry check, two Event Log lines, no SCM, exit).
void BM_ConsoleRunOfAgentsvc(benchmark::State& state) {
  TheSandbox();
  const std::string agentsvc = (BinDir() / "agentsvc").string();
  for (auto _ : state) {
    const pid_t pid = Spawn({agentsvc});
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_ConsoleRunOfAgentsvc)->Unit(benchmark::kMillisecond)->Iterations(30);

// Times `service` under glent-scm from its start to its RUNNING report; the
// stop and the clean-up after each run are not timed.
void TimeStartToRunning(benchmark::State& state, const std::vector<std::string>& service_args) {
  Sandbox& sb = TheSandbox();
  for (auto _ : state) {
    Service service(service_args);
    if (!service.WaitState(4)) state.SkipWithError("no RUNNING report");
    state.PauseTiming();
    ReadPid(sb.install / "overseer-grandchild.pid");
    service.Control("stop");
    service.WaitState(1);
    KillTree(sb);
    state.ResumeTiming();
  }
}

void BM_StartToRunning(benchmark::State& state) {
  TimeStartToRunning(state, {(BinDir() / "agentsvc").string()});
}
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(7);

// The record of the last walk removed before each start (not timed), so that
// agentsvc walks all of the data folder on its way to RUNNING.
void BM_StartToRunningWithAWalk(benchmark::State& state) {
  Sandbox& sb = TheSandbox();
  const fs::path record = sb.data / "folder-secured.txt";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(record);
    state.ResumeTiming();
    {
      Service service({(BinDir() / "agentsvc").string()});
      if (!service.WaitState(4)) state.SkipWithError("no RUNNING report");
      state.PauseTiming();
      ReadPid(sb.install / "overseer-grandchild.pid");
      service.Control("stop");
      service.WaitState(1);
    }
    KillTree(sb);
    if (!fs::exists(record)) state.SkipWithError("agentsvc did not walk the data folder");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToRunningWithAWalk)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(7);

void BM_MinimalServiceStartToRunning(benchmark::State& state) {
  TimeStartToRunning(state, {(BinDir() / "glent-minimal-service").string(),
                             "C:\\Program Files\\Glent\\overseer.exe"});
}
BENCHMARK(BM_MinimalServiceStartToRunning)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->Repetitions(7);

void BM_TaskkillOnOverseersTree(benchmark::State& state) {
  Sandbox& sb = TheSandbox();
  const std::string overseer = (sb.install / "overseer.exe").string();
  const std::string taskkill = (sb.system32 / "TASKKILL.EXE").string();
  for (auto _ : state) {
    state.PauseTiming();
    const pid_t pid = Spawn({overseer});
    ReadPid(sb.install / "overseer-grandchild.pid");
    state.ResumeTiming();
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t tk = Spawn({taskkill, "/T", "/F", "/PID", std::to_string(pid)}, -1, devnull);
    close(devnull);
    waitpid(tk, nullptr, 0);
    waitpid(pid, nullptr, 0);
    state.PauseTiming();
    KillTree(sb);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TaskkillOnOverseersTree)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_StopToStopped(benchmark::State& state) {
  Sandbox& sb = TheSandbox();
  for (auto _ : state) {
    state.PauseTiming();
    {
      Service service;
      service.WaitState(4);
      ReadPid(sb.install / "overseer-grandchild.pid");
      state.ResumeTiming();
      service.Control("stop");
      if (!service.WaitState(1)) state.SkipWithError("no STOPPED report");
      state.PauseTiming();
    }
    KillTree(sb);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopToStopped)->Unit(benchmark::kMillisecond)->Iterations(30);

// CPU ticks (utime + stime) of a process.
long Ticks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// kB of a field of /proc/PID/smaps_rollup.
long Rollup(long pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

void BM_IdleRunningService(benchmark::State& state) {
  Sandbox& sb = TheSandbox();
  for (auto _ : state) {
    Service service;
    service.WaitState(4);
    const long pid = service.ServicePid();
    std::this_thread::sleep_for(1s);  // past start-up
    const long before = Ticks(pid);
    std::this_thread::sleep_for(60s);
    const long after = Ticks(pid);
    state.counters["cpu_ticks_60s"] = static_cast<double>(after - before);
    state.counters["private_KiB"] =
        static_cast<double>(Rollup(pid, "Private_Clean") + Rollup(pid, "Private_Dirty"));
    state.counters["rss_KiB"] = static_cast<double>(Rollup(pid, "Rss"));
    service.Control("stop");
    service.WaitState(1);
    KillTree(sb);
  }
}
BENCHMARK(BM_IdleRunningService)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return glent::bench::RunInterleavedAndReport(argc, argv, {
    glent::bench::Figure("agentsvc start to RUNNING, under glent-scm", "BM_StartToRunning")
        .Vs("a minimal service under glent-scm: one spawn, RUNNING at once",
            "BM_MinimalServiceStartToRunning")
        .Goal("<= minimal + 3 ms"),
    glent::bench::Figure("agentsvc start to RUNNING, walking a data folder of 450 entries",
                         "BM_StartToRunningWithAWalk")
        .Vs("a minimal service under glent-scm: one spawn, RUNNING at once",
            "BM_MinimalServiceStartToRunning"),
    glent::bench::Figure("agentsvc stop to STOPPED, under glent-scm", "BM_StopToStopped")
        .Vs("the TASKKILL stand-in on the same tree", "BM_TaskkillOnOverseersTree")
        .Goal("<= TASKKILL + 20 ms"),
    glent::bench::Figure("agentsvc running 60 s, CPU ticks", "BM_IdleRunningService@cpu_ticks_60s")
        .Unit("ticks")
        .Goal("0"),
    glent::bench::Figure("agentsvc running, private memory", "BM_IdleRunningService@private_KiB")
        .Unit("KiB")
        .Goal("<= 4096 KiB"),
    glent::bench::Figure("agentsvc running, RSS", "BM_IdleRunningService@rss_KiB").Unit("KiB"),
  });
}
