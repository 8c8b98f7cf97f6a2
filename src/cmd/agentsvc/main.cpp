// agentsvc: the Windows service "Glent". Registers its Event Log source if
// it is missing, writes its start and end to the Event Log, secures the data
// folder, and runs the service until the Service Control Manager has seen it
// stop. Always exits 0.
#include <memory>
#include <string>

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
  glent::service::GlentService service(elog, Bounds());
  if (auto run = glent::platform::RunService(glent::service::kServiceName, service); !run) {
    elog->Write(EventType::kError, "Glent service failed: " + run.error().message());
  } else {
    elog->Write(EventType::kInformation, "Glent service stopped");
  }
  return 0;
}
