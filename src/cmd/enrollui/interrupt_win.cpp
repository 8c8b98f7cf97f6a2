// The console control handler runs on a thread that the system starts for
// the event, so it may clean up there. For a closed console, a logoff or a
// shutdown the system ends the process as soon as the handler returns (and
// after a few seconds even if it does not), so the clean-up happens before
// the handler returns, and the handler ends the process itself.
#include <windows.h>

#include "cmd/enrollui/interrupt.h"
#include "cmd/enrollui/interrupt_state.h"

namespace glent::enrollui {
namespace {

CleanUp clean_up_once = nullptr;
INIT_ONCE clean_up_done = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK RunCleanUp(PINIT_ONCE, PVOID, PVOID*) {
  if (clean_up_once) clean_up_once();
  return TRUE;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // main has returned and cleaned up already: it ends the program.
  if (!internal::ClaimForInterrupt()) return TRUE;
  // A second event (Ctrl+C, then the window closed) waits here for the
  // first one's clean-up instead of running it again or letting the system
  // end the process under it.
  (void)InitOnceExecuteOnce(&clean_up_done, RunCleanUp, nullptr, nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

Status HandleInterrupts(CleanUp clean_up) {
  clean_up_once = clean_up;
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    return Fail(StrFormat("cannot handle console events: error %lu", GetLastError()));
  }
  return {};
}

void WaitIfInterrupted() { internal::WaitIfInterrupted(); }
void EndUnlessInterrupted() { internal::EndUnlessInterrupted(); }

}  // namespace glent::enrollui
