/*
 * Runs a helper program that serves the extension-manager pipe, driven by a behaviour JSON file
 * and writing each query it receives to a log file, both in the given host folder. Start writes
 * the behaviour, launches the program found beside the running test binary, and polls the pipe
 * until it answers. The returned object owns the process and kills and reaps it when destroyed.
 * SetBehaviour rewrites the file through a temporary file and a rename, so a reader sees either
 * the old file or the new one, never a partial one.
 */
#include "internal/osquery/tests/standin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/osquery/extension_manager.h"
#include "platform/host_path.h"
#include "platform/pipe.h"
#include "platform/process.h"

namespace glent::osquery::testing {
namespace {

namespace fs = std::filesystem;

class StandinImpl final : public Standin {
 public:
  StandinImpl(std::string dir, platform::Command command)
      : dir_(std::move(dir)), command_(std::move(command)) {}
  // Kill comes before Wait so the wait returns instead of blocking on a process that never exits;
  // both results are ignored.
  ~StandinImpl() override {
    (void)command_.Kill();
    (void)command_.Wait();
  }
  void SetBehaviour(const nlohmann::json& behaviour) override { Write(dir_, behaviour); }
  std::vector<std::string> Queries() const override {
    std::vector<std::string> out;
    std::ifstream in(dir_ + "/queries.log");
    // A missing log, before any query arrives, fails to open and yields an empty vector.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static void Write(const std::string& dir, const nlohmann::json& behaviour) {
    const std::string temp = dir + "/behaviour.json.tmp";
    std::ofstream(temp, std::ios::trunc) << behaviour.dump();
    fs::rename(temp, dir + "/behaviour.json");
  }

 private:
  std::string dir_;
  platform::Command command_;
};

}  // namespace

nlohmann::json Answer(const std::string& sql, const nlohmann::json& rows) {
  return {{"queries", {{sql, {{"code", 0}, {"message", "OK"}, {"rows", rows}}}}}};
}

std::unique_ptr<Standin> Standin::Start(const std::string& host_dir,
                                        const nlohmann::json& behaviour) {
  Result<std::string> socket = platform::HostPath(kExtensionManagerPipe);
  EXPECT_TRUE(socket) << socket.error().message();
  if (!socket) return nullptr;
  std::error_code ec;
  // A failure here is ignored; Start goes on, and a pipe that cannot be served shows up as the
  // listen timeout below.
  fs::create_directories(fs::path(*socket).parent_path(), ec);
  StandinImpl::Write(host_dir, behaviour);
  const std::string program =
      (fs::read_symlink("/proc/self/exe").parent_path() / "glent-osquery-standin").string();
  platform::Command command(
      program, {"--socket", *socket, "--behaviour", host_dir + "/behaviour.json", "--log",
                host_dir + "/queries.log"});
  command.SetStderr(platform::StdStream::kInherit);
  if (Status s = command.Start(); !s) {
    ADD_FAILURE() << "cannot start the stand-in: " << s.error().message();
    return nullptr;
  }
  auto standin = std::make_unique<StandinImpl>(host_dir, std::move(command));
  for (int i = 0; i < 500; ++i) {
    if (platform::DialPipe(kExtensionManagerPipe, std::chrono::seconds(1))) return standin;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the stand-in does not listen on " << *socket;
  return nullptr;
}

}  // namespace glent::osquery::testing
