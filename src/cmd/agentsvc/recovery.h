// What the Service Control Manager does when agentsvc crashes (ends without
// having reported SERVICE_STOPPED): restart it after 5 s, again after 5 s,
// then after 60 s at every further crash; the count of crashes goes back to
// zero after a day without one. These are the numbers of the
// MsiServiceConfigFailureActions row in packaging/msi-finish.sql, which the
// package sets at install; agentsvc sets them again at every start because
// that table does not always take effect. tests/recovery_test.cpp checks
// that the two agree.
#ifndef GLENT_CMD_AGENTSVC_RECOVERY_H_
#define GLENT_CMD_AGENTSVC_RECOVERY_H_

#include "platform/service.h"

namespace glent::agentsvc {

inline glent::platform::FailureActions RecoveryActions() {
  using glent::platform::FailureActionType;
  return {.reset_period_s = 86400,
          .actions = {{FailureActionType::kRestart, 5000},
                      {FailureActionType::kRestart, 5000},
                      {FailureActionType::kRestart, 60000}}};
}

}  // namespace glent::agentsvc

#endif  // GLENT_CMD_AGENTSVC_RECOVERY_H_
