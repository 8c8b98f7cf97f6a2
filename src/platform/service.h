// The service control wrapper: connects the process to the Service Control
// Manager as a service of its own process, runs the handler's Execute once
// on a thread of its own, passes every control to it as a change request and
// every status it sends to the SCM, and reports SERVICE_STOPPED when Execute
// returns. Windows (service_win.cpp): StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus. Host (service_posix.cpp):
// the glent-scm stand-in, reached over the socket whose descriptor it names
// in GLENT_SCM_FD; without it the run fails as one started from a console.
//
// SetFailureActions sets what the SCM does when the service's process ends
// without having reported SERVICE_STOPPED. Windows: ChangeServiceConfig2W.
// Host: the registry stand-in (registry.h), in the service's key, written
// the way the SCM writes it on Windows (see FailureActionsValue).
#ifndef GLENT_PLATFORM_SERVICE_H_
#define GLENT_PLATFORM_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/error.h"

namespace glent::platform {

// Service states (SERVICE_STATUS.dwCurrentState).
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServicePaused = 7;

// Accepted controls (bits) and control codes.
inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptPauseContinue = 2;
inline constexpr std::uint32_t kAcceptShutdown = 4;
inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;

// One status report, as SERVICE_STATUS carries it.
struct ServiceStatus {
  std::uint32_t state = 0;
  std::uint32_t accepts = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t process_id = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// One control as the SCM delivered it, with the last status passed on.
struct ChangeRequest {
  std::uint32_t command = 0;
  std::uint32_t event_type = 0;
  std::uintptr_t event_data = 0;
  ServiceStatus current_status;
  std::uintptr_t context = 0;
};

struct ExecuteResult {
  bool service_specific = false;
  std::uint32_t exit_code = 0;
};

class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  // Receives change requests from `requests` and sends status reports on
  // `status` (each send waits until the wrapper has taken the report). A
  // request's current status is the last report Execute sent before it
  // took the request. The wrapper closes `requests` once Execute has
  // returned; on the host also when glent-scm has gone, since no control
  // can come after that.
  virtual ExecuteResult Execute(const std::vector<std::string>& args,
                                Channel<ChangeRequest>& requests,
                                Channel<ServiceStatus>& status) = 0;
};

// SC_ACTION_TYPE, as far as the service uses it: rebooting needs a
// privilege and a message, running a command needs a command line.
enum class FailureActionType : std::uint32_t {
  kNone = 0,
  kRestart = 1,
};

// SC_ACTION: what to do at one failure, and how long to wait first.
struct FailureAction {
  FailureActionType type = FailureActionType::kNone;
  std::uint32_t delay_ms = 0;
  friend bool operator==(const FailureAction&, const FailureAction&) = default;
};

// SERVICE_FAILURE_ACTIONSW without the reboot message and the command: the
// first failure takes actions[0], the second actions[1], and every failure
// past the list its last entry; the count of failures goes back to zero
// after reset_period_s seconds without one.
struct FailureActions {
  std::uint32_t reset_period_s = 0;
  std::vector<FailureAction> actions;
};

// More actions than anyone configures; a longer list is refused.
inline constexpr std::size_t kMaxFailureActions = 16;

// The bytes Windows keeps for `actions` in the REG_BINARY value
// FailureActions of HKLM\SYSTEM\CurrentControlSet\Services\<name>: the
// SERVICE_FAILURE_ACTIONS structure with 32-bit little-endian members,
// the two string pointers 0, the action pointer 0x14 (where the actions
// follow), then each SC_ACTION as type and delay. The layout is not
// documented; it is what the SCM writes (reg export shows it as
// "80,51,01,00,..." for a reset period of a day).
std::vector<std::uint8_t> FailureActionsValue(const FailureActions& actions);

// The final report for Execute's result: with code 0 both exit codes are 0;
// with a code and the flag set, ERROR_SERVICE_SPECIFIC_ERROR and the code;
// without the flag, the code as the Win32 exit code.
ServiceStatus StoppedStatus(ExecuteResult result);

// Restricts where this process loads DLLs from to the system folder, so a
// DLL planted beside the program or in the current folder is never loaded.
// Nothing to do on the host.
void RestrictDllSearchToSystemFolder();

// Runs the service `name` with `handler`; returns once the service has
// reported SERVICE_STOPPED. Fails at once, with the system's error, when the
// process was not started by the SCM.
Status RunService(std::string_view name, ServiceHandler& handler);

// Sets the failure actions of the installed service `name`, replacing the
// ones it had. Only the actions: the flag that would also count a stop with
// a non-zero exit code as a failure is left as it is. Fails with the
// system's error (no such service, no right to change it), or when the
// list is longer than kMaxFailureActions.
Status SetFailureActions(std::string_view name, const FailureActions& actions);

}  // namespace glent::platform

#endif  // GLENT_PLATFORM_SERVICE_H_
