#include "doctor_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "internal/regions/endpoints.h"
#include "internal/regions/region.h"

// Spawn appends this process's own environment after the entries it is given.
extern char** environ;

namespace glent::bench {

namespace fs = std::filesystem;

fs::path Bin() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// argv[0] is used as the path itself (posix_spawn, not posix_spawnp), so it has to be a full path
// such as one under Bin(). The char pointers borrow from the given strings, which outlive the
// call.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; standard error still reaches the terminal.
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting pid, so pid is forced back to -1 on
  // any failure.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

DoctorSandbox::DoctorSandbox() {
  glent::test_server::Options options;
  // One server name per region, the empty name being the default region; each name must parse, as
  // FromString's result is dereferenced.
  for (const char* region : {"", "eu", "aus"}) {
    options.names.push_back(glent::regions::OsqueryURL(*glent::regions::FromString(region)));
  }
  auto started = glent::test_server::Servers::Start(options);
  // A constructor has no way to report failure here, so a sandbox that cannot be built ends the
  // run.
  if (!started) std::abort();
  servers = std::move(*started);
  servers->SetAnswer("/", 200, "ok");
  servers->SetAnswer("/target", 200, R"({"region":"","target":"2.13.1"})");
  servers->SetAnswer(
      "/doctor", 200,
      R"({"isEnrolled":true,"domainName":"example.org","userEmail":"u@example.org","cloudProviderId":"i-1"})");

  // mkdtemp fills in the XXXXXX of `pattern` in place, and root takes the result.
  char pattern[] = "/tmp/glent-doctor-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  root = pattern;
  const fs::path install = root / "Program Files" / "Glent";
  const fs::path data = Data();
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

DoctorSandbox::~DoctorSandbox() {
  // standin stays -1 when Spawn failed, so only a started process is signalled and reaped.
  if (standin > 0) {
    kill(standin, SIGTERM);
    waitpid(standin, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace glent::bench
