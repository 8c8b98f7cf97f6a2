// The sandbox that glent-doctor's benchmarks run the release program in: a
// drive C: under /tmp with the install and data folders of an enrolled
// computer, the loopback HTTPS servers for the agent API (in this process),
// the osqueryd stand-in for the hardware UUID and the Apache Thrift
// extension-manager stand-in on the mapped pipe. All eight checkups pass in
// it. Release builds have no connect-to hook, so `env` preloads
// redirect_shim.c, which sends the agent API hosts to the loopback server.
#ifndef GLENT_BENCHMARKS_DOCTOR_SANDBOX_H_
#define GLENT_BENCHMARKS_DOCTOR_SANDBOX_H_

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_https_server.h"

namespace glent::bench {

// The folder this program runs from, where the programs it starts are too.
std::filesystem::path Bin();

// Starts argv[0] with `env` before this process's environment; with `quiet`,
// its standard output goes to /dev/null. -1 if it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet);

struct DoctorSandbox {
  DoctorSandbox();
  ~DoctorSandbox();
  DoctorSandbox(const DoctorSandbox&) = delete;
  DoctorSandbox& operator=(const DoctorSandbox&) = delete;

  std::filesystem::path Data() const { return root / "ProgramData" / "Glent"; }

  std::unique_ptr<glent::test_server::Servers> servers;
  std::filesystem::path root;
  pid_t standin = -1;
  std::vector<std::string> env;  // what glent-doctor runs with
};

}  // namespace glent::bench

#endif  // GLENT_BENCHMARKS_DOCTOR_SANDBOX_H_
