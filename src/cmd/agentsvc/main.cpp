// agentsvc: the Windows service "Glent". Registers its Event Log source if
// it is missing, writes its start and end to the Event Log, secures the data
// folder, sets the service's failure actions, and runs the service until
// the Service Control Manager has seen it stop. Always exits 0.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/agentsvc/recovery.h"
#include "internal/helpers/paths.h"
#include "internal/service/service.h"
#include "internal/telemetry/telemetry.h"
#include "platform/eventlog.h"
#include "platform/security.h"
#include "platform/service.h"

#if defined(GLENT_TEST_HOOKS)
#include <charconv>

#include "platform/env.h"
#endif

namespace {

using glent::platform::EventType;

glent::service::StopBounds Bounds() {
  glent::service::StopBounds bounds;
#if defined(GLENT_TEST_HOOKS)
  // Lets the tests of a kill that fails wait for less than the real bound.
  if (auto v = glent::platform::GetEnv("GLENT_TEST_KILL_GRACE_MS")) {
    int ms = 0;
    if (std::from_chars(v->data(), v->data() + v->size(), ms).ec == std::errc() && ms > 0) {
      bounds.kill_grace = std::chrono::milliseconds(ms);
      bounds.stop_wait = std::chrono::milliseconds(2 * ms);
    }
  }
#endif
  return bounds;
}

// Sets the service's failure actions once the SCM has started it (a run
// from a console changes nothing), then runs the service. The package sets
// the same failure actions, but that does not always take; setting them at
// every start also undoes a change made since. One round trip to the SCM
// while start is pending. Without them the service runs all the same; only
// a crash would then not restart it.
class SettingFailureActions : public glent::platform::ServiceHandler {
 public:
  SettingFailureActions(glent::platform::ServiceHandler& service,
                        std::shared_ptr<glent::service::EventWriter> elog)
      : service_(service), elog_(std::move(elog)) {}

  glent::platform::ExecuteResult Execute(
      const std::vector<std::string>& args,
      glent::Channel<glent::platform::ChangeRequest>& requests,
      glent::Channel<glent::platform::ServiceStatus>& status) override {
    if (auto set = glent::platform::SetFailureActions(glent::service::kServiceName,
                                                      glent::agentsvc::RecoveryActions());
        !set) {
      elog_->Write(EventType::kWarning,
                   "Glent service: no restart after a crash is set up: " + set.error().message());
    }
    return service_.Execute(args, requests, status);
  }

 private:
  glent::platform::ServiceHandler& service_;
  std::shared_ptr<glent::service::EventWriter> elog_;
};

}  // namespace

int main() {
  glent::platform::RestrictDllSearchToSystemFolder();
  // An existing registration, or no right to write it, is no reason to stop.
  (void)glent::platform::InstallEventSource(glent::service::kServiceName,
                                            "%SystemRoot%\\System32\\EventCreate.exe", 7);
  auto log = glent::platform::EventLog::Open(glent::service::kServiceName);
  if (!log) return 0;
  auto elog = std::make_shared<glent::service::EventLogWriter>(std::move(*log));
  elog->Write(EventType::kInformation, "starting Glent service");
  // Before anything of the agent's starts, nothing in the data folder may be
  // a user's. What cannot be repaired is logged and the service starts all
  // the same: it would not make the folder safer, and the walk is tried
  // again at the next start.
  for (const auto& [type, line] : glent::platform::DescribeFolderCheck(
           glent::helpers::kDataFolder,
           glent::platform::SecureDataFolder(glent::helpers::kDataFolder))) {
    elog->Write(type, line);
  }
  glent::telemetry::Init();
  glent::service::GlentService glent_service(elog, Bounds());
  SettingFailureActions service(glent_service, elog);
  if (auto run = glent::platform::RunService(glent::service::kServiceName, service); !run) {
    elog->Write(EventType::kError, "Glent service failed: " + run.error().message());
  } else {
    elog->Write(EventType::kInformation, "Glent service stopped");
  }
  return 0;
}
