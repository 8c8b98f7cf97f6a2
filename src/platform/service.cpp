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

}  // namespace glent::platform
