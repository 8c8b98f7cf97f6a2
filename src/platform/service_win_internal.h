// What the Windows service backend hands to the SCM, built apart from the
// call so that a test can read it: Wine's SCM takes failure actions but
// cannot give them back (QueryServiceConfig2W answers ERROR_INVALID_LEVEL).
// Included by the Windows backend and its tests only.
#ifndef GLENT_PLATFORM_SERVICE_WIN_INTERNAL_H_
#define GLENT_PLATFORM_SERVICE_WIN_INTERNAL_H_

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/service.h"

namespace glent::platform::internal {

// SERVICE_FAILURE_ACTIONSW and the SC_ACTION array its lpsaActions points
// into (hence not copyable or movable). No reboot message, no command.
struct Win32FailureActions {
  Win32FailureActions() = default;
  Win32FailureActions(const Win32FailureActions&) = delete;
  Win32FailureActions& operator=(const Win32FailureActions&) = delete;
  std::vector<SC_ACTION> actions;
  SC_ACTION no_action{};  // what lpsaActions points to when the list is empty
  SERVICE_FAILURE_ACTIONSW info{};
};

std::unique_ptr<Win32FailureActions> BuildFailureActionsW(const FailureActions& actions);

}  // namespace glent::platform::internal

#endif  // GLENT_PLATFORM_SERVICE_WIN_INTERNAL_H_
