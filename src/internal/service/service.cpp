// The control loop.
#include "internal/service/service.h"

#include <thread>

#include "base/error.h"

namespace glent::service {

namespace {

using platform::ChangeRequest;
using platform::EventType;
using platform::ServiceStatus;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kAcceptAll =
    platform::kAcceptStop | platform::kAcceptPauseContinue | platform::kAcceptShutdown;

ServiceStatus Report(std::uint32_t state, std::uint32_t accepts) {
  ServiceStatus s;
  s.state = state;
  s.accepts = accepts;
  return s;
}

}  // namespace

void EventLogWriter::Write(EventType type, std::string_view message) {
  (void)log_->Write(type, 1, message);
}

GlentService::GlentService(std::shared_ptr<EventWriter> elog, StopBounds bounds)
    : elog_(std::move(elog)), bounds_(bounds) {
  supervisor_ = [this](StateChannel state, KillChannel kill) {
    runOverseer(std::move(state), std::move(kill));
  };
}

GlentService::GlentService(std::shared_ptr<EventWriter> elog, Supervisor supervisor,
                           StopBounds bounds)
    : elog_(std::move(elog)), supervisor_(std::move(supervisor)), bounds_(bounds) {}

std::string GlentService::FormatRequest(const ChangeRequest& r) {
  const ServiceStatus& s = r.current_status;
  return StrFormat("{%u %u %llu {%u %u %u %u %u %u %u} %llu}", r.command, r.event_type,
                   static_cast<unsigned long long>(r.event_data), s.state, s.accepts, s.checkpoint,
                   s.wait_hint, s.process_id, s.win32_exit_code, s.service_exit_code,
                   static_cast<unsigned long long>(r.context));
}

platform::ExecuteResult GlentService::Execute(const std::vector<std::string>& /*args*/,
                                              Channel<ChangeRequest>& requests,
                                              Channel<ServiceStatus>& status) {
  status.Send(Report(platform::kServiceStartPending, 0));
  auto state = std::make_shared<Channel<bool>>();
  auto kill = std::make_shared<Channel<bool>>();
  running_reported_ = Context::WithCancel(Context::Background());
  stop_requested_ = Context::WithCancel(Context::Background());
  running_ = std::make_shared<RunningOverseer>();
  std::thread supervision(supervisor_, state, kill);

  bool supervision_ended = false;
  bool started_taken = false;
  for (;;) {
    auto event = Select(requests, *state);
    if (event.from == SelectedFrom::kSecond) {
      if (event.second.value_or(false)) {
        started_taken = true;
        status.Send(Report(platform::kServiceRunning, kAcceptAll));
        running_reported_.Cancel();
        continue;
      }
      // overseer failed to start or has ended (or the task is gone).
      status.Send(Report(platform::kServiceStopPending, 0));
      supervision_ended = true;
      break;
    }
    if (!event.first) {
      // The wrapper went away (glent-scm ended, on the host): no control
      // can come any more and no report reaches the SCM, but overseer must not
      // outlive the service, so it goes as on a stop.
      supervision_ended = StopOverseer(*state, *kill, started_taken);
      break;
    }
    const ChangeRequest& request = *event.first;
    if (request.command == platform::kControlStop ||
        request.command == platform::kControlShutdown) {
      status.Send(Report(platform::kServiceStopPending, 0));
      supervision_ended = StopOverseer(*state, *kill, started_taken);
      break;
    }
    Answer(request, status);
  }

  // A supervision task still blocked on either channel returns at once; one
  // stuck elsewhere (past the stop bound) is left behind, holding its own
  // references to the channels.
  running_reported_.Cancel();
  kill->Close();
  state->Close();
  if (supervision_ended) {
    supervision.join();
  } else {
    supervision.detach();
  }
  return {false, 0};
}

void GlentService::Answer(const ChangeRequest& request, Channel<ServiceStatus>& status) {
  switch (request.command) {
    case platform::kControlInterrogate:
      status.Send(request.current_status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status.Send(request.current_status);
      break;
    case platform::kControlPause:
      status.Send(Report(platform::kServicePaused, kAcceptAll));
      break;
    case platform::kControlContinue:
      status.Send(Report(platform::kServiceRunning, kAcceptAll));
      break;
    default:
      elog_->Write(EventType::kError, "unexpected control request #" + FormatRequest(request));
      break;
  }
}

Context GlentService::DoneContext() {
  Context done = Context::WithCancel(Context::Background());
  done.Cancel();
  return done;
}

bool GlentService::StopOverseer(Channel<bool>& state, Channel<bool>& kill, bool started_taken) {
  const auto deadline = Clock::now() + bounds_.stop_wait;
  auto give_up = [&] {
    elog_->Write(EventType::kError,
                 StrFormat("overseer did not end within %lld ms of the stop request; "
                           "stopping the service without waiting for it",
                           static_cast<long long>(bounds_.stop_wait.count())));
    EndOverseerAfterGivingUp();
    return false;
  };
  // From here on the supervision task starts nothing but its kill task; a
  // stop that came before RUNNING was reported lets it start that now
  // instead of waiting for the report.
  stop_requested_.Cancel();
  running_reported_.Cancel();
  if (!started_taken) {
    // The wrapper went away before the loop took the started report (the
    // SCM itself sends no stop before RUNNING). The kill task starts only
    // once that report is taken, so a kill sent now would wait for nobody:
    // take the task's first report first.
    Received<bool> first = state.ReceiveUntil(deadline);
    if (first.status == RecvStatus::kTimeout) return give_up();
    if (first.status == RecvStatus::kClosed || !*first.value) return true;
  }
  // The kill task takes this at once; a supervision task whose overseer has
  // ended meanwhile sends its ended report instead, which the wait below
  // receives after the send gives up.
  kill.SendUntil(true, deadline);
  for (;;) {
    Received<bool> got = state.ReceiveUntil(deadline);
    if (got.status == RecvStatus::kTimeout) return give_up();
    if (got.status == RecvStatus::kClosed || !*got.value) return true;
    elog_->Write(EventType::kError, "Tried to kill overseer but the state returned true");
  }
}

void GlentService::EndOverseerAfterGivingUp() {
  // The supervision task is stuck (a kill that failed, a task that never
  // got to its kill): overseer and what it started must still not outlive
  // the service, nor meet a second copy at the next start.
  std::lock_guard lock(running_->mu);
  if (running_->command == nullptr) return;
  const long pid = running_->command->Pid().value_or(0);
  if (Status killed = running_->command->Kill(); !killed) {
    if (killed.error().kind() == ErrorKind::kProcessFinished) return;
    elog_->Write(EventType::kError, StrFormat("ending overseer's process tree (pid %ld) failed: %s",
                                              pid, killed.error().message().c_str()));
    return;
  }
  elog_->Write(EventType::kError,
               StrFormat("ended overseer's process tree (pid %ld) directly", pid));
}

}  // namespace glent::service
