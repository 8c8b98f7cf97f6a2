// The supervision task and its kill task.
#include <atomic>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "internal/helpers/paths.h"
#include "internal/service/service.h"
#include "internal/telemetry/telemetry.h"
#include "platform/path.h"
#include "platform/process.h"

namespace glent::service {

namespace {

using platform::EventType;
using platform::StdStream;

// Waits for a started command, ending it when it runs longer than `bound`.
void WaitBounded(platform::Command& command, std::chrono::milliseconds bound) {
  Context done = Context::WithCancel(Context::Background());
  std::thread watcher([&] {
    if (!done.WaitFor(bound)) (void)command.Kill();
  });
  (void)command.Wait();
  done.Cancel();
  watcher.join();
}

// Takes one kill request and ends overseer's process tree with TASKKILL. If
// overseer is still running `grace` after the request, it ends the tree
// itself (the service must not hang in stop-pending because TASKKILL is
// missing, fails or hangs) and says so in the Event Log.
void killTask(EventWriter& elog, StateChannel kill, platform::Command& overseer,
              Context overseer_ended, std::chrono::milliseconds grace,
              std::atomic<bool>& kill_requested) {
  if (!kill->Receive()) return;  // the service ended without a stop
  kill_requested = true;
  const std::string pid = std::to_string(overseer.Pid().value_or(0));
  telemetry::SoftCommand taskkill =
      telemetry::SoftCmdCheckExec("TASKKILL", {"/T", "/F", "/PID", pid});
  taskkill.command.SetStdout(StdStream::kInherit);
  taskkill.command.SetStderr(StdStream::kInherit);
  const bool started = taskkill.command.Start().has_value();
  if (!overseer_ended.WaitFor(grace)) {
    elog.Write(EventType::kError,
               StrFormat("overseer (pid %s) was still running %lld ms after TASKKILL was asked to "
                         "end it; ending its process tree directly",
                         pid.c_str(), static_cast<long long>(grace.count())));
    (void)overseer.Kill();
  }
  if (started) WaitBounded(taskkill.command, grace);
}

}  // namespace

void GlentService::runOverseer(StateChannel state, StateChannel kill) {
  // Own references: a task stuck past the stop bound outlives the service.
  const std::shared_ptr<EventWriter> elog = elog_;
  const StopBounds bounds = bounds_;
  const std::string folder(helpers::kInstallFolder);
  // A refusal by the guard is reported as telemetry; the program starts anyway.
  telemetry::SoftCommand overseer =
      telemetry::SoftCmdCheckExec(platform::JoinPath(folder, helpers::kOverseerName), {});
  overseer.command.SetStdout(StdStream::kInherit);
  overseer.command.SetStderr(StdStream::kInherit);
  // When overseer ends by itself (a crash), the service stops without a
  // kill; what overseer had started must not run on unsupervised, nor meet
  // a second copy at the next service start.
  overseer.command.SetEndTreeOnExit(true);
  if (auto started = overseer.command.Start(); !started) {
    elog->Write(EventType::kError, "error starting the overseer: " + started.error().message());
    state->Send(false);
    return;
  }
  state->Send(true);

  telemetry::SoftCommand refresher =
      telemetry::SoftCmdCheckExec(platform::JoinPath(folder, helpers::kRefresherName), {});
  if (auto started = refresher.command.Start(); !started) {
    elog->Write(EventType::kError, "error starting the refresher: " + started.error().message());
  }
  // refresher is never waited for; its Command leaves it running when it
  // goes out of scope.

  Context overseer_ended = Context::WithCancel(Context::Background());
  std::atomic<bool> kill_requested = false;
  std::thread killer(killTask, std::ref(*elog), kill, std::ref(overseer.command), overseer_ended,
                     bounds.kill_grace, std::ref(kill_requested));
  const Status ended = overseer.command.Wait();
  overseer_ended.Cancel();
  // Unasked, overseer's end is what stops the service: the log says so, so
  // that an operator finding the service stopped learns why.
  if (!kill_requested) {
    elog->Write(EventType::kError,
                "overseer ended by itself (" +
                    (ended ? std::string("exit status 0") : ended.error().message()) +
                    "); the service stops");
  }
  state->Send(false);
  // The kill task ends once it has done its kill, or when the loop closes the
  // kill channel on its way out.
  killer.join();
}

}  // namespace glent::service
