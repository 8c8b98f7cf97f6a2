// The supervision task and its kill task.
#include <algorithm>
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

// Waits for a started command, ending it when it still runs at `deadline`.
void WaitBounded(platform::Command& command, std::chrono::steady_clock::time_point deadline) {
  Context done = Context::WithCancel(Context::Background());
  std::thread watcher([&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!done.WaitFor(std::max(left, std::chrono::milliseconds(0)))) (void)command.Kill();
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
// missing, fails or hangs) and says so in the Event Log. A TASKKILL still
// running at that moment is ended too: one grace bounds the whole kill.
void killTask(EventWriter& elog, KillChannel kill, platform::Command& overseer, OverseerEnd& end,
              std::chrono::milliseconds grace) {
  if (!kill->Receive()) return;  // the service ended without a stop
  const auto deadline = std::chrono::steady_clock::now() + grace;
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
  if (started) WaitBounded(taskkill.command, deadline);
}

}  // namespace

void GlentService::runOverseer(StateChannel state, KillChannel kill) {
  // Own references: a task stuck past the stop bound outlives the service.
  const std::shared_ptr<EventWriter> elog = elog_;
  const StopBounds bounds = bounds_;
  const Context running_reported = running_reported_;
  const Context stop_requested = stop_requested_;
  const std::shared_ptr<RunningOverseer> running = running_;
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
  // Nor when the service's process ends without a stop (a crash, a forced
  // end): the tree goes with it. refresher, which keeps running by design,
  // is started without this.
  overseer.command.SetEndWithParent(true);
  Status started;
  {
    // Started and made known under one lock: a stop that gives up waiting
    // meanwhile finds it here once it runs, never in between.
    std::lock_guard lock(running->mu);
    started = overseer.command.Start();
    if (started) running->command = &overseer.command;
  }
  if (!started) {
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

  // A stop that has begun meanwhile wants overseer's end, not a new program.
  if (!stop_requested.IsDone()) {
    telemetry::SoftCommand refresher =
        telemetry::SoftCmdCheckExec(platform::JoinPath(folder, helpers::kRefresherName), {});
    if (auto refresher_started = refresher.command.Start(); !refresher_started) {
      elog->Write(EventType::kError,
                  "error starting the refresher: " + refresher_started.error().message());
    }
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
  {
    std::lock_guard lock(running->mu);
    running->command = nullptr;
  }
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
