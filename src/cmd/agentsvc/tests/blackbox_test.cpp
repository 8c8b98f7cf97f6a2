// agentsvc as a black box on the host: run under glent-scm in a sandbox
// drive C: with the stand-ins of overseer, refresher and TASKKILL, steered by
// control lines and checked through the reports, the Event Log and registry
// stand-in files, and the stand-ins' own records. After every case no
// stand-in process other than refresher may be left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

fs::path BinDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<json> JsonLines(const fs::path& p) {
  std::vector<json> lines;
  std::istringstream in(ReadFile(p));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

// Alive and not a zombie.
bool Running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool EndsWithin(long pid, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Running(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The parent process id of `pid`, or -1.
long ParentOf(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  char state = 0;
  long ppid = -1;
  if (close == std::string::npos ||
      std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) {
    return -1;
  }
  return ppid;
}

// One run of glent-scm with agentsvc: control lines in, report lines out;
// glent-scm's standard error (its refusals, and what the service and its
// programs write) is appended to `sysroot`/scm-stderr.txt.
class ScmRun {
 public:
  ScmRun(const fs::path& sysroot, const std::vector<std::string>& extra_env = {})
      : stderr_file_(sysroot / "scm-stderr.txt") {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("GLENT_SYSROOT=" + sysroot.string());
    for (const auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string scm = (BinDir() / "glent-scm").string();
    const std::string svc = (BinDir() / "agentsvc").string();
    char* argv[] = {const_cast<char*>(scm.c_str()), const_cast<char*>(svc.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, scm.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_scm_ = in[1];
    from_scm_ = out[0];
  }
  ~ScmRun() {
    if (to_scm_ >= 0) close(to_scm_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(from_scm_);
  }

  // glent-scm's standard error so far.
  std::string Stderr() const { return ReadFile(stderr_file_); }

  // The service's process (glent-scm's child), found through /proc.
  std::optional<long> ServicePid() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (ParentOf(std::stol(name)) == pid_) return std::stol(name);
    }
    return std::nullopt;
  }

  // glent-scm ends at once, as if it had crashed.
  void KillScm() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    waited_ = true;
  }

  void Control(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_scm_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next report as {state, accepts}, or {-1, -1} after 10 s or at the end.
  std::pair<int, int> Next() {
    std::optional<std::string> line = NextLine(10s);
    if (!line) return {-1, -1};
    json j = json::parse(*line);
    EXPECT_EQ(j["checkpoint"], 0);
    EXPECT_EQ(j["waithint"], 0);
    EXPECT_EQ(j["win32"], 0);
    EXPECT_EQ(j["specific"], 0);
    return {j["state"].get<int>(), j["accepts"].get<int>()};
  }

  // Closes the control input and waits for glent-scm's exit status; the
  // reports still to come must be exactly `rest`.
  int Finish(const std::vector<std::pair<int, int>>& rest) {
    close(to_scm_);
    to_scm_ = -1;
    for (const auto& want : rest) EXPECT_EQ(Next(), want);
    EXPECT_EQ(NextLine(10s), std::nullopt) << "a report after the last one";
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::optional<std::string> NextLine(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_scm_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = read(from_scm_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  fs::path stderr_file_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int to_scm_ = -1;
  int from_scm_ = -1;
  std::string buffer_;
};

constexpr std::pair<int, int> kStartPending{2, 0};
constexpr std::pair<int, int> kRunning{4, 7};
constexpr std::pair<int, int> kPaused{7, 7};
constexpr std::pair<int, int> kStopPending{3, 0};
constexpr std::pair<int, int> kStopped{1, 0};

class AgentsvcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/agentsvc-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    install_ = root_ / "Program Files" / "Glent";
    system_ = root_ / "Windows" / "system32";
    fs::create_directories(install_);
    fs::create_directories(system_);
    fs::copy_file(BinDir() / "overseer-standin", install_ / "overseer.exe");
    fs::copy_file(BinDir() / "refresher-standin", install_ / "refresher.exe");
    fs::copy_file(BinDir() / "taskkill-standin", system_ / "TASKKILL.EXE");
  }

  void TearDown() override {
    // No stand-in may outlive a case, except refresher, which the service
    // leaves running by design and the case ends here.
    if (auto pid = Pid(install_ / "refresher.pid")) kill(static_cast<pid_t>(*pid), SIGKILL);
    for (const char* name : {"overseer.pid", "overseer-grandchild.pid"}) {
      if (auto pid = Pid(install_ / name)) {
        EXPECT_TRUE(EndsWithin(*pid, 2s)) << name << " still running";
        kill(static_cast<pid_t>(*pid), SIGKILL);
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static std::optional<long> Pid(const fs::path& file) {
    const std::string text = ReadFile(file);
    if (text.empty()) return std::nullopt;
    return std::stol(text);
  }

  // Waits (bounded) until a stand-in has recorded its process id.
  std::optional<long> WaitPid(const char* name) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
      if (auto pid = Pid(install_ / name)) return pid;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  void Behave(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text << "\n";
  }

  std::vector<std::pair<int, std::string>> Events() {
    std::vector<std::pair<int, std::string>> events;
    for (const json& j :
         JsonLines(root_ / "Windows" / "System32" / "winevt" / "Logs" / "Application.jsonl")) {
      EXPECT_EQ(j["source"], "Glent");
      EXPECT_EQ(j["id"], 1);
      events.emplace_back(j["type"].get<int>(), j["message"].get<std::string>());
    }
    return events;
  }

  std::vector<std::string> TaskkillRuns() {
    std::vector<std::string> runs;
    std::istringstream in(ReadFile(system_ / "TASKKILL.log"));
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    return runs;
  }

  fs::path RegistryKeyFile() {
    return root_ /
           "registry/HKLM/SYSTEM/CurrentControlSet/Services/EventLog/Application/Glent.json";
  }

  fs::path root_, install_, system_;
};

const std::pair<int, std::string> kStarting{4, "starting Glent service"};
const std::pair<int, std::string> kStoppedMsg{4, "Glent service stopped"};

TEST_F(AgentsvcTest, StopKillsOverseersTreeAndLeavesRefresherRunning) {
  ScmRun run(root_);
  EXPECT_EQ(run.Next(), kStartPending);
  EXPECT_EQ(run.Next(), kRunning);
  const auto overseer = WaitPid("overseer.pid");
  const auto grandchild = WaitPid("overseer-grandchild.pid");
  const auto refresher = WaitPid("refresher.pid");
  ASSERT_TRUE(overseer && grandchild && refresher);
  run.Control("pause");
  EXPECT_EQ(run.Next(), kPaused);
  EXPECT_TRUE(Running(*overseer));  // pausing suspends nothing
  run.Control("continue");
  EXPECT_EQ(run.Next(), kRunning);
  run.Control("stop");
  EXPECT_EQ(run.Next(), kStopPending);
  EXPECT_EQ(run.Finish({kStopped}), 0);
  EXPECT_TRUE(EndsWithin(*overseer, 2s));
  EXPECT_TRUE(EndsWithin(*grandchild, 2s));
  EXPECT_TRUE(Running(*refresher));
  EXPECT_EQ(TaskkillRuns(), std::vector<std::string>{"/T /F /PID " + std::to_string(*overseer)});
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{kStarting, kStoppedMsg}));

  // The first start registered the Event Log source.
  json key = json::parse(ReadFile(RegistryKeyFile()));
  EXPECT_EQ(key, json::parse(R"({"values":[
      {"name":"CustomSource","type":"REG_DWORD","data":1},
      {"name":"EventMessageFile","type":"REG_EXPAND_SZ",
       "data":"%SystemRoot%\\System32\\EventCreate.exe"},
      {"name":"TypesSupported","type":"REG_DWORD","data":7}]})"));
}

TEST_F(AgentsvcTest, OverseerEndingByItselfStopsTheServiceWithoutTaskkill) {
  // A registration edited since is left as it is by later starts.
  const std::string edited = R"({"values":[{"name":"CustomSource","type":"REG_DWORD","data":0}]})";
  fs::create_directories(RegistryKeyFile().parent_path());
  std::ofstream(RegistryKeyFile(), std::ios::binary) << edited;
  // Exits at once, crashes at once, crashes after it has started its child.
  for (const char* behaviour : {"exit 0", "exit 3", "crash", "crash-after 300"}) {
    SCOPED_TRACE(behaviour);
    Behave(install_ / "overseer.behaviour", behaviour);
    fs::remove(install_ / "overseer.pid");
    ScmRun run(root_);
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);
    EXPECT_EQ(run.Finish({kStopPending, kStopped}), 0);
    EXPECT_TRUE(TaskkillRuns().empty());
    if (auto pid = Pid(install_ / "refresher.pid")) kill(static_cast<pid_t>(*pid), SIGKILL);
    const auto grandchild = Pid(install_ / "overseer-grandchild.pid");
    EXPECT_EQ(grandchild.has_value(), std::string(behaviour) == "crash-after 300");
    if (grandchild) {
      // A crash after start leaves overseer's own child: it goes with the
      // service, though no TASKKILL ran.
      EXPECT_TRUE(EndsWithin(*grandchild, 2s));
      kill(static_cast<pid_t>(*grandchild), SIGKILL);
      fs::remove(install_ / "overseer-grandchild.pid");
    }
  }
  EXPECT_EQ(ReadFile(RegistryKeyFile()), edited);
  // Each run: started, why it stopped, stopped.
  const std::vector<std::string> why = {
      "overseer ended by itself (exit status 0); the service stops",
      "overseer ended by itself (exit status 3); the service stops",
      "overseer ended by itself (signal: aborted); the service stops",
      "overseer ended by itself (signal: aborted); the service stops",
  };
  auto events = Events();
  ASSERT_EQ(events.size(), 3 * why.size());
  for (size_t run = 0; run < why.size(); ++run) {
    EXPECT_EQ(events[3 * run], kStarting);
    EXPECT_EQ(events[3 * run + 1], (std::pair<int, std::string>{1, why[run]}));
    EXPECT_EQ(events[3 * run + 2], kStoppedMsg);
  }
}

TEST_F(AgentsvcTest, MissingOverseerOrRefresherIsReported) {
  fs::remove(install_ / "refresher.exe");
  {
    ScmRun run(root_);
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);  // the service keeps running without refresher
    ASSERT_TRUE(WaitPid("overseer.pid"));
    run.Control("stop");
    EXPECT_EQ(run.Next(), kStopPending);
    EXPECT_EQ(run.Finish({kStopped}), 0);
  }
  fs::remove(install_ / "overseer.exe");
  fs::copy_file(BinDir() / "refresher-standin", install_ / "refresher.exe");
  {
    ScmRun run(root_);
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Finish({kStopPending, kStopped}), 0);
  }
  EXPECT_FALSE(fs::exists(install_ / "refresher.pid"));  // not started without overseer
  auto events = Events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], kStarting);
  EXPECT_EQ(events[1].first, 1);
  EXPECT_TRUE(events[1].second.starts_with("error starting the refresher: ")) << events[1].second;
  EXPECT_EQ(events[2], kStoppedMsg);
  EXPECT_EQ(events[3], kStarting);
  EXPECT_EQ(events[4].first, 1);
  EXPECT_TRUE(events[4].second.starts_with("error starting the overseer: ")) << events[4].second;
  EXPECT_EQ(events[5], kStoppedMsg);
}

// A kill that does not end overseer (TASKKILL missing, failing or hanging):
// after the bound (shortened here) the service ends the tree itself, says
// so, and stops.
TEST_F(AgentsvcTest, KillThatFailsEndsInStoppedAfterTheBound) {
  struct Case {
    const char* name;
    const char* taskkill_behaviour;  // nullptr: TASKKILL missing
  };
  for (Case c : {Case{"missing", nullptr}, Case{"failing", "fail 1"}, Case{"hanging", "hang"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(system_ / "TASKKILL.EXE");
    fs::remove(system_ / "TASKKILL.log");
    if (c.taskkill_behaviour) {
      fs::copy_file(BinDir() / "taskkill-standin", system_ / "TASKKILL.EXE");
      Behave(system_ / "TASKKILL.behaviour", c.taskkill_behaviour);
    }
    const size_t events_before = Events().size();
    ScmRun run(root_, {"GLENT_TEST_KILL_GRACE_MS=300"});
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);
    const auto overseer = WaitPid("overseer.pid");
    const auto grandchild = WaitPid("overseer-grandchild.pid");
    ASSERT_TRUE(overseer && grandchild);
    run.Control("stop");
    EXPECT_EQ(run.Next(), kStopPending);
    EXPECT_EQ(run.Finish({kStopped}), 0);
    EXPECT_TRUE(EndsWithin(*overseer, 2s));
    EXPECT_TRUE(EndsWithin(*grandchild, 2s));
    auto events = Events();
    ASSERT_EQ(events.size(), events_before + 3);
    EXPECT_EQ(events[events_before + 1],
              (std::pair<int, std::string>{
                  1, "overseer (pid " + std::to_string(*overseer) +
                         ") was still running 300 ms after TASKKILL was asked to end it; ending "
                         "its process tree directly"}));
    EXPECT_EQ(events.back(), kStoppedMsg);
    if (auto pid = Pid(install_ / "refresher.pid")) kill(static_cast<pid_t>(*pid), SIGKILL);
    fs::remove(install_ / "overseer.pid");
    fs::remove(install_ / "overseer-grandchild.pid");
  }
}

// Controls that arrive when the service cannot take them: a stop while start
// is pending is refused (as the SCM refuses it), and a shutdown right after a
// stop changes nothing; both runs end stopped.
TEST_F(AgentsvcTest, ControlsInQuickSuccessionEndStopped) {
  {
    ScmRun run(root_);
    run.Control("stop");  // before the first report: start-pending, refused
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);
    run.Control("stop");
    run.Control("shutdown");
    run.Control("interrogate");
    EXPECT_EQ(run.Next(), kStopPending);
    EXPECT_EQ(run.Finish({kStopped}), 0);
    // The first stop was refused, and only that one.
    const std::string refusal =
        "glent-scm: stop: The service cannot accept control messages at this time.\n";
    const std::string err = run.Stderr();
    const auto at = err.find(refusal);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(refusal, at + 1), std::string::npos) << err;
  }
  EXPECT_EQ(TaskkillRuns().size(), 1u);
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{kStarting, kStoppedMsg}));
}

// glent-scm going away (its end of the control channel closed) ends the
// service as a stop does: overseer's tree is killed and agentsvc exits.
TEST_F(AgentsvcTest, ControllerGoingAwayEndsTheServiceAndOverseer) {
  ScmRun run(root_);
  EXPECT_EQ(run.Next(), kStartPending);
  EXPECT_EQ(run.Next(), kRunning);
  const auto overseer = WaitPid("overseer.pid");
  const auto grandchild = WaitPid("overseer-grandchild.pid");
  const auto service = run.ServicePid();
  ASSERT_TRUE(overseer && grandchild && service);
  run.KillScm();
  EXPECT_TRUE(EndsWithin(*service, 10s));
  EXPECT_TRUE(EndsWithin(*overseer, 2s));
  EXPECT_TRUE(EndsWithin(*grandchild, 2s));
  EXPECT_EQ(TaskkillRuns(), std::vector<std::string>{"/T /F /PID " + std::to_string(*overseer)});
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{kStarting, kStoppedMsg}));
}

// glent-scm killed as its START_PENDING line arrives, before the loop has
// taken overseer's started report (held back here by a test hook, so that
// the order is certain): the stop still kills overseer's tree at once
// instead of waiting out its 30 s bound, refresher is never started, and
// nothing is left.
TEST_F(AgentsvcTest, ControllerGoingAwayDuringStartPendingEndsOverseerAtOnce) {
  ScmRun run(root_, {"GLENT_TEST_STARTED_REPORT_DELAY_MS=300"});
  EXPECT_EQ(run.Next(), kStartPending);
  const auto service = run.ServicePid();
  run.KillScm();
  ASSERT_TRUE(service);
  const auto overseer = WaitPid("overseer.pid");
  const auto grandchild = WaitPid("overseer-grandchild.pid");
  ASSERT_TRUE(overseer && grandchild);
  EXPECT_TRUE(EndsWithin(*service, 5s));
  EXPECT_TRUE(EndsWithin(*overseer, 2s));
  EXPECT_TRUE(EndsWithin(*grandchild, 2s));
  EXPECT_FALSE(fs::exists(install_ / "refresher.pid"));
  EXPECT_EQ(TaskkillRuns(), std::vector<std::string>{"/T /F /PID " + std::to_string(*overseer)});
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{kStarting, kStoppedMsg}));
}

// agentsvc killed outright (a crash, a forced end): no stop runs, yet
// overseer's tree ends with it, so that it cannot meet a second copy at the
// next start. refresher, outside that tree, keeps running.
TEST_F(AgentsvcTest, KilledServiceLeavesNoOverseerTree) {
  ScmRun run(root_);
  EXPECT_EQ(run.Next(), kStartPending);
  EXPECT_EQ(run.Next(), kRunning);
  const auto overseer = WaitPid("overseer.pid");
  const auto grandchild = WaitPid("overseer-grandchild.pid");
  const auto refresher = WaitPid("refresher.pid");
  const auto service = run.ServicePid();
  ASSERT_TRUE(overseer && grandchild && refresher && service);
  ASSERT_EQ(kill(static_cast<pid_t>(*service), SIGKILL), 0);
  EXPECT_TRUE(EndsWithin(*overseer, 2s));
  EXPECT_TRUE(EndsWithin(*grandchild, 2s));
  EXPECT_TRUE(Running(*refresher));
  EXPECT_TRUE(TaskkillRuns().empty());
  run.KillScm();
}

// Every start sets the failure actions again (the package sets them too,
// which does not always take): on the host they are the service key's
// FailureActions value, in the bytes the SCM keeps. When they cannot be
// set, the Event Log says so and the service runs all the same.
TEST_F(AgentsvcTest, StartSetsTheFailureActionsAndRunsWhenItCannot) {
  const fs::path key = root_ / "registry/HKLM/SYSTEM/CurrentControlSet/Services/Glent.json";
  fs::create_directories(key.parent_path());
  // Changed since the install: no actions at all.
  std::ofstream(key, std::ios::binary)
      << R"({"values":[{"name":"FailureActions","type":"REG_SZ","data":"00"}]})";
  Behave(install_ / "overseer.behaviour", "exit 0");  // the service stops by itself
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable key" : "key that cannot be written");
    if (!writable) {
      fs::remove(key);
      fs::create_directories(key);  // a folder where the key's file goes
    }
    fs::remove(install_ / "overseer.pid");
    ScmRun run(root_);
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);
    EXPECT_EQ(run.Finish({kStopPending, kStopped}), 0);
    if (auto pid = Pid(install_ / "refresher.pid")) kill(static_cast<pid_t>(*pid), SIGKILL);
    if (writable) {
      // Reset after a day; restart after 5 s, 5 s, 60 s.
      EXPECT_EQ(json::parse(ReadFile(key)), json::parse(R"({"values":[
          {"name":"FailureActions","type":"REG_SZ","data":
           "80,51,01,00,00,00,00,00,00,00,00,00,03,00,00,00,14,00,00,00,01,00,00,00,88,13,00,00,01,00,00,00,88,13,00,00,01,00,00,00,60,ea,00,00"}]})"));
    }
  }
  const auto events = Events();
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0], kStarting);
  EXPECT_EQ(events[3], kStarting);
  EXPECT_EQ(events[4].first, 2);
  EXPECT_EQ(events[4].second.rfind("Glent service: no restart after a crash is set up: ", 0), 0u)
      << events[4].second;
  EXPECT_EQ(events[6], kStoppedMsg);
}

TEST_F(AgentsvcTest, RunFromAConsoleFailsAndExitsZero) {
  const std::string cmd = "GLENT_SYSROOT='" + root_.string() + "' '" +
                          (BinDir() / "agentsvc").string() + "' </dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{
                          kStarting,
                          {1,
                           "Glent service failed: The service process could not connect to the "
                           "service controller."}}));
  EXPECT_FALSE(fs::exists(install_ / "overseer.pid"));
  // Nor are the service's failure actions touched.
  EXPECT_FALSE(fs::exists(root_ / "registry/HKLM/SYSTEM/CurrentControlSet/Services/Glent.json"));
}

// A data folder that another user (uid 65534) made before the install, with
// a planted configuration, a telemetry marker dated far ahead and `log` as a
// link out of the folder: the service takes them over before overseer
// starts, says so, and still runs. Needs root to plant another user's files.
TEST_F(AgentsvcTest, StartTakesOverADataFolderThatAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files";
  const fs::path data = root_ / "ProgramData" / "Glent";
  const fs::path outside = root_ / "Users" / "mallory";
  fs::create_directories(data);
  fs::create_directories(outside);
  std::ofstream(data / "glent.conf") << "REGION=eu\nAGENT_KEY=planted\n";
  std::ofstream(data / "lastTelemetryAttempt") << "";
  std::ofstream(outside / "osqueryd.results.log") << "mallory's\n";
  fs::create_symlink(outside, data / "log");
  const auto far_ahead = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 70);
  fs::last_write_time(data / "lastTelemetryAttempt", far_ahead);
  for (const fs::path& p : {data, data / "glent.conf", data / "lastTelemetryAttempt",
                            outside / "osqueryd.results.log", data / "log"}) {
    ASSERT_EQ(lchown(p.c_str(), 65534, 65534), 0) << p;
  }
  for (const fs::path& p : {data, data / "glent.conf", outside / "osqueryd.results.log"}) {
    fs::permissions(p, fs::perms::all);
  }
  struct stat outside_before {};
  ASSERT_EQ(lstat((outside / "osqueryd.results.log").c_str(), &outside_before), 0);

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    fs::remove(install_ / "overseer.pid");
    ScmRun run(root_);
    EXPECT_EQ(run.Next(), kStartPending);
    EXPECT_EQ(run.Next(), kRunning);
    EXPECT_TRUE(WaitPid("overseer.pid"));
    ASSERT_TRUE(WaitPid("refresher.pid"));
    run.Control("stop");
    EXPECT_EQ(run.Next(), kStopPending);
    EXPECT_EQ(run.Finish({kStopped}), 0);
    if (auto pid = Pid(install_ / "refresher.pid")) kill(static_cast<pid_t>(*pid), SIGKILL);
    fs::remove(install_ / "refresher.pid");
  }

  for (const auto& [p, mode] : std::vector<std::pair<fs::path, fs::perms>>{
           {data, fs::perms(0755)},
           {data / "glent.conf", fs::perms(0755)},
           {data / "lastTelemetryAttempt", fs::perms(0644)}}) {
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_EQ(fs::perms(st.st_mode & 07777), mode) << p;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "log")));
  // What the link pointed at is as mallory left it.
  struct stat outside_after {};
  ASSERT_EQ(lstat((outside / "osqueryd.results.log").c_str(), &outside_after), 0);
  EXPECT_EQ(outside_after.st_uid, 65534u);
  EXPECT_EQ(outside_after.st_mode, outside_before.st_mode);
  EXPECT_EQ(ReadFile(outside / "osqueryd.results.log"), "mallory's\n");

  // One warning at the first start; the second start found the record of
  // that walk and changed nothing.
  const std::pair<int, std::string> secured{
      2,
      "Secured the data folder C:\\ProgramData\\Glent\\: 4 entries were not safe: took "
      "ownership of C:\\ProgramData\\Glent\\ (owner was uid 65534); took ownership of "
      "C:\\ProgramData\\Glent\\glent.conf (owner was uid 65534); took ownership of "
      "C:\\ProgramData\\Glent\\lastTelemetryAttempt (owner was uid 65534); removed the link "
      "C:\\ProgramData\\Glent\\log (owner was uid 65534)"};
  EXPECT_EQ(Events(), (std::vector<std::pair<int, std::string>>{kStarting, secured, kStoppedMsg,
                                                                kStarting, kStoppedMsg}));
}

}  // namespace
