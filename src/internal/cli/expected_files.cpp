// The files that the install folder must hold. The agent's install folder
// is the Windows one on both builds (the host build stands in for it, with
// the same ".exe" names), so one set serves both.
#include "internal/cli/checkups_internal.h"

namespace glent::cli {

FileSet makeExpectedFiles() {
  return {
      {"refresher.exe", 0755},         {"roots.pem", 0644},       {"ignition.exe", 0755},
      {"enrollui.exe", 0755},          {"overseer.exe", 0755},    {"osqueryd.exe", 0755},
      {"osquery-glent.ext.exe", 0755}, {"glent-agent.exe", 0755}, {"glent-cli.exe", 0755},
  };
}

}  // namespace glent::cli
