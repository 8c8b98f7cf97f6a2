// The Glent service: the control loop that answers the Service Control
// Manager (Execute) and the supervision of the agent's programs
// (runOverseer): `overseer` runs for as long as the service does, `refresher`
// is started beside it, and a stop kills overseer's whole process tree with
// TASKKILL.
//
// Tasks: the wrapper's thread runs Execute; Execute starts the supervision
// task, which starts the kill task. They share the Event Log writer and two
// unbuffered channels of booleans: the state channel (supervision to loop:
// true once overseer runs, false as its last message when overseer failed
// to start or has ended) and the kill channel (loop to kill task: one true).
// Besides, the loop can reach overseer's command for one last resort: a stop
// that gave up waiting ends overseer's tree itself, so that no stop leaves
// it running.
#ifndef GLENT_INTERNAL_SERVICE_SERVICE_H_
#define GLENT_INTERNAL_SERVICE_SERVICE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "platform/service.h"

namespace glent::service {

inline constexpr std::string_view kServiceName = "Glent";

// Where the service's messages go; every message has event id 1. Writes may
// come from any task; their errors are ignored.
class EventWriter {
 public:
  virtual ~EventWriter() = default;
  virtual void Write(platform::EventType type, std::string_view message) = 0;
};

// An EventWriter over an open Event Log source.
class EventLogWriter : public EventWriter {
 public:
  explicit EventLogWriter(std::unique_ptr<platform::EventLog> log) : log_(std::move(log)) {}
  void Write(platform::EventType type, std::string_view message) override;

 private:
  std::unique_ptr<platform::EventLog> log_;
};

// How long a stop waits when the kill does not end overseer.
struct StopBounds {
  // From the kill request until overseer must have ended through TASKKILL;
  // then the service ends overseer's tree itself (and a TASKKILL still
  // running). TASKKILL takes well under a second on a sound system.
  std::chrono::milliseconds kill_grace{15000};
  // From the stop request until the loop gives up waiting for the ended
  // report, ends overseer's tree itself if it still runs, and lets the
  // service stop anyway. Longer than kill_grace, so it passes only when even
  // the direct kill did not end the wait.
  std::chrono::milliseconds stop_wait{30000};
};

// Supervision to loop: true once overseer runs, false as the last message.
using StateChannel = std::shared_ptr<Channel<bool>>;
// Loop to kill task: one true, the request to kill overseer's tree.
using KillChannel = std::shared_ptr<Channel<bool>>;

class GlentService : public platform::ServiceHandler {
 public:
  // The supervision task: sends on `state`, takes the kill from `kill`.
  using Supervisor = std::function<void(StateChannel state, KillChannel kill)>;

  explicit GlentService(std::shared_ptr<EventWriter> elog, StopBounds bounds = {});
  // With another supervision task in place of runOverseer (for tests).
  GlentService(std::shared_ptr<EventWriter> elog, Supervisor supervisor, StopBounds bounds = {});
  // The default supervision task refers to this object.
  GlentService(const GlentService&) = delete;
  GlentService& operator=(const GlentService&) = delete;

  // Always returns false and 0.
  platform::ExecuteResult Execute(const std::vector<std::string>& args,
                                  Channel<platform::ChangeRequest>& requests,
                                  Channel<platform::ServiceStatus>& status) override;

  // The change request as the unknown-control message shows it:
  // "{1 0 0 {4 7 0 0 0 0 0} 0}".
  static std::string FormatRequest(const platform::ChangeRequest& request);

  // The supervision task (supervise.cpp). Public so that tests can play the
  // loop's part against the real task.
  void runOverseer(StateChannel state, KillChannel kill);

 private:
  // Answers a pause, continue, interrogate or unknown control.
  void Answer(const platform::ChangeRequest& request, Channel<platform::ServiceStatus>& status);
  // The stop sequence: asks the supervision task to kill overseer's tree and
  // waits, at most bounds_.stop_wait, for its ended report. `started_taken`
  // tells whether the loop has taken the started report already: until it
  // has, no kill task exists to take the request. True when the ended
  // report came (the task is done with the channels), false when the wait
  // gave up (overseer's tree is then ended here).
  bool StopOverseer(Channel<bool>& state, Channel<bool>& kill, bool started_taken);
  // The wait gave up: ends overseer's tree if the task has one running.
  void EndOverseerAfterGivingUp();

  std::shared_ptr<EventWriter> elog_;
  Supervisor supervisor_;
  StopBounds bounds_;
  // Done once this run's loop has reported RUNNING, or has turned to a
  // stop instead: the supervision task starts the kill task and refresher
  // only then, so that a thread and a process starting beside overseer do
  // not hold back the report the Service Control Manager waits for. Made
  // anew by each Execute before the task starts; done from the outset for
  // a task run without the loop.
  Context running_reported_ = DoneContext();
  // Done once this run's loop has begun a stop: the supervision task then
  // starts nothing more (refresher), only the kill. Made anew by each
  // Execute; never done for a task run without the loop.
  Context stop_requested_ = Context::WithCancel(Context::Background());
  static Context DoneContext();

  // overseer's command while the supervision task has it running, so that a
  // stop that gave up waiting can still end its tree. Shared with the task,
  // which may outlive the loop.
  struct RunningOverseer {
    std::mutex mu;
    platform::Command* command = nullptr;  // set and cleared by the task
  };
  std::shared_ptr<RunningOverseer> running_ = std::make_shared<RunningOverseer>();
};

}  // namespace glent::service

#endif  // GLENT_INTERNAL_SERVICE_SERVICE_H_
