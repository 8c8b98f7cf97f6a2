// The supervision task and its kill task.
#include <mutex>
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

// The longest that the kill task and refresher wait for the loop's RUNNING
// report before they start.
constexpr std::chrono::seconds kStartAfterRunningBound{5};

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

// What the supervision task and its kill task know of overseer's end.
struct OverseerEnd {
  std::mutex mu;
  bool ended = false;           // overseer has exited (it is not reaped yet)
  bool kill_requested = false;  // the kill task has taken a kill request
  Context done = Context::WithCancel(Context::Background());  // ended
};

// Takes one kill request and ends overseer's process tree with TASKKILL,
// unless overseer has ended already: its id then names nothing of ours. If
// overseer is still running `grace` after the request, it ends the tree
// itself (the service must not hang in stop-pending because TASKKILL is
// missing, fails or hangs) and says so in the Event Log.
void killTask(EventWriter& elog, KillChannel kill, platform::Command& overseer, OverseerEnd& end,
              std::chrono::milliseconds grace) {
  if (!kill->Receive()) return;  // the service ended without a stop
  const std::string pid = std::to_string(overseer.Pid().value_or(0));
  telemetry::SoftCommand taskkill =
      telemetry::SoftCmdCheckExec("TASKKILL", {"/T", "/F", "/PID", pid});
  taskkill.command.SetStdout(StdStream::kInherit);
  taskkill.command.SetStderr(StdStream::kInherit);
  bool started = false;
  {
    // Looked at and started under the lock, so overseer cannot be found
    // running here and be marked ended before TASKKILL has started. One that
    // ends after that is not reaped before this task is done, so its id
    // cannot have passed to another process while TASKKILL uses it.
    std::lock_guard lock(end.mu);
    end.kill_requested = true;
    if (end.ended) return;
    started = taskkill.command.Start().has_value();
  }
  if (!end.done.WaitFor(grace)) {
    elog.Write(EventType::kError,
               StrFormat("overseer (pid %s) was still running %lld ms after TASKKILL was asked to "
                         "end it; ending its process tree directly",
                         pid.c_str(), static_cast<long long>(grace.count())));
    (void)overseer.Kill();
  }
  if (started) WaitBounded(taskkill.command, grace);
}

}  // namespace

void GlentService::runOverseer(StateChannel state, KillChannel kill) {
  // Own references: a task stuck past the stop bound outlives the service.
  const std::shared_ptr<EventWriter> elog = elog_;
  const StopBounds bounds = bounds_;
  const Context running_reported = running_reported_;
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

  // Nothing else starts until the loop has reported RUNNING, which it does
  // at once (or until it turns to a stop instead): a thread and a process
  // starting beside it would only delay the report the Service Control
  // Manager waits for. The bound guards against a loop that never says.
  (void)running_reported.WaitFor(kStartAfterRunningBound);
  OverseerEnd end;
  std::thread killer(killTask, std::ref(*elog), kill, std::ref(overseer.command), std::ref(end),
                     bounds.kill_grace);

  telemetry::SoftCommand refresher =
      telemetry::SoftCmdCheckExec(platform::JoinPath(folder, helpers::kRefresherName), {});
  if (auto started = refresher.command.Start(); !started) {
    elog->Write(EventType::kError, "error starting the refresher: " + started.error().message());
  }
  // refresher is never waited for; its Command leaves it running when it
  // goes out of scope.
  // Only the end is awaited here, not the reaping: until Wait below, the id
  // that the kill task may give TASKKILL stays overseer's.
  overseer.command.AwaitExit();
  bool unasked = false;
  {
    std::lock_guard lock(end.mu);
    end.ended = true;
    unasked = !end.kill_requested;
  }
  end.done.Cancel();
  state->Send(false);
  // The kill task ends once it has done its kill, or when the loop closes the
  // kill channel on its way out; then overseer is reaped, and what it left
  // running ended.
  killer.join();
  const Status ended = overseer.command.Wait();
  // Unasked, overseer's end is what stops the service: the log says so, so
  // that an operator finding the service stopped learns why.
  if (unasked) {
    elog->Write(EventType::kError,
                "overseer ended by itself (" +
                    (ended ? std::string("exit status 0") : ended.error().message()) +
                    "); the service stops");
  }
}

}  // namespace glent::service
