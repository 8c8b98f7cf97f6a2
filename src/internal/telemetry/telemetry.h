// Telemetry: short diagnostic messages from the device to the agent API,
// so that problems no local user sees (a program start the launch guard
// refused) reach the server. Messages wait in a small bounded queue for one
// of two sender threads, and nobody waits for them; a message that finds
// the queue full is dropped, as a failed send would be. In the "prod" environment at most one send
// is attempted per hour per device: the modification time of the marker file
// C:\ProgramData\Glent\lastTelemetryAttempt carries the last attempt across
// restarts, and is updated before anything goes out, so an attempt that
// fails later still uses up the hour.
//
// The package keeps process-wide state (the marker path, the cached hardware
// UUID, the cached endpoint and the queue). It lives on the heap and is never
// freed, so a send still running while the process exits never touches a
// destroyed object.
#ifndef GLENT_INTERNAL_TELEMETRY_TELEMETRY_H_
#define GLENT_INTERNAL_TELEMETRY_TELEMETRY_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/helpers/logger.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace glent::telemetry {

// A message's string fields by name.
using Fields = std::map<std::string, std::string>;

// Sets up the package state. Programs call it at start; the first send
// does it otherwise. Idempotent, any thread.
void Init();

// Logs "msg" and the message through `logger` when one is given, then
// queues the message with severity "info" and returns at once; in "prod" a
// message that the hourly limit refuses right now is dropped instead. The
// send's outcome is never reported. The send task also uses `logger` (to
// read the configuration), so the caller must not use it from another
// thread meanwhile; the task keeps it alive.
void Info(std::shared_ptr<helpers::Logger> logger, std::string_view message, Fields fields = {});

// A prepared, not yet started command and the launch guard's verdict on it.
struct SoftCommand {
  platform::Command command;
  std::optional<Error> error;  // the guard's error when it refused
};

// The launch guard that does not stop a launch: an allowed program gets the
// guarded command and no error. A refused (or unresolvable) one is reported
// with Info (no logger, "cmd check failed", field "err" holding the guard's
// error text) and gets a command without the guard for the same name and
// arguments, together with the guard's error: a caller that ignores the
// error still starts it.
SoftCommand SoftCmdCheckExec(std::string_view name, std::vector<std::string> args);

#if defined(GLENT_TEST_HOOKS)
namespace testing {

// Empties both caches, so the next send looks the hardware UUID up and
// reads the configuration again, and forgets the recorded send outcomes.
// Call with no send running (see DrainSends).
void ResetState();

// Waits until the queue is empty and no sender is busy, at most `timeout`,
// and hands back the outcome of every message handled since the last call,
// oldest first: nullopt for a delivered one, else why it was not (refused
// or dropped before queueing, or the send's error). nullopt when sends are
// still running.
std::optional<std::vector<std::optional<Error>>> DrainSends(std::chrono::milliseconds timeout);

// Makes the hourly limit measure the marker's age against `now` instead of
// the clock until destroyed. Touching the marker still uses the clock.
class ScopedNow {
 public:
  explicit ScopedNow(platform::FileTime now);
  ~ScopedNow();
  ScopedNow(const ScopedNow&) = delete;
  ScopedNow& operator=(const ScopedNow&) = delete;

 private:
  std::optional<platform::FileTime> previous_;
};

}  // namespace testing
#endif

}  // namespace glent::telemetry

#endif  // GLENT_INTERNAL_TELEMETRY_TELEMETRY_H_
