/*
 * Turns Execute's result into the final SERVICE_STOPPED report, and packs failure actions into the
 * little-endian byte layout the SCM keeps in the registry.
 */
#include "platform/service.h"

namespace glent::platform {

ServiceStatus StoppedStatus(ExecuteResult result) {
  ServiceStatus s;
  s.state = kServiceStopped;
  if (result.exit_code == 0) return s;
  if (result.service_specific) {
    s.win32_exit_code = kErrorServiceSpecificError;
    s.service_exit_code = result.exit_code;
  } else {
    s.win32_exit_code = result.exit_code;
  }
  return s;
}

std::vector<std::uint8_t> FailureActionsValue(const FailureActions& actions) {
  std::vector<std::uint8_t> out;
  auto put = [&out](std::uint32_t v) {
    // Writes each 32-bit value low byte first, so a reset period of 86400 (0x15180) gives
    // 80,51,01,00.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // dwResetPeriod, lpRebootMsg, lpCommand, cActions, lpsaActions.
  constexpr std::uint32_t kHeaderSize = 5 * 4;
  put(actions.reset_period_s);
  put(0);
  put(0);
  put(static_cast<std::uint32_t>(actions.actions.size()));
  // The action pointer holds the header's 20-byte size, which is the offset where the actions
  // begin.
  put(kHeaderSize);
  for (const FailureAction& a : actions.actions) {
    put(static_cast<std::uint32_t>(a.type));
    put(a.delay_ms);
  }
  return out;
}

}  // namespace glent::platform
