// The console control handler runs on a thread that the system starts for
// the event, so it may clean up there. For a closed console the system ends
// the process as soon as the handler returns (and after a few seconds even
// if it does not), so the clean-up happens before the handler returns, and
// the handler ends the process itself. A logoff or a shutdown reaches
// enrollui as window messages instead (see session_end.h), and ends it the
// same way from the hidden window's thread.
#include <windows.h>

#include "cmd/enrollui/interrupt.h"
#include "cmd/enrollui/interrupt_state.h"
#include "cmd/enrollui/session_end.h"

namespace glent::enrollui {
namespace {

CleanUp clean_up_once = nullptr;
INIT_ONCE clean_up_done = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK RunCleanUp(PINIT_ONCE, PVOID, PVOID*) {
  if (clean_up_once) clean_up_once();
  return TRUE;
}

// Returns only when main has returned and cleaned up already: it ends the
// program then.
void CleanUpAndEnd() {
  if (!internal::ClaimForInterrupt()) return;
  // A second event (Ctrl+C, then the window closed or the session ended)
  // waits here for the first one's clean-up instead of running it again or
  // letting the system end the process under it.
  (void)InitOnceExecuteOnce(&clean_up_done, RunCleanUp, nullptr, nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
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
  CleanUpAndEnd();
  return TRUE;
}

}  // namespace

Status HandleInterrupts(CleanUp clean_up) {
  clean_up_once = clean_up;
  WatchSessionEnd(CleanUpAndEnd);
  if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    return Fail(StrFormat("cannot handle console events: error %lu", GetLastError()));
  }
  return {};
}

void WaitIfInterrupted() { internal::WaitIfInterrupted(); }
void EndUnlessInterrupted() { internal::EndUnlessInterrupted(); }

}  // namespace glent::enrollui
