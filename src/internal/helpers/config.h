// The agent configuration file, C:\ProgramData\Glent\glent.conf. This
// system only reads it.
#ifndef GLENT_INTERNAL_HELPERS_CONFIG_H_
#define GLENT_INTERNAL_HELPERS_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/helpers/logger.h"
#include "internal/regions/region.h"

namespace glent::helpers {

// The configuration record. The initial values are what a file that does
// not mention a field yields; note that needs_owner starts out true.
struct Config {
  std::int64_t activation_requested_nonce = 0;  // "ACTIVATION_REQUESTED_NONCE"
  std::string agent_key;                        // "AGENT_KEY"
  bool hidden = false;                          // "HIDDEN"
  bool needs_owner = true;                      // "NEEDS_OWNER"
  std::string owner_email;                      // "OWNER_EMAIL"
  regions::Region region;                       // "REGION"

  friend bool operator==(const Config&, const Config&) = default;
};

// What GetConfig returns, always all three: the record as far as it was
// filled (usable whether or not `error` is set; callers rely on its region),
// the path of the file, and the error.
struct ConfigRead {
  Config config;
  std::string path;
  std::optional<Error> error;
};

// Reads and decodes the configuration file, logging progress and the detail
// of any failure through `logger` (a discard logger when it is null; it is
// used only during the call) and
// returning a short fixed error:
//   "<path> not found", "Unexpected error getting file info.: <cause>",
//   "glent config file is a directory", "unable to read file",
//   "malformed config".
// On a decoding failure the record holds whatever was decoded before it.
// Any thread; no shared state.
ConfigRead GetConfig(Logger* logger);

}  // namespace glent::helpers

#endif  // GLENT_INTERNAL_HELPERS_CONFIG_H_
