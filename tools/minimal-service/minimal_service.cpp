// glent-minimal-service: the least a service that supervises overseer must
// do, as the anchor of agentsvc's start-to-RUNNING figure (benchmarks/
// agentsvc_bench.cpp). Under the same SCM (glent-scm on the host) and the
// same platform service wrapper, it starts the program named by its one
// argument (the overseer stand-in; one spawn, through the same process
// layer), reports RUNNING at once, and on stop or shutdown ends that
// program's process tree and returns, which reports STOPPED. No Event Log,
// no registry, no telemetry, no guard, no refresher: whatever agentsvc's
// start costs beyond this is its own.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "platform/process.h"
#include "platform/service.h"

namespace {

using glent::Channel;
using glent::platform::ChangeRequest;
using glent::platform::ServiceStatus;

class MinimalService final : public glent::platform::ServiceHandler {
 public:
  explicit MinimalService(std::string program) : program_(std::move(program)) {}

  glent::platform::ExecuteResult Execute(const std::vector<std::string>& /*args*/,
                                         Channel<ChangeRequest>& requests,
                                         Channel<ServiceStatus>& status) override {
    glent::platform::Command child(program_, {});
    if (!child.Start()) return {false, 1};
    ServiceStatus running;
    running.state = glent::platform::kServiceRunning;
    running.accepts = glent::platform::kAcceptStop | glent::platform::kAcceptShutdown;
    status.Send(running);
    while (std::optional<ChangeRequest> request = requests.Receive()) {
      if (request->command == glent::platform::kControlStop ||
          request->command == glent::platform::kControlShutdown) {
        break;
      }
      status.Send(request->current_status);
    }
    (void)child.Kill();
    (void)child.Wait();
    return {false, 0};
  }

 private:
  std::string program_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: glent-minimal-service PROGRAM\n");
    return 2;
  }
  MinimalService service(argv[1]);
  return glent::platform::RunService("Glent", service) ? 0 : 1;
}
